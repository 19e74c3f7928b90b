// The bridge's objects are the DLL's own, compiled against the Windows
// headers, so they call CryptProtectData, CryptUnprotectData and LocalFree
// through import pointers (the __imp_ symbols that an import library holds).
// These point at the fake sealing service instead, so that the tests link the
// very objects that ship. Compiled, like the fake, with those functions
// declared without dllimport, so that the names below are the fake's.
#include "tests/support/fake_dpapi.h"

// An import pointer's symbol is __imp_ before the function's own symbol, which
// on 32-bit Windows carries stdcall's decoration.
#ifdef _WIN64
#define ORNWICK_IMPORT_SYMBOL(function, argumentBytes) "__imp_" #function
#else
#define ORNWICK_IMPORT_SYMBOL(function, argumentBytes) "__imp__" #function "@" #argumentBytes
#endif

#define ORNWICK_FAKE_IMPORT(function, argumentBytes) \
    extern decltype(&function) const Import##function __asm__(ORNWICK_IMPORT_SYMBOL(function, argumentBytes)) = &function

ORNWICK_FAKE_IMPORT(CryptProtectData, 28);
ORNWICK_FAKE_IMPORT(CryptUnprotectData, 28);
ORNWICK_FAKE_IMPORT(LocalFree, 4);
