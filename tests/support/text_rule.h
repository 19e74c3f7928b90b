// What ScanText and TextToUtf16 (bridge/text_scan.h) must find, worked out a
// character at a time from the rule alone, with none of their shortcuts:
// the text is the bytes up to the first zero byte (or all of them); each
// character is one whole form whose value lies in the form's own range;
// C0 80 stands for U+0000; surrogates in three bytes are taken as they are;
// a 4-byte form is a character above U+FFFF, two UTF-16 units. Anything
// else makes the whole text NotText.
#pragma once

#include "bridge/text_scan.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct TextByTheRule {
    TextScan scan;
    std::u16string units; // empty for NotText
};

inline TextByTheRule ReadTextByTheRule(const char* chars, std::size_t size)
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
    std::size_t end = 0;
    while (end < size && text[end] != 0)
        ++end;

    TextByTheRule result = {{TextForm::ModifiedUtf8, 0, true}, {}};
    const TextByTheRule notText = {{TextForm::NotText, 0, true}, {}};
    for (std::size_t i = 0; i < end;) {
        const unsigned char lead = text[i];
        // The form's length from its lead byte, and the values it may hold.
        std::size_t length;
        std::uint32_t lowest, highest;
        if (lead <= 0x7F) {
            length = 1, lowest = 0x01, highest = 0x7F;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2, lowest = 0x80, highest = 0x7FF;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, lowest = 0x800, highest = 0xFFFF;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4, lowest = 0x10000, highest = 0x10FFFF;
        } else {
            return notText; // a continuation byte, or a lead of no form
        }
        if (end - i < length)
            return notText; // cut short by the end or by the zero byte
        std::uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return notText;
            value = value << 6 | (text[i + k] & 0x3Fu);
        }
        const bool modifiedZero = length == 2 && value == 0;
        if (!modifiedZero && (value < lowest || value > highest))
            return notText; // overlong, or past U+10FFFF
        if (value > 0xFFFF) {
            result.scan.form = TextForm::Utf8;
            result.units += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            result.units += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            result.units += static_cast<char16_t>(value);
        }
        if (value > 0xFF)
            result.scan.latin1 = false;
        i += length;
    }
    result.scan.utf16Length = result.units.size();
    return result;
}
