// The release contract of both entry points, the same on every host: once a
// call returns, whatever it took it has given back exactly once, and it gave
// back nothing it did not take. Each host fills a ReleaseRecord from its own
// fakes or watches (ReleasesOfFakes in bridge_over_fakes.h; the Wine host's
// ReleasesOfWatchedCall from the DLL's patched imports), and ExpectReleased
// checks it.
#pragma once

#include "tests/support/fake_jni.h"

#include <gtest/gtest.h>

struct ReleaseRecord {
    int charsTaken = 0; // GetStringUTFChars
    int charsGivenBack = 0; // ReleaseStringUTFChars of what was taken
    int charsOutstanding = 0; // taken and not given back
    int badCharReleases = 0; // releases of characters never handed out
    int serviceBuffersLive = 0; // from the sealing service, not yet given to LocalFree
    int badServiceFrees = 0; // LocalFree of a buffer the service never handed out
    int nullServiceFrees = 0; // LocalFree(NULL)
    int heapBlocksLive = 0; // the entry point's own allocations, not yet released
    int badHeapFrees = 0; // releases of blocks the entry point never allocated
    int unwipedPlaintext = 0; // buffers that held plaintext, released with a byte not zero
};

inline void ExpectReleased(const ReleaseRecord& record)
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

// The JNI part of a record: what the fake JVM handed out and got back.
inline ReleaseRecord JniReleases(const FakeJni& jni)
{
    ReleaseRecord record;
    record.charsTaken = jni.charsTaken;
    record.charsGivenBack = jni.charsGivenBack;
    record.charsOutstanding = static_cast<int>(jni.outstanding.size());
    record.badCharReleases = jni.badReleases;
    return record;
}
