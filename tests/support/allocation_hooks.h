// Replaces the non-throwing operator new, the form the codec and the bridge
// allocate with, so that tests can count allocations, make one fail, and see
// whether a buffer was wiped before operator delete released it.
#pragma once

#include <cstddef>

struct TrackedAllocation {
    std::size_t size = 0;
    bool released = false;
    bool wipedAtRelease = false; // every byte zero when operator delete ran
};

inline constexpr int MaxTrackedAllocations = 64;

struct AllocationHooks {
    int failNext = 0; // fail the Nth non-throwing allocation from now on (1 = the next); 0 = none
    int count = 0; // non-throwing allocations made (failures included)
    std::size_t lastSize = 0; // size asked for by the latest one, failed or not
    int live = 0; // made and not yet released
    TrackedAllocation allocations[MaxTrackedAllocations]; // the first ones, in order; failures excluded
    int tracked = 0;
};

AllocationHooks& TheAllocationHooks();
void ResetAllocationHooks();
