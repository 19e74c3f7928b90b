// What bytes up to their first zero byte are as the characters of a Java
// string: the plaintext that unprotect opens, which any program on Windows
// may have sealed, and the characters that protect seals.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

enum class TextForm {
    NotText, // a truncated sequence, a stray continuation byte, an overlong form other than C0 80, F5..FF
    ModifiedUtf8, // 1- to 3-byte forms, C0 80 for U+0000, surrogates each in three bytes: as NewStringUTF reads
    Utf8, // 4-byte forms of standard UTF-8 as well (U+10000..U+10FFFF), which NewStringUTF misreads
};

struct TextScan {
    TextForm form;
    std::uint64_t utf16Length; // the UTF-16 units of the string; 0 for NotText
    bool latin1; // every unit at most U+00FF
};

// Reads at most size bytes of text, stopping at a zero byte.
TextScan ScanText(const char* text, std::size_t size);

// Writes the UTF-16 units of text, which ScanText found to be ModifiedUtf8 or
// Utf8, to units: scan.utf16Length of them, a 4-byte form as a surrogate pair.
void TextToUtf16(const char* text, std::size_t size, jchar* units);
