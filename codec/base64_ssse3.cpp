// The SSSE3 kernels.
#include "codec/base64_ssse3_steps.h"

#ifdef ORNWICK_BASE64_X86

__attribute__((target("ssse3"))) ORNWICK_BASE64_ALIGN_STACK std::uint32_t
Base64EncodeBulkSsse3(const std::uint8_t* bytes, std::uint32_t count, char* text)
{
    // For 28 bytes, steps start at 0 and 12; the 4 left can't fill a load, so this returns 24.
    return base64_ssse3::EncodeSteps(bytes, count, 0, text);
}

__attribute__((target("ssse3"))) ORNWICK_BASE64_ALIGN_STACK std::uint32_t
Base64DecodeBulkSsse3(const char* text, std::uint32_t length, std::uint8_t* bytes)
{
    // For 40 characters without "=", this returns 32, and the second store reaches byte 28, 4 past
    // the 24 decoded.
    return base64_ssse3::DecodeSteps(text, length, 0, bytes);
}

#endif
