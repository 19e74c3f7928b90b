/*
 * Finds a function's import slot by walking the headers of a PE image already mapped in memory,
 * then overwrites the address held there. PatchImport goes from the import descriptors to the slot
 * and saves the old address in an ImportPatch, which RestoreImport later uses to undo the change.
 * Only calls that go through that slot are redirected.
 */
#include "tests/windows/iat_patch.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace {

template <typename T>
T* At(BYTE* base, DWORD rva)
{
    // An RVA counts from the image's load address, so it can be added to base directly, with no
    // mapping from file offsets.
    return reinterpret_cast<T*>(base + rva);
}

// The descriptors of every DLL the module imports from, ended by a zeroed one.
const IMAGE_IMPORT_DESCRIPTOR* ImportDescriptors(BYTE* base)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto* nt = At<const IMAGE_NT_HEADERS>(base, static_cast<DWORD>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    return imports.VirtualAddress == 0 ? nullptr : At<const IMAGE_IMPORT_DESCRIPTOR>(base, imports.VirtualAddress);
}

// The slot that the loader filled for function in the thunks of one DLL. The
// names are read from the lookup table, which keeps them after binding, while
// the address table beside it now holds addresses.
void** SlotOf(BYTE* base, const IMAGE_IMPORT_DESCRIPTOR& from, const char* function)
{
    if (from.OriginalFirstThunk == 0)
        return nullptr;
    const auto* names = At<const IMAGE_THUNK_DATA>(base, from.OriginalFirstThunk);
    auto* addresses = At<IMAGE_THUNK_DATA>(base, from.FirstThunk);
    // The two tables run in parallel, so both pointers must advance together, also past imports by
    // ordinal, which have no name to compare.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
            continue;
        const auto* byName = At<const IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(names->u1.AddressOfData));
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
            return reinterpret_cast<void**>(&addresses->u1.Function);
    }
    return nullptr;
}

bool WriteSlot(void** slot, void* value)
{
    DWORD was = 0;
    // The import table may sit in read-only memory, so the page is made writable for the store and
    // then given its former protection back.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was))
        return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
    return true;
}

} // namespace

bool PatchImport(void* module, const char* dll, const char* function, void* replacement, ImportPatch& patch)
{
    BYTE* base = static_cast<BYTE*>(module);
    const IMAGE_IMPORT_DESCRIPTOR* from = ImportDescriptors(base);
    for (; from != nullptr && from->Name != 0; ++from) {
        if (_stricmp(At<const char>(base, from->Name), dll) != 0)
            continue;
        void** slot = SlotOf(base, *from, function);
        if (slot == nullptr)
            return false;
        // Read before the write, or the loader's address would be lost. If the slot is patched
        // twice, the second patch saves the first replacement, so undo them in reverse order.
        void* original = *slot;
        if (!WriteSlot(slot, replacement))
            return false;
        patch = ImportPatch{slot, original};
        return true;
    }
    return false;
}

void RestoreImport(ImportPatch& patch)
{
    // Cleared only once the write succeeds: a second call then does nothing, while a failed one
    // keeps the address for another try.
    if (patch.slot != nullptr && WriteSlot(patch.slot, patch.original))
        patch = ImportPatch{};
}
