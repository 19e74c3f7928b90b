// Nonces for sealing: never the same twice under one key.
#pragma once

#include "platform/linux/sealed_blob.h"

#include <cstdint>

// The nonce of a sealed blob, whose layout fixes its width.
inline constexpr std::uint32_t SealNonceBytes = SealedBlobNonceBytes;

// Writes the next nonce of the calling thread: 16 random bytes drawn once per
// thread, then a 64-bit count. Asking the kernel for fresh random bytes on
// every seal cost a third of a short seal; the count makes repeats
// impossible within a thread, the random part between threads and processes.
// The state sits in memory that the kernel wipes in any child process
// (fork_wiped.h), so a child draws afresh and never repeats its parent's nonces.
// False when no random bytes can be had (random_bytes.h).
[[nodiscard]] bool NextSealNonce(std::uint8_t nonce[SealNonceBytes]);
