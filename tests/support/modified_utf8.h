// The modified UTF-8 form of UTF-16 units, as a JVM writes it: each unit on
// its own, U+0000 as C0 80. For the fake JNIEnvs' NewString.
#pragma once

#include <jni.h>

#include <string>

inline std::string ModifiedUtf8Of(const jchar* units, jsize length)
{
    std::string utf;
    for (jsize i = 0; i < length; ++i) {
        const unsigned unit = units[i];
        if (unit != 0 && unit < 0x80) {
            utf += static_cast<char>(unit);
        } else if (unit < 0x800) {
            utf += static_cast<char>(0xC0 | (unit >> 6));
            utf += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf += static_cast<char>(0xE0 | (unit >> 12));
            utf += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            utf += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return utf;
}
