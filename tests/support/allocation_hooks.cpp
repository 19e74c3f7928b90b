#include "tests/support/allocation_hooks.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Pointers of the tracked allocations, beside the records the tests read.
// Kept inverted so that LeakSanitizer doesn't take them for references and
// miss a buffer that the code under test never released.
std::uintptr_t trackedPointers[MaxTrackedAllocations];
std::mutex hooksMutex;

std::uintptr_t Disguised(const void* pointer)
{
    return ~reinterpret_cast<std::uintptr_t>(pointer);
}

} // namespace

AllocationHooks& TheAllocationHooks()
{
    static AllocationHooks hooks;
    return hooks;
}

void ResetAllocationHooks()
{
    std::lock_guard<std::mutex> lock(hooksMutex);
    TheAllocationHooks() = AllocationHooks{};
    for (std::uintptr_t& pointer : trackedPointers)
        pointer = Disguised(nullptr);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    std::lock_guard<std::mutex> lock(hooksMutex);
    AllocationHooks& hooks = TheAllocationHooks();
    ++hooks.count;
    hooks.lastSize = size;
    if (hooks.failNext > 0 && --hooks.failNext == 0)
        return nullptr;
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        return nullptr;
    ++hooks.live;
    if (hooks.tracked < MaxTrackedAllocations) {
        trackedPointers[hooks.tracked] = Disguised(pointer);
        hooks.allocations[hooks.tracked++] = TrackedAllocation{size, false, false};
    }
    return pointer;
}

void* operator new(std::size_t size)
{
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

void operator delete(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
        AllocationHooks& hooks = TheAllocationHooks();
        for (int i = 0; i < hooks.tracked; ++i) {
            if (trackedPointers[i] != Disguised(pointer) || hooks.allocations[i].released)
                continue;
            const auto* bytes = static_cast<const std::uint8_t*>(pointer);
            bool wiped = true;
            for (std::size_t b = 0; b < hooks.allocations[i].size; ++b)
                wiped = wiped && bytes[b] == 0;
            hooks.allocations[i].released = true;
            hooks.allocations[i].wipedAtRelease = wiped;
            trackedPointers[i] = Disguised(nullptr);
            --hooks.live;
            break;
        }
    }
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

// Every form that may release what the forms above made, so that none of
// them reaches a sanitizer's own operator delete with memory from malloc.
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    operator delete(pointer);
}
