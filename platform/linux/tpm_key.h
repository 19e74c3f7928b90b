// A machine key sealed to this machine's TPM: the key file's second kind.
// The file holds
//
//   magic   8 bytes  "ORNWTPM\n"
//   version 2 bytes  big-endian, 1
//   public           the sealed-data object's TPM2B_PUBLIC, as the TPM marshals it
//   private          its TPM2B_PRIVATE, the same way (what tpm2_create -u / -r write)
//
// and nothing after them. A plain key is exactly MachineKeyBytes long and a
// sealed one always longer, so the size tells them apart before any byte is
// read; the magic then says it is ours.
//
// The object's parent is the storage primary made from one fixed template
// (ECC P-256, AES-128-CFB, restricted decrypt, no dictionary-attack lockout)
// each time: the TPM derives the same key from its storage seed, so nothing
// is provisioned, and a cleared TPM or another machine's can't load the
// object. Every conversation with the TPM runs in a session salted to that
// primary that encrypts the key on its way (the key in Create's command, in
// Unseal's response), flushes what it loaded on every path, and gives up on
// a TPM that doesn't answer within TpmResponseMillis.
#pragma once

#include "platform/linux/key_file.h"

#include <cstddef>
#include <cstdint>

inline constexpr char TpmKeyMagic[8] = {'O', 'R', 'N', 'W', 'T', 'P', 'M', '\n'};
inline constexpr std::uint16_t TpmKeyVersion = 1;
inline constexpr std::size_t TpmKeyHeaderBytes = sizeof TpmKeyMagic + 2;
// Far above what a TPM makes of a 32-byte secret (about 250 bytes).
inline constexpr std::size_t TpmKeyMaxBytes = 4096;
inline constexpr std::int32_t TpmResponseMillis = 5000;

// The TPM to talk to: a TCTI configuration as tpm2-tss's loader reads it,
// from $ORNWICK_TPM_TCTI (for tests and other TPMs: "swtpm:path=<socket>"),
// read only when a sealed key is met; by default the kernel's resource
// manager, so that processes sharing the TPM don't disturb each other.
inline constexpr char TpmTctiVariable[] = "ORNWICK_TPM_TCTI";
inline constexpr char DefaultTpmTcti[] = "device:/dev/tpmrm0";

// Whether a key file of this size may be a sealed key.
bool TpmKeySize(std::uint64_t size);

// Unseals the key in file (size bytes, the whole key file) in one session
// with the TPM. False, with the problem's reason (and where, for the
// library or the device) set, when it can't; key is then wiped.
bool UnsealTpmKey(const std::uint8_t* file, std::size_t size, std::uint8_t key[MachineKeyBytes], KeyProblem* problem);

// Seals key to the TPM: writes the key file's bytes into file (room for
// TpmKeyMaxBytes) and their count into size. False, with the problem set,
// when it can't.
bool SealTpmKey(const std::uint8_t key[MachineKeyBytes], std::uint8_t* file, std::size_t* size, KeyProblem* problem);
