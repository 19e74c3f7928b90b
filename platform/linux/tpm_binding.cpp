#include "platform/linux/tpm_binding.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

// glibc 2.34 moved the dl functions into libc and gave them a new version,
// which a library that must load with glibc 2.33 can't ask for. Each is
// bound to its first version instead, which every glibc since has kept, in
// libdl before 2.34 and in libc after. Weak: where nothing in the process
// gives them (glibc 2.33 with no libdl loaded, which a JVM always loads),
// they are null and the stack reads as missing.
#if defined(__x86_64__)
#define ORNWICK_DL_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define ORNWICK_DL_VERSION "GLIBC_2.17"
#else
#error "the first glibc version of dlopen on this processor is not known"
#endif
__asm__(".symver dlopen,dlopen@" ORNWICK_DL_VERSION);
__asm__(".symver dlsym,dlsym@" ORNWICK_DL_VERSION);
__asm__(".symver dlclose,dlclose@" ORNWICK_DL_VERSION);
extern "C" {
void* dlopen(const char* file, int mode) noexcept __attribute__((weak));
void* dlsym(void* handle, const char* name) noexcept __attribute__((weak));
int dlclose(void* handle) noexcept __attribute__((weak));
}

namespace {

constexpr std::size_t LibraryCount = sizeof Tss2Libraries / sizeof Tss2Libraries[0];

// Unbound, Bound or Missing; or, while a thread opens the libraries, that
// process's id shifted up past them, so that a child forked meanwhile sees
// that no thread of its own is at it.
enum BindState : std::int64_t { Unbound = 0, Bound = 1, Missing = 2, BindingShift = 2 };

std::int64_t BindingIn(pid_t process)
{
    return static_cast<std::int64_t>(process) << BindingShift;
}

struct Binding {
    std::atomic<std::int64_t> state{Unbound};
    const char* missing = nullptr;
    void* handles[LibraryCount] = {};
    Tss2Calls calls{};
};

// Closed only when the library is unloaded (ReleaseTss2), never as the
// process exits: a thread may be in the stack then.
Binding binding;

template <typename Function>
bool Resolve(void* handle, const char* name, Function* to)
{
    void* symbol = dlsym(handle, name);
    *to = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

// Which library each function comes from: Tss2Libraries' order.
bool ResolveAll(void* const handles[LibraryCount], Tss2Calls* calls)
{
    void* const mu = handles[0];
    void* const loader = handles[1];
    void* const esys = handles[2];
    return Resolve(loader, "Tss2_TctiLdr_Initialize", &calls->TctiLdrInitialize)
        && Resolve(loader, "Tss2_TctiLdr_Finalize", &calls->TctiLdrFinalize)
        && Resolve(esys, "Esys_Initialize", &calls->Initialize) && Resolve(esys, "Esys_Finalize", &calls->Finalize)
        && Resolve(esys, "Esys_SetTimeout", &calls->SetTimeout)
        && Resolve(esys, "Esys_CreatePrimary_Async", &calls->CreatePrimaryAsync)
        && Resolve(esys, "Esys_CreatePrimary_Finish", &calls->CreatePrimaryFinish)
        && Resolve(esys, "Esys_StartAuthSession_Async", &calls->StartAuthSessionAsync)
        && Resolve(esys, "Esys_StartAuthSession_Finish", &calls->StartAuthSessionFinish)
        && Resolve(esys, "Esys_TRSess_SetAttributes", &calls->SessionSetAttributes)
        && Resolve(esys, "Esys_Create_Async", &calls->CreateAsync)
        && Resolve(esys, "Esys_Create_Finish", &calls->CreateFinish)
        && Resolve(esys, "Esys_Load_Async", &calls->LoadAsync) && Resolve(esys, "Esys_Load_Finish", &calls->LoadFinish)
        && Resolve(esys, "Esys_Unseal_Async", &calls->UnsealAsync)
        && Resolve(esys, "Esys_Unseal_Finish", &calls->UnsealFinish)
        && Resolve(esys, "Esys_FlushContext_Async", &calls->FlushContextAsync)
        && Resolve(esys, "Esys_FlushContext_Finish", &calls->FlushContextFinish)
        && Resolve(esys, "Esys_Free", &calls->Free)
        && Resolve(mu, "Tss2_MU_TPM2B_PUBLIC_Unmarshal", &calls->PublicUnmarshal)
        && Resolve(mu, "Tss2_MU_TPM2B_PRIVATE_Unmarshal", &calls->PrivateUnmarshal)
        && Resolve(mu, "Tss2_MU_TPM2B_SENSITIVE_CREATE_Unmarshal", &calls->SensitiveCreateUnmarshal)
        && Resolve(mu, "Tss2_MU_TPM2B_PUBLIC_Marshal", &calls->PublicMarshal)
        && Resolve(mu, "Tss2_MU_TPM2B_PRIVATE_Marshal", &calls->PrivateMarshal);
}

void Bind()
{
    if (dlopen == nullptr || dlsym == nullptr) {
        binding.missing = "dlopen";
        return;
    }
    for (std::size_t i = 0; i < LibraryCount; ++i) {
        // Local: the stack's symbols stay out of the process's namespace.
        binding.handles[i] = dlopen(Tss2Libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (binding.handles[i] == nullptr) {
            binding.missing = Tss2Libraries[i];
            return;
        }
    }
    if (!ResolveAll(binding.handles, &binding.calls))
        binding.missing = Tss2Libraries[LibraryCount - 1]; // too old a stack
}

} // namespace

const Tss2Calls* BindTss2(const char** missing)
{
    std::int64_t state = binding.state.load(std::memory_order_acquire);
    if (state != Bound && state != Missing) {
        const std::int64_t mine = BindingIn(getpid());
        for (;;) {
            // Unbound, or bound in a parent that forked this process
            // while it was at it: this thread binds.
            if ((state == Unbound || (state > Missing && state != mine))
                && binding.state.compare_exchange_strong(state, mine, std::memory_order_acquire)) {
                Bind();
                state = binding.missing == nullptr ? Bound : Missing;
                binding.state.store(state, std::memory_order_release);
            }
            if (state == Bound || state == Missing)
                break;
            // Another thread of this process opens the libraries: milliseconds.
            sched_yield();
            state = binding.state.load(std::memory_order_acquire);
        }
    }
    if (state == Bound)
        return &binding.calls;
    *missing = binding.missing;
    return nullptr;
}

void ReleaseTss2()
{
    for (void*& handle : binding.handles) {
        if (handle != nullptr && dlclose != nullptr)
            (void)dlclose(handle);
        handle = nullptr;
    }
    binding.calls = Tss2Calls{};
    binding.missing = nullptr;
    binding.state.store(Unbound, std::memory_order_release);
}

bool Tss2TctiModulePresent(const char* tcti, char* module, std::size_t size)
{
    // The loader's own naming: "device:/dev/tpmrm0" is libtss2-tcti-device.so.0.
    const char* colon = std::strchr(tcti, ':');
    const std::size_t name = colon != nullptr ? static_cast<std::size_t>(colon - tcti) : std::strlen(tcti);
    if (name == 0 || std::memchr(tcti, '/', name) != nullptr || dlopen == nullptr)
        return true; // a path or the loader's default: its own lines say
    std::snprintf(module, size, "libtss2-tcti-%.*s.so.0", static_cast<int>(name), tcti);
    void* handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    if (dlclose != nullptr)
        (void)dlclose(handle);
    return true;
}
