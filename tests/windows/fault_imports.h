// Watching the DLL's own calls out during one call of an entry point: its
// imports of the data protection functions, LocalFree and the C allocator are
// patched to go through wrappers that log to CallLog(), count and track what
// they hand out, and can be told to fail. On any other thread, or outside a watched
// call, the wrappers only forward to the real functions. Every allocation the
// DLL asks for through them during a watched call is the entry point's: the
// DLL runs no code of the C runtime's own (bridge/windows.cmake), and what
// crypt32 allocates for itself goes through its own imports, not these.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct HeapBlock {
    std::size_t size = 0;
    int entryAllocation = 0; // its place among the entry point's allocations (1 = the first)
};

struct ServiceBuffer {
    std::string kind; // "blob", "plaintext" or "description"
    std::size_t size = 0;
};

struct WatchedCall {
    // Behaviour.
    bool refuseProtect = false;
    bool refuseUnprotect = false;
    int failAllocation = 0; // the entry point's Nth allocation fails (1 = its first); 0 = none

    // What happened.
    int allocations = 0; // the entry point's allocations tried, the failed one included
    std::map<void*, HeapBlock> heap; // allocated during the call and not yet freed
    std::map<int, bool> wipedAtFree; // for each entry point allocation freed: every byte zero by then
    int strangeFrees = 0; // free of a block not allocated during the call
    std::map<void*, ServiceBuffer> service; // handed out by crypt32 and not yet given to LocalFree
    int strangeLocalFrees = 0; // LocalFree of a buffer crypt32 did not hand out during the call
    int nullLocalFrees = 0; // LocalFree(NULL)
    int unwipedPlaintext = 0; // plaintext from crypt32 given back with a byte not zero
};

// Patches module's imports; false, with the reason in error, when one is
// missing. Until RemoveFaultImports every call passes straight through.
bool InstallFaultImports(void* module, std::string& error);
void RemoveFaultImports();

// Watches the calls made on this thread until EndWatch, into the record that
// TheWatchedCall() returns; reset it and set its behaviour before.
void BeginWatch();
void EndWatch();
WatchedCall& TheWatchedCall();
// True on the watching thread during a watched call.
bool Watching();
