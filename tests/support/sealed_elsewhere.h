// Protected text of bytes sealed as another program would seal them: exactly
// those bytes, with no zero byte added, through the Linux sealing layer under
// the current machine key. Empty when sealing fails.
#pragma once

#include "codec/base64.h"
#include "platform/linux/dpapi.h"

#include <new>
#include <string>

inline std::string SealedElsewhere(std::string bytes)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
    DATA_BLOB DataOut = {0, nullptr};
    if (!CryptProtectData(&DataIn, u"sealed elsewhere", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &DataOut))
        return {};
    char* text = Base64Encode(DataOut.pbData, DataOut.cbData);
    LocalFree(DataOut.pbData);
    const std::string protectedText = text != nullptr ? text : "";
    ::operator delete(text);
    return protectedText;
}
