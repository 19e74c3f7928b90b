#include "tests/windows/fault_imports.h"

#include "tests/support/call_log.h"
#include "tests/windows/iat_patch.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<DWORD> watchingThread{0};

// What a refused call leaves in DataOut: the entry point must not read it,
// and if it hands it to LocalFree the wrapper sees a buffer it never made.
BYTE untouchable[1];

// Indexes importNames, patches and wrappers, so a new import needs its entry at the same place in
// each.
enum Import { ProtectImport, UnprotectImport, LocalFreeImport, MallocImport, CallocImport, ReallocImport,
              StrdupImport, FreeImport, ImportCount };

struct ImportName {
    const char* dll;
    const char* function;
    bool required; // the allocator functions other than malloc and free may go unused
};

const ImportName importNames[ImportCount] = {
    {"CRYPT32.dll", "CryptProtectData", true}, {"CRYPT32.dll", "CryptUnprotectData", true},
    {"KERNEL32.dll", "LocalFree", true},       {"msvcrt.dll", "malloc", true},
    {"msvcrt.dll", "calloc", false},           {"msvcrt.dll", "realloc", false},
    {"msvcrt.dll", "_strdup", false},          {"msvcrt.dll", "free", true},
};

ImportPatch patches[ImportCount];

// The real function, as the loader bound it; a wrapper runs only once its
// import is patched. The wrapper itself names the function's type.
template <typename Function>
Function Real(Import import, Function)
{
    return reinterpret_cast<Function>(patches[import].original);
}

bool AllZero(const void* bytes, std::size_t size)
{
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        if (byte[i] != 0)
            return false;
    return true;
}

// Counts an allocation and decides whether it may go ahead.
bool AllocationAllowed(int& entryAllocation)
{
    WatchedCall& call = TheWatchedCall();
    entryAllocation = ++call.allocations;
    return entryAllocation != call.failAllocation;
}

void* Track(void* block, std::size_t size, int entryAllocation)
{
    if (block != nullptr)
        TheWatchedCall().heap[block] = HeapBlock{size, entryAllocation};
    return block;
}

// Forgets a block on its way back to the heap; false when it was not made
// during the watched call.
bool Untrack(void* block)
{
    WatchedCall& call = TheWatchedCall();
    const auto found = call.heap.find(block);
    if (found == call.heap.end()) {
        ++call.strangeFrees;
        return false;
    }
    // Read while the block is still allocated, since its bytes can't be relied on after free.
    // Number 0, a block from another site, is not checked.
    if (found->second.entryAllocation != 0)
        call.wipedAtFree[found->second.entryAllocation] = AllZero(block, found->second.size);
    call.heap.erase(found);
    return true;
}

void* WatchedMalloc(std::size_t size)
{
    const auto real = Real(MallocImport, &WatchedMalloc);
    if (!Watching())
        return real(size);
    int entryAllocation = 0;
    if (!AllocationAllowed(entryAllocation))
        return nullptr;
    return Track(real(size), size, entryAllocation);
}

void* WatchedCalloc(std::size_t count, std::size_t size)
{
    const auto real = Real(CallocImport, &WatchedCalloc);
    if (!Watching())
        return real(count, size);
    int entryAllocation = 0;
    if (!AllocationAllowed(entryAllocation))
        return nullptr;
    return Track(real(count, size), count * size, entryAllocation);
}

void* WatchedRealloc(void* block, std::size_t size)
{
    const auto real = Real(ReallocImport, &WatchedRealloc);
    if (!Watching())
        return real(block, size);
    int entryAllocation = 0;
    if (!AllocationAllowed(entryAllocation))
        return nullptr;
    if (block != nullptr)
        Untrack(block);
    return Track(real(block, size), size, entryAllocation);
}

char* WatchedStrdup(const char* text)
{
    const auto real = Real(StrdupImport, &WatchedStrdup);
    if (!Watching())
        return real(text);
    int entryAllocation = 0;
    if (!AllocationAllowed(entryAllocation))
        return nullptr;
    return static_cast<char*>(Track(real(text), std::strlen(text) + 1, entryAllocation));
}

void WatchedFree(void* block)
{
    const auto real = Real(FreeImport, &WatchedFree);
    // free(NULL) is legal and goes uncounted, unlike a null LocalFree, which has its own count.
    if (!Watching() || block == nullptr) {
        real(block);
        return;
    }
    // A block made before the call is not freed here, in case the DLL frees
    // what it does not own: the count is the finding.
    if (Untrack(block))
        real(block);
}

HLOCAL WINAPI WatchedLocalFree(HLOCAL buffer)
{
    const auto real = Real(LocalFreeImport, &WatchedLocalFree);
    if (!Watching())
        return real(buffer);
    WatchedCall& call = TheWatchedCall();
    // Logged first, so a null or unknown buffer also shows in the order of calls.
    CallLog().push_back("LocalFree");
    if (buffer == nullptr) {
        ++call.nullLocalFrees;
        return nullptr;
    }
    const auto found = call.service.find(buffer);
    if (found == call.service.end()) {
        // Not forwarded, in case it is no buffer at all: the count is the finding.
        ++call.strangeLocalFrees;
        return buffer; // as LocalFree fails
    }
    // Must come before the real LocalFree. Only the plaintext from CryptUnprotectData has to be
    // zero; blobs and descriptions are not checked.
    if (found->second.kind == "plaintext" && !AllZero(buffer, found->second.size))
        ++call.unwipedPlaintext;
    call.service.erase(found);
    return real(buffer);
}

// The size of 1 and the non-null pointer catch a caller that goes by pbData instead of the FALSE
// it got.
void Refused(DATA_BLOB* pDataOut)
{
    *pDataOut = DATA_BLOB{sizeof untouchable, untouchable};
    SetLastError(ERROR_ACCESS_DENIED);
}

BOOL WINAPI WatchedCryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                                    PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                    DATA_BLOB* pDataOut)
{
    const auto real = Real(ProtectImport, &WatchedCryptProtectData);
    if (!Watching())
        return real(pDataIn, szDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut);
    WatchedCall& call = TheWatchedCall();
    CallLog().push_back("CryptProtectData");
    if (call.refuseProtect) {
        Refused(pDataOut);
        return FALSE;
    }
    // A failed call returns before the recording below, so it adds no buffer that would look
    // unreleased.
    if (!real(pDataIn, szDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut))
        return FALSE;
    call.service[pDataOut->pbData] = ServiceBuffer{"blob", pDataOut->cbData};
    return TRUE;
}

BOOL WINAPI WatchedCryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                      DATA_BLOB* pDataOut)
{
    const auto real = Real(UnprotectImport, &WatchedCryptUnprotectData);
    if (!Watching())
        return real(pDataIn, ppszDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut);
    WatchedCall& call = TheWatchedCall();
    CallLog().push_back("CryptUnprotectData");
    if (call.refuseUnprotect) {
        Refused(pDataOut);
        return FALSE;
    }
    if (!real(pDataIn, ppszDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut))
        return FALSE;
    call.service[pDataOut->pbData] = ServiceBuffer{"plaintext", pDataOut->cbData};
    // The description is a buffer of its own and must reach LocalFree too, or it stays in service
    // as live.
    if (ppszDataDescr != nullptr && *ppszDataDescr != nullptr)
        call.service[*ppszDataDescr] = ServiceBuffer{"description", 0};
    return TRUE;
}

void* const wrappers[ImportCount] = {
    reinterpret_cast<void*>(&WatchedCryptProtectData), reinterpret_cast<void*>(&WatchedCryptUnprotectData),
    reinterpret_cast<void*>(&WatchedLocalFree),        reinterpret_cast<void*>(&WatchedMalloc),
    reinterpret_cast<void*>(&WatchedCalloc),           reinterpret_cast<void*>(&WatchedRealloc),
    reinterpret_cast<void*>(&WatchedStrdup),           reinterpret_cast<void*>(&WatchedFree),
};

} // namespace

bool InstallFaultImports(void* module, std::string& error)
{
    for (int i = 0; i < ImportCount; ++i) {
        const ImportName& name = importNames[i];
        // An optional import that can't be patched is skipped; a required one undoes the patches
        // already made.
        if (!PatchImport(module, name.dll, name.function, wrappers[i], patches[i]) && name.required) {
            error = std::string("the DLL's import of ") + name.function + " from " + name.dll + " can't be patched";
            RemoveFaultImports();
            return false;
        }
    }
    return true;
}

void RemoveFaultImports()
{
    // Also run after a partial install, so RestoreImport meets entries that were never patched.
    for (ImportPatch& patch : patches)
        RestoreImport(patch);
}

void BeginWatch()
{
    // The watched call has to run on this same thread. Counts of an earlier call stay until
    // something else clears them.
    watchingThread = GetCurrentThreadId();
}

void EndWatch()
{
    watchingThread = 0;
}

WatchedCall& TheWatchedCall()
{
    static WatchedCall call;
    return call;
}

bool Watching()
{
    return watchingThread == GetCurrentThreadId();
}
