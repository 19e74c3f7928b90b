/*
 * Seals bytes with CryptProtectData for the whole machine, so other accounts on it can open them,
 * then encodes the blob in two CryptBinaryToStringA calls, one to learn the size and one to write
 * the text.
 */
#include "tests/windows/crypt32_seal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

std::string SealAndEncodeWithCrypt32(std::string bytes)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
    DATA_BLOB DataOut = {0, nullptr};
    const DWORD sealFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;
    if (!CryptProtectData(&DataIn, L"sealed by crypt32", nullptr, nullptr, nullptr, sealFlags, &DataOut))
        return {};
    const DWORD textFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    std::string text;
    DWORD size = 0;
    if (CryptBinaryToStringA(DataOut.pbData, DataOut.cbData, textFlags, nullptr, &size)) {
        text.resize(size); // the terminating zero included
        if (CryptBinaryToStringA(DataOut.pbData, DataOut.cbData, textFlags, &text[0], &size))
            text.resize(size); // now without it
        else
            text.clear();
    }
    // Only reached once sealing succeeded; frees the blob whether or not encoding did.
    LocalFree(DataOut.pbData);
    return text;
}
