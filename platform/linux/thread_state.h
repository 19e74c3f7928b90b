// Each thread's sealing state, in a page of its own that every child finds
// wiped (fork_wiped.h), locked in memory where the limit allows, zeroed and
// released when the thread ends, and released for every thread at once when
// the library is unloaded (ReleaseThreadSealStates). Nothing in it keeps
// the library loaded: a thread's page hangs on a pthread key of the
// library's own, not on a C++ thread_local, whose destructor glibc holds
// the library for until every thread that had one has ended.
#pragma once

#include <cstdint>

// A subkey of XChaCha20-Poly1305 (seal.h): the one derived from the key
// that LoadMachineKey numbered generation and the nonces starting with
// prefix. Generation 0 is "none": the other fields then mean nothing.
struct KeptSubkey {
    std::uint64_t generation;
    std::uint8_t prefix[16];
    std::uint8_t subkey[32];
};

// All zero in a new thread and in any child. Fields added here must keep
// that meaning: zero is "nothing drawn yet".
struct ThreadSealState {
    std::uint8_t prefixDrawn; // noncePrefix holds this thread's nonce prefix (nonce.h)
    std::uint8_t noncePrefix[16];
    std::uint32_t sealsUnderPrefix; // seals made with it so far
    // The subkey of this thread's own nonces, for its seals and for opening
    // what it sealed; and the one of the last other prefix it opened.
    KeptSubkey seal;
    KeptSubkey open;
};

// The calling thread's state; null when it can have none (no wiped page, no
// pthread key left: a process has 1,024 and each loaded copy of the library
// takes one) and, that once, while another thread makes the key: the caller
// must then keep no state. A thread that got no page is not given one later. A seal made on a thread after its page was
// released (from another thread-exit handler) gets a new page, which glibc
// releases again in its next round of thread-exit handlers.
ThreadSealState* CurrentThreadSealState();

// Wipes and releases every thread's page and deletes the key, for the
// library's unload; a later call of CurrentThreadSealState starts afresh.
// Only while no other thread is in the sealing layer, nor ending.
void ReleaseThreadSealStates();
