// Redirects one import of a loaded module: the slot of its import address
// table that the loader filled with the imported function's address is made
// to hold another address, and can be given its own back.
#pragma once

struct ImportPatch {
    void** slot = nullptr; // null when nothing is patched
    void* original = nullptr; // what the loader had put there
};

// Makes module (an HMODULE) call replacement wherever it calls function from
// dll (names compared without regard to case). False when the module imports
// no such function by name, or its slot can't be written.
bool PatchImport(void* module, const char* dll, const char* function, void* replacement, ImportPatch& patch);

// Puts the original address back; nothing when the patch was never made.
void RestoreImport(ImportPatch& patch);
