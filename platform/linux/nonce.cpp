#include "platform/linux/nonce.h"

#include <sodium.h>

#include <atomic>
#include <cstring>

#include <pthread.h>

namespace {

constexpr unsigned RandomPartBytes = 16;

// Bumped in the child of every fork, so that each thread there sees that its
// random part was inherited and draws a new one. glibc drops the handler when
// the library is unloaded.
std::atomic<unsigned> forkGeneration{0};

void OnForkInChild()
{
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

struct ThreadNonces {
    bool drawn = false;
    unsigned generation = 0;
    std::uint64_t count = 0;
    std::uint8_t random[RandomPartBytes];
};

thread_local ThreadNonces threadNonces;

} // namespace

void NextSealNonce(std::uint8_t nonce[SealNonceBytes])
{
    // Registered once, by the first caller; the others wait for it.
    static const bool watchingForks = pthread_atfork(nullptr, nullptr, OnForkInChild) == 0;
    if (!watchingForks) {
        // Without the fork handler a child could repeat its parent's nonces.
        randombytes_buf(nonce, SealNonceBytes);
        return;
    }

    ThreadNonces& mine = threadNonces;
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (!mine.drawn || mine.generation != generation || mine.count == UINT64_MAX) {
        randombytes_buf(mine.random, sizeof mine.random);
        mine.drawn = true;
        mine.generation = generation;
        mine.count = 0;
    }
    std::memcpy(nonce, mine.random, RandomPartBytes);
    const std::uint64_t count = mine.count++;
    for (unsigned i = 0; i < SealNonceBytes - RandomPartBytes; ++i)
        nonce[RandomPartBytes + i] = static_cast<std::uint8_t>(count >> (8 * i));
}
