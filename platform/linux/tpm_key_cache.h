// Sealed keys, unsealed once. A TPM session costs milliseconds (a real
// chip, tens of them), so each sealed file's key is unsealed once per
// process and kept, with the digest of the file's bytes it came from; the
// current key and the retired ones alike, so that a text no key opens
// costs no session. One session at a time: a burst of first calls makes
// one, the others wait for it up to TpmWaitMillis and then fail with
// KeyRefusal::TpmBusy, never longer. A failure is kept too, and the TPM
// asked again only after TpmRetrySeconds (or at once for another file),
// so that a process that keeps calling doesn't keep the TPM busy.
#pragma once

#include "platform/linux/key_file.h"

#include <cstdint>

inline constexpr std::int64_t TpmWaitMillis = 10000;
inline constexpr std::int64_t TpmRetrySeconds = 60;

// The key of the sealed key file open at fd, size bytes long by its fstat:
// the kept one, or one unsealed now. False, with the problem set, when it
// can't be had; key is then wiped.
bool ReadTpmKeyFile(int fd, std::uint64_t size, std::uint8_t key[MachineKeyBytes], KeyProblem* problem);

// Sessions this process has had with the TPM to unseal a key: what shows
// that the keys are kept (the tests, the benchmark).
std::uint64_t TpmUnsealCount();

// Wipes the kept keys and gives their page back, for the library's unload
// (unload.h): only when no other thread can be in the layer.
void ReleaseUnsealedKeys();
