// The ring of retired keys: keys that were the machine key and were
// replaced by `rotate-key`, kept so that every text sealed under them still
// opens. docs/linux-sealing.md is the home of the ring's rules.
//
// - They live beside the key, in the folder "<key file>.retired/", one file
//   a key, each under the key's own trust rule (key_file.h) and read by the
//   same walk and the same reading of a key file's bytes.
// - A retired key's name is the UTC time of its retirement
//   (20270104T165000Z, with a suffix where two fall in one second), so the
//   newest sorts last. Names that begin with a dot (the rotation's lock and
//   temporary files) are no keys. The ring holds at most MaxRetiredKeys:
//   past that, only the newest are tried.
// - A blob that the current key doesn't open is tried under each retired
//   key, newest first; the blob format carries no key id, since a wrong key
//   fails at its Poly1305 tag. A retired key that is refused is skipped,
//   with its notice.
#pragma once

#include "platform/linux/machine_key.h"

#include <cstddef>
#include <cstdint>

inline constexpr unsigned MaxRetiredKeys = 16;
inline constexpr char RetiredKeysSuffix[] = ".retired";

// Tries a key on the blob at hand: true when it opened it. generation names
// the key as LoadMachineKey does.
using KeyTrial = bool (*)(void* context, const std::uint8_t key[MachineKeyBytes], std::uint64_t generation);

// Calls trial with each retired key of the ring of the key at
// MachineKeyPath(), newest first, until one returns true; false when none
// did or there is no ring. currentGeneration names the machine key the
// caller tried first (LoadMachineKey). The ring's names are listed again
// when the listing is a second old (CLOCK_MONOTONIC_COARSE) or was made
// under another machine key: a rotation retires the old key before it
// replaces it, so a process that has seen the new key lists the ring that
// holds the old one. Its keys are kept and checked as the machine key is
// (LoadRetiredKey). From any thread.
bool TryRetiredKeys(KeyTrial trial, void* context, std::uint64_t currentGeneration);
