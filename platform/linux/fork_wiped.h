// Memory that the kernel zeroes in every child process, however the child
// was made (fork, _Fork, a raw clone): pages marked MADV_WIPEONFORK. State
// kept there reads as all zero in a child, so "all zero" must mean "start
// afresh" to whoever keeps it.
#pragma once

#include <cstdint>

// One page, zero-filled, wiped in every child and left out of core dumps;
// null when the kernel can't wipe it (before Linux 4.14) or no memory is
// left. Released by UnmapForkWipedPage.
void* MapForkWipedPage();
void UnmapForkWipedPage(void* page);

// A subkey of XChaCha20-Poly1305 (seal.h): the one derived from the key
// that LoadMachineKey numbered generation and the nonces starting with
// prefix. Generation 0 is "none": the other fields then mean nothing.
struct KeptSubkey {
    std::uint64_t generation;
    std::uint8_t prefix[16];
    std::uint8_t subkey[32];
};

// The calling thread's sealing state, in a wiped page of its own that is
// locked in memory where the limit allows, zeroed and released when the
// thread ends. All zero in a new thread and in any child.
// Fields added here must keep that meaning: zero is "nothing drawn yet".
struct ThreadSealState {
    std::uint8_t prefixDrawn; // noncePrefix holds this thread's nonce prefix (nonce.h)
    std::uint8_t noncePrefix[16];
    std::uint32_t sealsUnderPrefix; // seals made with it so far
    // The subkey of this thread's own nonces, for its seals and for opening
    // what it sealed; and the one of the last other prefix it opened.
    KeptSubkey seal;
    KeptSubkey open;
};

// Null when no wiped page can be had; the caller must then keep no state.
ThreadSealState* CurrentThreadSealState();
