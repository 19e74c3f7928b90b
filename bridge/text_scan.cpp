#include "bridge/text_scan.h"

#include <cstring>

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t HighBits = 0x8080808080808080u;

// True when each of the 8 bytes at text is 01..7F. A zero byte turns its high
// bit on in x - Ones; no byte below the first such one borrows.
bool EightAscii(const unsigned char* text)
{
    std::uint64_t x;
    std::memcpy(&x, text, sizeof x);
    return ((x | (x - Ones)) & HighBits) == 0;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// One walk for both jobs: units is null while scanning.
TextScan Walk(const char* chars, std::size_t size, jchar* units)
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
    TextScan scan = {TextForm::ModifiedUtf8, 0, true};
    std::size_t i = 0;
    while (i < size) {
        while (size - i >= 8 && EightAscii(text + i)) {
            if (units != nullptr)
                for (int k = 0; k < 8; ++k)
                    units[scan.utf16Length + k] = text[i + k];
            scan.utf16Length += 8;
            i += 8;
        }
        if (i == size || text[i] == 0)
            break;
        const unsigned char lead = text[i];
        // The sequence's length, and the range its second byte must lie in
        // for the form to be neither overlong nor past U+10FFFF.
        std::size_t length = 1;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::uint32_t value = lead;
        if (lead < 0x80) {
        } else if (lead == 0xC0) {
            length = 2; // only C0 80, U+0000
            high = 0x80;
            value = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
            value = lead & 0x07;
        } else {
            scan.form = TextForm::NotText; // 80..BF, C1, F5..FF
            return scan;
        }
        if (length > size - i || (length > 1 && (text[i + 1] < low || text[i + 1] > high))) {
            scan.form = TextForm::NotText;
            return scan;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!IsContinuation(text[i + k])) {
                scan.form = TextForm::NotText;
                return scan;
            }
            value = (value << 6) | (text[i + k] & 0x3F);
        }
        if (value > 0xFF)
            scan.latin1 = false;
        if (value > 0xFFFF) {
            scan.form = TextForm::Utf8;
            if (units != nullptr) {
                units[scan.utf16Length] = static_cast<jchar>(0xD800 + ((value - 0x10000) >> 10));
                units[scan.utf16Length + 1] = static_cast<jchar>(0xDC00 + (value & 0x3FF));
            }
            scan.utf16Length += 2;
        } else {
            if (units != nullptr)
                units[scan.utf16Length] = static_cast<jchar>(value);
            scan.utf16Length += 1;
        }
        i += length;
    }
    return scan;
}

} // namespace

TextScan ScanText(const char* text, std::size_t size)
{
    return Walk(text, size, nullptr);
}

void TextToUtf16(const char* text, std::size_t size, jchar* units)
{
    Walk(text, size, units);
}
