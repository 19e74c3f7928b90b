// The shared tables' rows as C data, for the C host: written at build time
// by write_rows from the C++ tables (host_rows.c).
#pragma once

#include <stddef.h>

// A row of the foreign-plaintext table: bytes another program sealed, and
// what unprotect must give for them (the string, or null when opens is 0).
struct ForeignRow {
    const char* what;
    const char* sealed;
    size_t sealedSize;
    int opens;
    const char* string;
    size_t stringSize;
};
extern const struct ForeignRow ForeignRows[];
extern const int ForeignRowCount;

// The fault matrix: each call out of an entry point that can fail, in the
// order of the success path.
enum CallOut {
    CallGetStringUTFChars,
    CallCodecAllocation,
    CallCryptProtectData,
    CallCryptUnprotectData,
    CallCopyAllocation,
    CallNewStringUTF,
};
struct FaultRow {
    enum CallOut call;
    const char* name;
    int logged; // 0 for allocations
};
struct FaultTableRows {
    int protect; // 1: CryptProtectData's entry point, 0: CryptUnprotectData's
    const char* name;
    const struct FaultRow* steps;
    int count;
};
extern const struct FaultTableRows FaultTableRows[];
extern const int FaultTableCount;
