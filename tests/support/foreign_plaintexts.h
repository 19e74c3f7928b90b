// Plaintexts as another program may seal them, and what unprotect must make
// of each: the string, in the modified UTF-8 form a JVM writes it in, or
// null. Plain C++, so that every host runs this one table: the fake service,
// the Linux sealing layer, crypt32 under Wine, and a real JVM.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ForeignPlaintext {
    std::string what;
    std::string sealed; // the bytes sealed, exactly
    bool opens; // false: unprotect gives null
    std::string string; // when it opens
};

// The scan goes through ASCII 16 bytes at a time. Behind a block of
// ASCII, a second one with its first zero byte at each place, then more
// ASCII, a 4-byte form or an invalid byte: the text ends at the zero byte
// whatever follows it.
inline std::vector<ForeignPlaintext> ZeroByteInAsciiBlockRows()
{
    const std::string block = "ABCDEFGHIJKLMNOP";
    const struct {
        const char* what;
        std::string bytes;
    } thens[] = {
        {"ASCII", "abcdefghijklmnopq"},
        {"a 4-byte form", "\xF0\x9F\x98\x80"},
        {"an invalid byte", "\xFF"},
    };
    std::vector<ForeignPlaintext> rows;
    for (std::size_t zero = 0; zero < block.size(); ++zero) {
        for (const auto& then : thens) {
            std::string sealed = block + block + then.bytes;
            sealed[block.size() + zero] = '\0';
            rows.push_back({"zero byte at " + std::to_string(zero) + " of a block of ASCII, then " + then.what,
                            sealed, true, sealed.substr(0, block.size() + zero)});
        }
    }
    return rows;
}

inline const std::vector<ForeignPlaintext>& ForeignPlaintexts()
{
    using namespace std::string_literals;
    static const std::vector<ForeignPlaintext> typed = {
        // Modified UTF-8, the form protect seals: handed to NewStringUTF.
        {"ASCII, longer than a word", "plain ASCII text", true, "plain ASCII text"},
        {"no bytes at all", "", true, ""},
        {"no zero byte at the end", "whole", true, "whole"},
        {"what follows the first zero byte is not read", "ok\0\xFF\x80"s, true, "ok"},
        {"U+0000 as C0 80", "a\xC0\x80z", true, "a\xC0\x80z"},
        {"Latin-1 and beyond: U+00E9, U+0100, U+4E2D", "caf\xC3\xA9 \xC4\x80 \xE4\xB8\xAD", true,
         "caf\xC3\xA9 \xC4\x80 \xE4\xB8\xAD"},
        {"U+1F600 as surrogates encoded separately", "\xED\xA0\xBD\xED\xB8\x80", true, "\xED\xA0\xBD\xED\xB8\x80"},
        {"a lone surrogate", "x\xED\xB0\x80y", true, "x\xED\xB0\x80y"},
        {"U+FFFF", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
        {"non-ASCII after a word of ASCII", "abcdefgh\xC3\xA9" "abcdefg\xE4\xB8\xAD", true,
         "abcdefgh\xC3\xA9" "abcdefg\xE4\xB8\xAD"},
        // Standard UTF-8's 4-byte forms: the same characters, as surrogate pairs.
        {"U+1F600 in four bytes", "\xF0\x9F\x98\x80", true, "\xED\xA0\xBD\xED\xB8\x80"},
        {"U+10000, the first 4-byte form", "\xF0\x90\x80\x80", true, "\xED\xA0\x80\xED\xB0\x80"},
        {"U+10FFFF, the last", "\xF4\x8F\xBF\xBF", true, "\xED\xAF\xBF\xED\xBF\xBF"},
        {"a 4-byte form after two words of ASCII", "abcdefghijklmnop\xF0\x9F\x98\x80", true,
         "abcdefghijklmnop\xED\xA0\xBD\xED\xB8\x80"},
        {"4-byte forms among the others", "a\xF0\x9F\x98\x80\xC0\x80\xC3\xA9 12345678\xF0\x9F\x94\x91", true,
         "a\xED\xA0\xBD\xED\xB8\x80\xC0\x80\xC3\xA9 12345678\xED\xA0\xBD\xED\xB4\x91"},
        // Truncated sequences.
        {"2-byte form cut at the end", "ab\xC3", false, ""},
        {"3-byte form cut at the end", "\xE4\xB8", false, ""},
        {"4-byte form cut at the end", "\xF0\x9F\x98", false, ""},
        {"cut by the zero byte", "\xC3\0more"s, false, ""},
        {"cut by ASCII", "\xE4" "AB", false, ""},
        // Stray continuation bytes.
        {"continuation byte first", "\x80", false, ""},
        {"continuation byte after ASCII", "a\xBF", false, ""},
        {"continuation byte after a whole form", "\xC3\xA9\xA9", false, ""},
        {"continuation byte after a word of ASCII", "abcdefgh\x80", false, ""},
        {"continuation byte after two words of ASCII and one more", "abcdefghijklmnopq\x80", false, ""},
        // Overlong forms other than C0 80.
        {"C0 AF, '/' in two bytes", "\xC0\xAF", false, ""},
        {"C1 BF, U+007F in two bytes", "\xC1\xBF", false, ""},
        {"E0 80 80, U+0000 in three bytes", "\xE0\x80\x80", false, ""},
        {"E0 9F BF, U+07FF in three bytes", "\xE0\x9F\xBF", false, ""},
        {"F0 8F BF BF, U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false, ""},
        // Past U+10FFFF, and bytes that no form begins with.
        {"F4 90 80 80, past U+10FFFF", "\xF4\x90\x80\x80", false, ""},
        {"F5 80 80 80", "\xF5\x80\x80\x80", false, ""},
        {"5-byte form", "\xF8\x88\x80\x80\x80", false, ""},
        {"41 FF FF 42", "A\xFF\xFF" "B", false, ""},
        {"FE", "\xFE", false, ""},
        {"FF after a word of ASCII", "abcdefg\xFF", false, ""},
    };
    static const std::vector<ForeignPlaintext> rows = [] {
        std::vector<ForeignPlaintext> all = typed;
        for (const ForeignPlaintext& row : ZeroByteInAsciiBlockRows())
            all.push_back(row);
        return all;
    }();
    return rows;
}
