// The library's heap: the allocation functions that the codec and the bridge
// call, over the C runtime's malloc and free, so that the natives link
// nothing of the C++ runtime. libstdc++'s operator new(std::nothrow) calls the
// throwing one inside a try block, which would bring its exception support,
// emergency pool and start-up constructors with it.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

// Its sized twin, which the language asks for alongside it.
void operator delete(void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}
