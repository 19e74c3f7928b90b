// How the compiler hands a thread_local object's destructor over, for the
// Linux library alone: straight to glibc, as libstdc++ does. Its own copy
// carries exception tables that would bring the whole of its exception
// support with them. glibc keeps the library loaded until the destructors of
// every thread that registered one have run.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* library) noexcept;

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* library) noexcept
{
    return __cxa_thread_atexit_impl(destructor, object, library);
}
