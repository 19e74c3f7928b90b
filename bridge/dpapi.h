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
