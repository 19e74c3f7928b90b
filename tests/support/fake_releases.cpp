/*
 * Gathers the counters of the three fakes into one record. It only reads them, so they must be
 * reset before the call under test.
 */
#include "tests/support/fake_releases.h"

#include "tests/support/allocation_hooks.h"
#include "tests/support/fake_dpapi.h"
#include "tests/support/fake_jni.h"

ReleaseRecord ReleasesOfFakes(const FakeJni& jni, bool unprotect)
{
    const FakeDpapi& service = TheFakeDpapi();
    const AllocationHooks& hooks = TheAllocationHooks();
    ReleaseRecord record = JniReleases(jni);
    record.serviceBuffersLive = static_cast<int>(service.live.size());
    record.badServiceFrees = service.badFrees;
    record.nullServiceFrees = service.nullFrees;
    record.heapBlocksLive = hooks.live;
    for (const FakeDpapiFree& free : service.frees)
        record.unwipedPlaintext += free.kind == "plaintext" && !free.wiped ? 1 : 0;
    // Starts at 1 to pass over the decoded blob. Blocks not yet released are left to
    // heapBlocksLive.
    for (int i = 1; unprotect && i < hooks.tracked; ++i)
        record.unwipedPlaintext += hooks.allocations[i].released && !hooks.allocations[i].wipedAtRelease ? 1 : 0;
    return record;
}
