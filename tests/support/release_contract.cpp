/*
 * Fills the JNI part of a ReleaseRecord and checks a whole record. JniReleases reads the counts a
 * FakeJni kept, a host adds those of its sealing service and heap, and ExpectReleased compares
 * each one, going on after a failure so that one run names every broken count.
 */
#include "tests/support/release_contract.h"

#include "tests/support/fake_jni.h"

#include <gtest/gtest.h>

void ExpectReleased(const ReleaseRecord& record)
{
    EXPECT_EQ(record.charsGivenBack, record.charsTaken) << "characters taken and not given back";
    EXPECT_EQ(record.charsOutstanding, 0) << "characters taken and not given back";
    EXPECT_EQ(record.badCharReleases, 0) << "characters given back that were never handed out";
    EXPECT_EQ(record.serviceBuffersLive, 0) << "a buffer of the sealing service not given to LocalFree";
    EXPECT_EQ(record.badServiceFrees, 0) << "LocalFree of a buffer the sealing service did not hand out";
    EXPECT_EQ(record.nullServiceFrees, 0) << "LocalFree of null";
    EXPECT_EQ(record.heapBlocksLive, 0) << "a codec or copy buffer not released";
    EXPECT_EQ(record.badHeapFrees, 0) << "a block released that the entry point did not allocate";
    EXPECT_EQ(record.unwipedPlaintext, 0) << "plaintext released unwiped";
}

ReleaseRecord JniReleases(const FakeJni& jni)
{
    // The service and heap counts stay 0 here, which passes, so a host that watches them must set
    // them itself.
    ReleaseRecord record;
    record.charsTaken = jni.charsTaken;
    record.charsGivenBack = jni.charsGivenBack;
    record.charsOutstanding = static_cast<int>(jni.outstanding.size());
    record.badCharReleases = jni.badReleases;
    return record;
}
