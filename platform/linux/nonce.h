// Nonces for sealing: never the same twice under one key, in this process or
// in any copy of it.
#pragma once

#include "platform/linux/sealed_blob.h"

#include <cstdint>

// The nonce of a sealed blob, whose layout fixes its width, and its parts:
//
//   prefix   16 bytes  random, drawn at a thread's first seal, again after
//                      every SealsPerNoncePrefix seals, and in any child
//   fresh     6 bytes  drawn from the kernel at this seal
//   count     2 bytes  the seals made before this one under the prefix
//                      (little-endian)
//
// Prefix and count keep the seals of one process apart by construction: a
// thread's by the count, threads' and processes' by their prefixes (a
// child's state is wiped, thread_state.h). What they can't keep apart are
// copies made of a whole process without its knowing: a VM snapshot cloned
// into many VMs, a checkpoint (CRIU, CRaC) restored more than once. Those
// resume with the same prefix and count, and their fresh bytes tell them
// apart: two copies repeat a nonce only if they drew the same 48 bits at
// one count of the prefix they share, a chance of at most
// (SealsPerNoncePrefix - 1) * 2^-48 < 2^-32 for a pair of copies however
// many seals each makes, since the prefixes they draw next are their own
// (the seal at count 0 drew its prefix). Among k copies, k(k-1)/2 times that.
//
// The bytes come from the getrandom system call (random_bytes.h), one call
// a seal: never from the vDSO's getrandom, whose state is process memory
// that two restores of one checkpoint on one boot both resume. A whole
// random nonce per seal would cost the same call, plus an HChaCha20 in every
// seal and in every open, as no two blobs would share a subkey (seal.h).
inline constexpr std::uint32_t SealNonceBytes = SealedBlobNonceBytes;
inline constexpr std::uint32_t SealNoncePrefixBytes = 16;
inline constexpr std::uint32_t SealNonceFreshBytes = 6;
inline constexpr std::uint32_t SealsPerNoncePrefix = 1u << 16;

// Writes the calling thread's next nonce, drawing its fresh bytes (and a
// new prefix when one is due, in the same call). Where the thread keeps no
// state (thread_state.h), every nonce is drawn whole. False when no random
// bytes can be had (random_bytes.h): the seal must then fail.
[[nodiscard]] bool NextSealNonce(std::uint8_t nonce[SealNonceBytes]);
