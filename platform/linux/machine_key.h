// The machine key: 32 random bytes in a file readable only by those who may
// open the machine's blobs.
#pragma once

#include <cstdint>

inline constexpr unsigned MachineKeyBytes = 32;
inline constexpr char MachineKeyVariable[] = "ORNWICK_MACHINE_KEY";
inline constexpr char DefaultMachineKeyPath[] = "/var/lib/ornwick/machine.key";

// The key file's path: $ORNWICK_MACHINE_KEY when set and not empty, else the default.
const char* MachineKeyPath();

// Reads the key into key, under the trust rules of key_file.h. When create
// is true and no file exists at the path, first makes a random key that is
// linked into place only if nothing got there first, so processes racing on
// a fresh machine all end up with the one key that won; but only in a
// folder that exists, except the default's own folder, which is made (mode
// 0755) when /var/lib exists, is trusted and no link is on the way. False
// when the key can't be had: a relative path, a slip in the file's name, a
// missing folder, missing (and not created), untrusted (the key or a folder
// on the way, or the key's own folder open to others), not a regular file,
// unreadable, not exactly MachineKeyBytes long or all zero; the operator is
// then told why on standard error (key_notice.h). Call after sodium_init().
//
// A key once had is kept for its path in guarded memory and served from
// there, from any thread. At most once a second (CLOCK_MONOTONIC_COARSE) one
// caller compares the file at the path with the one the key came from
// (device, inode, size, mode, owner, times: one stat) and, when it changed,
// reads it again, checking every rule anew; the others keep using the kept
// key meanwhile. So a key that was deleted or replaced is used for about a
// second after, never longer. When the file has gone, the kept key is wiped
// and every call fails (KeyRefusal::KeyRemoved) until a key is at the path
// again: a process that has had a key for the path never makes one there,
// since what it sealed before would open under no other. A key made is
// announced on standard error (key_notice.h).
//
// When generation is given it receives a number that names this key in this
// process: the same number always comes with the same key bytes, a key read
// again gets a new one, and 0 (a key that couldn't be kept) names none.
bool LoadMachineKey(bool create, std::uint8_t key[MachineKeyBytes], std::uint64_t* generation = nullptr);

// As LoadMachineKey, for a retired key of the ring (key_ring.h) at path:
// kept, checked once a second and numbered as the machine key is, but never
// made, and a refusal's notice names it as a retired key.
bool LoadRetiredKey(const char* path, std::uint8_t key[MachineKeyBytes], std::uint64_t* generation);

// Wipes and frees every kept key and the writers' lock, for the library's
// unload; a later call reads the file again. Only while no other thread is
// in the sealing layer.
void ReleaseKeptMachineKeys();

// For a blob that key failed to open: reads the file at the path at once
// (unless it is the one key came from) and, when it holds another key, puts
// that in key and returns true, so that the caller tries once more.
bool RecheckMachineKey(std::uint8_t key[MachineKeyBytes]);
