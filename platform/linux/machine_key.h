// The machine key: 32 random bytes in a file readable only by those who may
// open the machine's blobs.
#pragma once

#include <cstdint>

inline constexpr unsigned MachineKeyBytes = 32;
inline constexpr char MachineKeyVariable[] = "ORNWICK_MACHINE_KEY";
inline constexpr char DefaultMachineKeyPath[] = "/var/lib/ornwick/machine.key";

// The key file's path: $ORNWICK_MACHINE_KEY when set and not empty, else the default.
const char* MachineKeyPath();

// Reads the key into key. When create is true and no file exists at the path,
// first makes one: its folder, then a random key written to a private temporary
// file that is linked into place only if nothing got there first, so processes
// racing on a fresh machine all end up with the one key that won.
// False when the key can't be had: missing (and not created), not a regular
// file, unreadable, or not exactly MachineKeyBytes long.
//
// A key once had is kept in memory for its path for the life of the process
// and served from there, from any thread; a key that can't be had is not
// kept, so a later call reads the path again.
bool LoadMachineKey(bool create, std::uint8_t key[MachineKeyBytes]);
