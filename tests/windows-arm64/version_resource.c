// The DLL's version resource, read back the way Windows reads it for the
// file's properties (through version.dll, which the DLL itself never
// imports).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host_env.h"

static int SameText(const WCHAR* found, const char* expected)
{
    for (; *expected != '\0'; ++found, ++expected)
        if (*found != (WCHAR)(unsigned char)*expected)
            return 0;
    return *found == 0;
}

void VersionResource(void* module)
{
    static WCHAR path[1024];
    const DWORD length = GetModuleFileNameW((HMODULE)module, path, sizeof path / sizeof path[0]);
    DWORD ignored = 0;
    const DWORD size = length == 0 ? 0 : GetFileVersionInfoSizeW(path, &ignored);
    if (!Check(size != 0, "the DLL has a version resource", NULL))
        return;
    void* info = HostAlloc(size);
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    if (Check(GetFileVersionInfoW(path, 0, size, info) && VerQueryValueW(info, L"\\", (void**)&fixed, &fixedSize)
                  && fixedSize == sizeof *fixed,
              "its fixed part reads back", NULL)) {
        const DWORD versionMs = MAKELONG(ORNWICK_VERSION_MINOR, ORNWICK_VERSION_MAJOR);
        const DWORD versionLs = MAKELONG(0, ORNWICK_VERSION_PATCH);
        Check(fixed->dwFileVersionMS == versionMs && fixed->dwFileVersionLS == versionLs
                  && fixed->dwProductVersionMS == versionMs && fixed->dwProductVersionLS == versionLs,
              "file and product version the project's", NULL);
        Check(fixed->dwFileType == VFT_DLL, "file type DLL", NULL);
        // Marked a prerelease below 1.0, and nothing else.
        const DWORD flags = ORNWICK_VERSION_MAJOR < 1 ? VS_FF_PRERELEASE : 0;
        Check((fixed->dwFileFlags & fixed->dwFileFlagsMask) == flags && (fixed->dwFileFlagsMask & flags) == flags,
              "flags: a prerelease below 1.0, nothing else", NULL);
    }
    static const struct {
        const WCHAR* key;
        const char* expected;
    } strings[] = {
        {L"\\StringFileInfo\\040904b0\\FileVersion", ORNWICK_VERSION},
        {L"\\StringFileInfo\\040904b0\\ProductVersion", ORNWICK_VERSION},
        {L"\\StringFileInfo\\040904b0\\OriginalFilename", "OrnwickJava.dll"},
        {L"\\StringFileInfo\\040904b0\\ProductName", "Ornwick"},
        {L"\\StringFileInfo\\040904b0\\CompanyName", "Quelbrin"},
        {L"\\StringFileInfo\\040904b0\\FileDescription", "Ornwick: Windows Data Protection for arm64 Java"},
        {L"\\StringFileInfo\\040904b0\\LegalCopyright", "Copyright (C) 2026 Quelbrin"},
    };
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
        WCHAR* value = NULL;
        UINT characters = 0;
        Check(VerQueryValueW(info, strings[i].key, (void**)&value, &characters) && SameText(value, strings[i].expected),
              "a version string as the project says", strings[i].expected);
    }
    HostFree(info);
}
