// The shared tables' rows as C data, for the C host: written at build time
// by write_rows from the C++ tables (host_rows.c).
#pragma once

#include <stddef.h>

// A text to protect: tests/support/host_cases.h's RoundTripTexts() and
// TextsCrypt32Opens().
struct TextRow {
    const char* what;
    const char* utf;
    size_t size;
};
extern const struct TextRow RoundTripTextRows[];
extern const int RoundTripTextRowsCount;
extern const struct TextRow TextsCrypt32OpensRows[];
extern const int TextsCrypt32OpensRowsCount;

// Text that is no intact blob: DamagedTexts, as fixed text or made from a
// good protected text (Damaged() says how).
enum Damage {
    DamageNone,
    DamageLastGroupCut,
    DamageCutInHalf,
    DamageOneCharacterChanged,
    DamageWrappedAt76,
};
struct DamagedRow {
    const char* what;
    enum Damage damage;
    const char* text; // for DamageNone
};
extern const struct DamagedRow DamagedRows[];
extern const int DamagedRowCount;

// Bytes that CryptProtectData seals, and the text the DLL opens them as.
struct SealedByCrypt32Row {
    const char* what;
    const char* sealed;
    size_t sealedSize;
    const char* text;
    size_t textSize;
};
extern const struct SealedByCrypt32Row SealedByCrypt32Rows[];
extern const int SealedByCrypt32RowCount;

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
