// The release contract of both entry points, the same on every host: once a
// call returns, whatever it took it has given back exactly once, and it gave
// back nothing it did not take. Each host fills a ReleaseRecord from its own
// fakes or watches (ReleasesOfFakes for the unit tests' fakes; the Wine
// host from the DLL's patched imports), and ExpectReleased checks it.
#pragma once

struct FakeJni;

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

void ExpectReleased(const ReleaseRecord& record);

// The JNI part of a record: what the fake JVM handed out and got back.
ReleaseRecord JniReleases(const FakeJni& jni);
