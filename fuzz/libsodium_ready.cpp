// Readies libsodium before the first input, for the fuzzers that hold the
// sealing layer's cryptography to it: without sodium_init its vector paths
// are never chosen, and its randombytes may not start.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (sodium_init() < 0) {
        std::fputs("libsodium didn't start\n", stderr);
        std::abort();
    }
    return 0;
}
