// The data protection API for the bridge: Windows' own headers on Windows,
// the sealing layer that stands in for it elsewhere.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include "platform/linux/dpapi.h"
#endif

// Both entry points seal for the machine, so that any user of it can unseal,
// and never show a user interface from inside a JVM.
inline constexpr DWORD OrnwickProtectFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

// The description protect seals with, kept inside the blob by the service;
// written out so that it is UTF-16 on every platform, whatever the width of
// wchar_t.
inline constexpr WCHAR strDescription[] = {'W', '2', 'K', 'D', 'u', 'm', 'm', 'y', 0};
