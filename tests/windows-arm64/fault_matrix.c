// The fault matrix against the arm64 DLL: each call out of an entry point
// failing in turn (the shared table's rows, host_rows.c), the JNI ones through
// the host's JNIEnv, the others through the DLL's import address table,
// patched to the host's stand-ins for crypt32, LocalFree, malloc and free.
// Each case must give null, make the calls of the success path up to the
// failing one and then only releases, try no allocation after a failed one,
// give back everything it took, and wipe every buffer that held plaintext
// before giving it back (crypt32's, and each of unprotect's allocations but
// the first, the decoded blob).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include "host_env.h"
#include "host_rows.h"

enum { MaxBlocks = 16 };

// What one watched call did through the patched imports.
static struct {
    struct HostEnv* env;
    enum CallOut failCall; // the crypt32 call to fail, if any
    int failAllocation; // 1: the first allocation fails; 0: none
    int allocations;
    void* blocks[MaxBlocks]; // live allocations
    size_t blockSizes[MaxBlocks];
    int blockNumbers[MaxBlocks]; // 1: the call's first allocation
    void* service[MaxBlocks]; // live buffers from crypt32
    size_t serviceSizes[MaxBlocks];
    int servicePlaintext[MaxBlocks];
    int strangeFrees;
    int wipesMissed;
    int unprotecting;
} watch;

static void* (*realMalloc)(size_t);
static void (*realFree)(void*);

// Remember and Forget keep a live block in set, with its size and a mark;
// Forget gives its slot, or -1 for a block the set doesn't hold.
static int Forget(void** set, void* block)
{
    for (int i = 0; i < MaxBlocks; ++i)
        if (set[i] == block && block != NULL) {
            set[i] = NULL;
            return i;
        }
    return -1;
}

static void Remember(void** set, size_t* sizes, int* marks, void* block, size_t size, int mark)
{
    for (int i = 0; i < MaxBlocks; ++i)
        if (set[i] == NULL) {
            set[i] = block;
            sizes[i] = size;
            marks[i] = mark;
            return;
        }
}

static int Live(void* const* set)
{
    int live = 0;
    for (int i = 0; i < MaxBlocks; ++i)
        live += set[i] != NULL;
    return live;
}

static int AllZero(const void* block, size_t size)
{
    const unsigned char* bytes = block;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return 0;
    return 1;
}

static void* __cdecl WatchedMalloc(size_t size)
{
    if (++watch.allocations == watch.failAllocation)
        return NULL;
    void* block = realMalloc(size);
    Remember(watch.blocks, watch.blockSizes, watch.blockNumbers, block, size, watch.allocations);
    return block;
}

static void __cdecl WatchedFree(void* block)
{
    if (block == NULL) {
        realFree(block);
        return;
    }
    const int slot = Forget(watch.blocks, block);
    if (slot < 0)
        ++watch.strangeFrees;
    else if (watch.unprotecting && watch.blockNumbers[slot] != 1 && !AllZero(block, watch.blockSizes[slot]))
        ++watch.wipesMissed;
    realFree(block);
}

static BOOL WINAPI WatchedProtect(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                                  CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out)
{
    HostLog(watch.env, "CryptProtectData");
    if (watch.failCall == CallCryptProtectData)
        return FALSE;
    const BOOL made = CryptProtectData(in, description, entropy, reserved, prompt, flags, out);
    if (made)
        Remember(watch.service, watch.serviceSizes, watch.servicePlaintext, out->pbData, out->cbData, 0);
    return made;
}

static BOOL WINAPI WatchedUnprotect(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                                    CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out)
{
    HostLog(watch.env, "CryptUnprotectData");
    if (watch.failCall == CallCryptUnprotectData)
        return FALSE;
    const BOOL opened = CryptUnprotectData(in, description, entropy, reserved, prompt, flags, out);
    if (opened) {
        Remember(watch.service, watch.serviceSizes, watch.servicePlaintext, out->pbData, out->cbData, 1);
        if (description != NULL)
            Remember(watch.service, watch.serviceSizes, watch.servicePlaintext, *description, 0, 0);
    }
    return opened;
}

static HLOCAL WINAPI WatchedLocalFree(HLOCAL block)
{
    HostLog(watch.env, "LocalFree");
    const int slot = block == NULL ? -1 : Forget(watch.service, block);
    if (block != NULL && slot < 0)
        ++watch.strangeFrees;
    else if (slot >= 0 && watch.servicePlaintext[slot] && !AllZero(block, watch.serviceSizes[slot]))
        ++watch.wipesMissed;
    return LocalFree(block);
}

// Points the module's import of dll!name at replacement; the import's old
// target goes to *original when asked for. False when there is no such import.
static int PatchImport(HMODULE module, const char* dll, const char* name, void* replacement, void** original)
{
    BYTE* base = (BYTE*)module;
    const IMAGE_NT_HEADERS* headers = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* directory = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const IMAGE_IMPORT_DESCRIPTOR* import = (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
         import->Name != 0; ++import) {
        if (lstrcmpiA((const char*)(base + import->Name), dll) != 0)
            continue;
        const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + import->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            const IMAGE_IMPORT_BY_NAME* byName = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (lstrcmpA((const char*)byName->Name, name) != 0)
                continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return 0;
            if (original != NULL)
                *original = (void*)slots->u1.Function;
            slots->u1.Function = (ULONG_PTR)replacement;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return 1;
        }
    }
    return 0;
}

static int IsRelease(const char* name)
{
    return lstrcmpA(name, "ReleaseStringUTFChars") == 0 || lstrcmpA(name, "LocalFree") == 0;
}

// The calls logged, releases left out, must be exactly the logged steps up
// to the failing one (all of them when none fails): as the shared table's
// CheckFaultLog.
static int LogIsSuccessPathUpTo(const struct FaultTableRows* table, int failing, const struct HostEnv* env)
{
    const int reached = failing < table->count ? failing + 1 : table->count;
    int next = 0;
    for (int i = 0; i < env->logCount && i < HostLogCapacity; ++i) {
        if (IsRelease(env->log[i]))
            continue;
        while (next < reached && !table->steps[next].logged)
            ++next;
        if (next == reached || lstrcmpA(env->log[i], table->steps[next].name) != 0)
            return 0;
        ++next;
    }
    while (next < reached && !table->steps[next].logged)
        ++next;
    return next == reached && env->logCount <= HostLogCapacity;
}

static int AllocationsUpTo(const struct FaultTableRows* table, int failing)
{
    int allocations = 0;
    for (int i = 0; i <= failing && i < table->count; ++i)
        allocations += !table->steps[i].logged;
    return allocations;
}

void FaultMatrix(void* dll, HostNativeMethod protect, HostNativeMethod unprotect)
{
    HMODULE module = (HMODULE)dll;
    // A protected text to unprotect, made before anything is patched.
    static const char plain[] = "fault matrix \xC0\x80 text";
    struct HostEnv env;
    InitHostEnv(&env);
    const jstring sealed = protect(HostJniEnv(&env), NULL, HostString(plain, sizeof plain - 1));
    if (!Check(sealed != NULL, "the fault matrix's text protects", NULL))
        return;
    const int patched = PatchImport(module, "msvcrt.dll", "malloc", (void*)WatchedMalloc, (void**)&realMalloc)
        && PatchImport(module, "msvcrt.dll", "free", (void*)WatchedFree, (void**)&realFree)
        && PatchImport(module, "CRYPT32.dll", "CryptProtectData", (void*)WatchedProtect, NULL)
        && PatchImport(module, "CRYPT32.dll", "CryptUnprotectData", (void*)WatchedUnprotect, NULL)
        && PatchImport(module, "KERNEL32.dll", "LocalFree", (void*)WatchedLocalFree, NULL);
    if (!Check(patched, "the DLL's imports patched", NULL))
        return;

    for (int t = 0; t < FaultTableCount; ++t) {
        const struct FaultTableRows* table = &FaultTableRows[t];
        for (int failing = 0; failing <= table->count; ++failing) {
            const char* which = failing < table->count ? table->steps[failing].name : "no fault";
            InitHostEnv(&env);
            const jstring argument = table->protect ? HostString(plain, sizeof plain - 1) : sealed;
            for (int i = 0; i < MaxBlocks; ++i)
                watch.blocks[i] = watch.service[i] = NULL;
            watch.env = &env;
            watch.failCall = (enum CallOut)-1;
            watch.failAllocation = 0;
            watch.allocations = 0;
            watch.strangeFrees = 0;
            watch.wipesMissed = 0;
            watch.unprotecting = !table->protect;
            if (failing < table->count) {
                const enum CallOut call = table->steps[failing].call;
                env.failGetChars = call == CallGetStringUTFChars;
                env.failNewString = call == CallNewStringUTF;
                watch.failCall = call;
                if (!table->steps[failing].logged)
                    watch.failAllocation = AllocationsUpTo(table, failing);
            }
            const jstring result = (table->protect ? protect : unprotect)(HostJniEnv(&env), NULL, argument);
            Check((result == NULL) == (failing < table->count), "null exactly when a call fails", which);
            Check(LogIsSuccessPathUpTo(table, failing, &env), "the success path's calls up to the failing one, then releases",
                  which);
            Check(watch.allocations == AllocationsUpTo(table, failing),
                  "the success path's allocations up to the failing call, and none after a failed one", which);
            if (failing == table->count && !table->protect) {
                const struct HostStringData* opened = HostStringOf(result);
                Check(SameString(opened, plain, sizeof plain - 1), "with no fault, the text comes back", which);
            }
            Check(ReleasedAll(&env) && Live(watch.blocks) == 0 && Live(watch.service) == 0
                      && watch.strangeFrees == 0,
                  "everything taken given back, once", which);
            Check(watch.wipesMissed == 0, "every buffer of plaintext wiped before it is given back", which);
        }
    }
    PatchImport(module, "msvcrt.dll", "malloc", (void*)realMalloc, NULL);
    PatchImport(module, "msvcrt.dll", "free", (void*)realFree, NULL);
    PatchImport(module, "CRYPT32.dll", "CryptProtectData", (void*)CryptProtectData, NULL);
    PatchImport(module, "CRYPT32.dll", "CryptUnprotectData", (void*)CryptUnprotectData, NULL);
    PatchImport(module, "KERNEL32.dll", "LocalFree", (void*)LocalFree, NULL);
}
