// A sealing service for bridge tests, linked in place of the real one. It
// records what it is given, can be made to refuse, and tracks every buffer it
// hands out until LocalFree gives it back.
//
// Its "seal" prefixes the bytes with FakeSealTag; its "unseal" takes such a
// blob back to the bytes after the tag and refuses anything else.
#pragma once

#include "bridge/dpapi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline const std::string FakeSealTag = "FAKE";

struct FakeDpapiCall {
    std::vector<std::uint8_t> input; // the bytes of pDataIn
    std::u16string description; // CryptProtectData's szDataDescr
    bool descriptionNull = true;
    bool descriptionWanted = false; // CryptUnprotectData got a ppszDataDescr
    bool entropyNull = false;
    bool reservedNull = false;
    bool promptNull = false;
    DWORD flags = 0;
};

struct FakeDpapiBuffer {
    std::string kind; // "blob", "plaintext" or "description"
    std::size_t size = 0;
};

struct FakeDpapiFree {
    std::string kind;
    bool wiped = false; // every byte was zero when it was given back
};

struct FakeDpapi {
    // Behaviour.
    bool refuseProtect = false;
    bool refuseUnprotect = false;
    bool hasPlaintextOverride = false;
    std::vector<std::uint8_t> plaintextOverride; // what unsealing returns instead
    DWORD claimedBlobSize = 0; // when not 0, the size a seal reports, over the real, smaller blob

    // What happened.
    std::vector<FakeDpapiCall> protectCalls;
    std::vector<FakeDpapiCall> unprotectCalls;
    std::map<void*, FakeDpapiBuffer> live; // handed out, not yet given back
    std::vector<FakeDpapiFree> frees;
    int nullFrees = 0;
    int badFrees = 0; // LocalFree of a pointer the fake never handed out
};

// The one fake the linked functions use; reset it before each test.
FakeDpapi& TheFakeDpapi();
void ResetFakeDpapi();
