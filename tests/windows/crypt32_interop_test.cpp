// Protected text and crypt32 itself, both ways: what the DLL seals opens with
// CryptUnprotectData, and what CryptProtectData seals opens with the DLL.
#include "tests/support/foreign_plaintexts.h"
#include "tests/support/host_cases.h"
#include "tests/windows/host_test.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace {

// Decodes in two calls: with no buffer the first only reports the size needed, the second writes
// the bytes. A length of 0 makes crypt32 read up to the terminating zero. Text it can't decode
// gives an empty vector.
std::vector<BYTE> DecodeWithCrypt32(const std::string& text)
{
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> bytes(size);
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr))
        return {};
    // The second call set size to the number of bytes it wrote, and only those are the blob.
    bytes.resize(size);
    return bytes;
}

// opened tells a blob that was refused from one that opened to an empty plaintext.
struct Unsealed {
    bool opened = false;
    std::string plain;
    std::wstring description;
};

Unsealed UnsealWithCrypt32(std::vector<BYTE> blob)
{
    Unsealed result;
    DATA_BLOB DataIn = {static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB DataOut = {0, nullptr};
    LPWSTR strDesc = nullptr;
    // With UI forbidden the call fails instead of prompting; the default result, opened false,
    // then goes back.
    if (!CryptUnprotectData(&DataIn, &strDesc, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &DataOut))
        return result;
    result.opened = true;
    // Copied by length, so that zero bytes, the trailing one among them, reach the comparison.
    result.plain.assign(reinterpret_cast<const char*>(DataOut.pbData), DataOut.cbData);
    if (strDesc != nullptr)
        result.description = strDesc;
    LocalFree(DataOut.pbData);
    // The description is a second buffer the caller has to release; LocalFree takes null, so it
    // needs no check.
    LocalFree(strDesc);
    return result;
}

// Seals bytes for the machine and writes the blob as one line of Base64;
// empty when either step fails.
std::string SealAndEncodeWithCrypt32(std::string bytes)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
    DATA_BLOB DataOut = {0, nullptr};
    const DWORD sealFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;
    if (!CryptProtectData(&DataIn, L"sealed by crypt32", nullptr, nullptr, nullptr, sealFlags, &DataOut))
        return {};
    // One line is needed: the entry points are expected to give null for text broken by CR LF.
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
    LocalFree(DataOut.pbData);
    return text;
}

using Crypt32Interop = HostTest;

} // namespace

TEST_F(Crypt32Interop, ProtectedTextOpensWithCryptUnprotectData)
{
    for (const HostText& row : TextsCrypt32Opens()) {
        SCOPED_TRACE(row.what);
        const auto text = Protect(row.utf);
        ASSERT_TRUE(text.has_value());
        const Unsealed unsealed = UnsealWithCrypt32(DecodeWithCrypt32(*text));
        ASSERT_TRUE(unsealed.opened);
        EXPECT_EQ(unsealed.plain, row.utf + std::string(1, '\0')) << "the string and its zero byte";
        EXPECT_EQ(unsealed.description, L"W2KDummy");
    }
}

TEST_F(Crypt32Interop, BlobSealedByCryptProtectDataOpensAsItsText)
{
    for (const SealedByCrypt32& row : SealedByCrypt32Rows()) {
        SCOPED_TRACE(row.what);
        const std::string text = SealAndEncodeWithCrypt32(row.sealed);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(Unprotect(text), row.text);
    }
}

TEST_F(Crypt32Interop, ForeignPlaintextGivesItsStringOrNull)
{
    for (const ForeignPlaintext& row : ForeignPlaintexts()) {
        SCOPED_TRACE(row.what);
        const std::string text = SealAndEncodeWithCrypt32(row.sealed);
        ASSERT_FALSE(text.empty());
        // A row that must not open has to give null; an empty string would fail.
        EXPECT_EQ(Unprotect(text), row.opens ? std::optional<std::string>(row.string) : std::nullopt);
    }
}
