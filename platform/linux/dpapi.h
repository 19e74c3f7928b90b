// The part of the Windows API that the bridge uses, declared with the Windows
// names and signatures so that the same bridge builds where Windows is absent.
// The sealing layer beside this header implements it with libsodium under a
// machine key file; docs/linux-sealing.md says what it does with each flag.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef std::uint8_t BYTE;
typedef std::uint32_t DWORD;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* HLOCAL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} DATA_BLOB;

// Never dereferenced: no user interface is ever shown.
typedef struct _CRYPTPROTECT_PROMPTSTRUCT CRYPTPROTECT_PROMPTSTRUCT;

extern "C" {

// Seals pDataIn under the machine key; pDataOut receives a new blob that the
// caller releases with LocalFree. FALSE on any failure, pDataOut then untouched.
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut);

// Opens a blob sealed by CryptProtectData. pDataOut and, when asked for,
// *ppszDataDescr receive new buffers that the caller releases with LocalFree.
// FALSE on any failure, with neither output touched.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut);

// Releases a buffer that the functions above returned; null is ignored.
// Returns null, as the Windows function does on success.
HLOCAL LocalFree(HLOCAL hMem);

// Clears memory in a way the compiler can't remove.
void SecureZeroMemory(void* ptr, std::size_t cnt);

}
