#include "bridge/text_scan.h"

#include <cstring>

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t HighBits = 0x8080808080808080u;

// The high bit of each byte of x that is not 01..7F is on, or of some byte
// above it: a zero byte turns its high bit on in x - Ones, and no byte
// below the first such one borrows.
std::uint64_t NotAscii(std::uint64_t x)
{
    return (x | (x - Ones)) & HighBits;
}

// True when each of the 8 bytes of x is 01..7F.
bool AllAscii(std::uint64_t x)
{
    return NotAscii(x) == 0;
}

// True when each of the 16 bytes of a and b is. Each word is tested on its
// own: in a | b a zero byte of one would hide under the other's byte.
bool AllAscii(std::uint64_t a, std::uint64_t b)
{
    return (NotAscii(a) | NotAscii(b)) == 0;
}

std::uint64_t Load(const unsigned char* text)
{
    std::uint64_t x;
    std::memcpy(&x, text, sizeof x);
    return x;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// True when each of the 32 bytes from text is 01..7F. In vectors of 16
// bytes, subtracting 1 borrows within a byte only, so a byte's high bit in
// x | (x - 1) is on exactly when the byte is 00 or 80..FF.
bool AllAscii32(const unsigned char* text)
{
    typedef unsigned char Block __attribute__((vector_size(16)));
    Block a;
    Block b;
    std::memcpy(&a, text, sizeof a);
    std::memcpy(&b, text + sizeof a, sizeof b);
    const Block marks = (a | (a - 1)) | (b | (b - 1));
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, &marks, sizeof low);
    std::memcpy(&high, reinterpret_cast<const unsigned char*>(&marks) + sizeof low, sizeof high);
    return ((low | high) & HighBits) == 0;
}

// How many bytes from text, at most size, are 01..7F, counted 32, 16 and
// then 8 at a time; the caller goes on byte by byte from there.
std::size_t AsciiRun(const unsigned char* text, std::size_t size)
{
    std::size_t i = 0;
    while (size - i >= 32 && AllAscii32(text + i))
        i += 32;
    while (size - i >= 16 && AllAscii(Load(text + i), Load(text + i + 8)))
        i += 16;
    if (size - i >= 8 && AllAscii(Load(text + i)))
        i += 8;
    return i;
}

// One walk for both jobs: units is null while scanning.
TextScan Walk(const char* chars, std::size_t size, jchar* units)
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(chars);
    TextScan scan = {TextForm::ModifiedUtf8, 0, true};
    const TextScan fault = {TextForm::NotText, 0, true};
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            if (lead == 0)
                break;
            const std::size_t run = AsciiRun(text + i, size - i);
            const std::size_t ascii = run != 0 ? run : 1;
            if (units != nullptr)
                for (std::size_t k = 0; k < ascii; ++k)
                    units[scan.utf16Length + k] = text[i + k];
            scan.utf16Length += ascii;
            i += ascii;
            continue;
        }
        std::uint32_t value;
        std::size_t length;
        if (lead < 0xC0) {
            return fault; // a continuation byte where a character begins
        } else if (lead < 0xE0) {
            // Of the overlong 2-byte forms only C0 80, U+0000, is modified UTF-8.
            if (size - i < 2 || !IsContinuation(text[i + 1]) || lead == 0xC1 || (lead == 0xC0 && text[i + 1] != 0x80))
                return fault;
            value = (lead & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
            length = 2;
        } else if (lead < 0xF0) {
            if (size - i < 3 || !IsContinuation(text[i + 1]) || !IsContinuation(text[i + 2])
                || (lead == 0xE0 && text[i + 1] < 0xA0))
                return fault;
            value = (lead & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (lead <= 0xF4) {
            // Neither overlong (F0 below 90) nor past U+10FFFF (F4 above 8F).
            if (size - i < 4 || !IsContinuation(text[i + 1]) || !IsContinuation(text[i + 2])
                || !IsContinuation(text[i + 3]) || (lead == 0xF0 && text[i + 1] < 0x90)
                || (lead == 0xF4 && text[i + 1] > 0x8F))
                return fault;
            value = (lead & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6
                | (text[i + 3] & 0x3Fu);
            length = 4;
        } else {
            return fault; // F5..FF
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
