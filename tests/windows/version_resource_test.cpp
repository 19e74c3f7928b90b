// The DLL's version resource, read back the way Windows reads it for the
// file's properties.
#include "tests/support/host_library.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

namespace {

// One entry of the resource's string table: name is the last part of its query path, and expected
// must match in full.
struct VersionString {
    const wchar_t* name;
    std::wstring expected;
};

std::wstring Wide(const char* text)
{
    // Widens each char by itself, which is right for ASCII text only.
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

} // namespace

TEST(VersionResource, NamesTheProductItsFileItsWidthAndTheProjectVersion)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(TheOrnwickLibrary().module), path, MAX_PATH);
    // A path that doesn't fit is cut short and reported as MAX_PATH, so that length counts as
    // failure, just as 0 does.
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_NE(size, 0u) << "no version resource";
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));

    // VerQueryValueW hands out pointers into info, here and in the loop below, so info must
    // outlive them and nothing is freed separately.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_EQ(fixedSize, sizeof(VS_FIXEDFILEINFO));
    // MAKELONG takes the low word first, so the major number lands in the high word: version 1.2.3
    // gives 0x00010002 here and 0x00030000 in versionLs.
    const DWORD versionMs = MAKELONG(ORNWICK_VERSION_MINOR, ORNWICK_VERSION_MAJOR);
    const DWORD versionLs = MAKELONG(0, ORNWICK_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLs);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Marked a prerelease below 1.0, and nothing else (no debug, patched or
    // private build).
    const DWORD flags = ORNWICK_VERSION_MAJOR < 1 ? VS_FF_PRERELEASE : 0;
    // A flag counts only where the mask has its bit too. With major version 0 the result must be
    // the prerelease bit alone, and from 1 on it must be zero.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, flags);
    EXPECT_EQ(fixed->dwFileFlagsMask & flags, flags);

    // The test is built at the same width as the DLL it loads, so its own pointer size tells which
    // description to expect: 4 bytes means 32-bit.
    const VersionString strings[] = {
        {L"FileVersion", Wide(ORNWICK_VERSION)},
        {L"ProductVersion", Wide(ORNWICK_VERSION)},
        {L"OriginalFilename", L"OrnwickJava.dll"},
        {L"ProductName", L"Ornwick"},
        {L"CompanyName", L"Quelbrin"},
        // Which of the two DLLs this is: the host loads only the one of its own width.
        {L"FileDescription", std::wstring(L"Ornwick: Windows Data Protection for ")
                                 + (sizeof(void*) == 4 ? L"32" : L"64") + L"-bit Java"},
        {L"LegalCopyright", L"Copyright (C) 2026 Quelbrin"},
    };
    for (const VersionString& string : strings) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(string.name)));
        // The block's name is its language and code page in hex, so strings stored under any other
        // pair are not found and the assertion below fails.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + string.name;
        wchar_t* value = nullptr;
        UINT characters = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &characters));
        EXPECT_EQ(std::wstring(value), string.expected);
    }
}
