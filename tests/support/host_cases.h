// The cases that every DLL host runs against the real DLL and crypt32 under
// Wine: the C++ host of the x86 trees (tests/windows) and the C host of the
// arm64 tree (tests/windows-arm64), for which the build writes these rows
// out as C. Plain C++, no test framework.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A text to protect and unprotect again, in modified UTF-8 as
// GetStringUTFChars hands it out.
struct HostText {
    const char* what;
    std::string utf;
};

inline const std::vector<HostText>& RoundTripTexts()
{
    static const std::vector<HostText> texts = [] {
        std::string hundredKilobytes;
        while (hundredKilobytes.size() < 100 * 1024)
            hundredKilobytes += "0123456789 abcdefghij \xC3\xA9\xE4\xB8\xAD ";
        return std::vector<HostText>{
            {"empty", ""},
            {"ASCII", "Password1!"},
            {"non-ASCII: U+00E9 and U+4E2D", "caf\xC3\xA9 \xE4\xB8\xAD"},
            {"U+0000 inside, as C0 80", "a\xC0\x80z"},
            {"U+1F600 as a surrogate pair, three bytes each half", "\xED\xA0\xBD\xED\xB8\x80"},
            {"100 KB", hundredKilobytes},
        };
    }();
    return texts;
}

// Text that is no intact blob, which unprotect must give null for: a fixed
// text, or one made from a good protected text.
enum class Damage {
    None, // the row's text as it stands
    LastGroupCut, // truncated by one group
    CutInHalf, // the first half, in whole groups
    OneCharacterChanged, // inside the blob's signature, clear of the last group's padding bits
    WrappedAt76, // CR LF after every 76 characters
};

struct DamagedText {
    const char* what;
    Damage damage;
    const char* text; // for Damage::None
};

inline constexpr DamagedText DamagedTexts[] = {
    {"empty", Damage::None, ""},
    {"no Base64 at all", Damage::None, "this is not protected text"},
    {"Base64 of no blob", Damage::None, "aGVsbG8gd29ybGQ="},
    {"truncated by one group", Damage::LastGroupCut, nullptr},
    {"cut in half", Damage::CutInHalf, nullptr},
    {"one character changed", Damage::OneCharacterChanged, nullptr},
    {"wrapped at 76 characters", Damage::WrappedAt76, nullptr},
};

inline std::string Damaged(const DamagedText& row, const std::string& good)
{
    switch (row.damage) {
    case Damage::None:
        return row.text;
    case Damage::LastGroupCut:
        return good.substr(0, good.size() - 4);
    case Damage::CutInHalf:
        return good.substr(0, good.size() / 8 * 4);
    case Damage::OneCharacterChanged: {
        std::string changed = good;
        char& victim = changed[changed.size() - 12];
        victim = victim == 'A' ? 'B' : 'A';
        return changed;
    }
    case Damage::WrappedAt76: {
        std::string wrapped;
        for (std::size_t at = 0; at < good.size(); at += 76)
            wrapped += good.substr(at, 76) + "\r\n";
        return wrapped;
    }
    }
    return {};
}

// Texts whose protected text opens with CryptUnprotectData as the string
// and its zero byte.
inline const std::vector<HostText>& TextsCrypt32Opens()
{
    static const std::vector<HostText> texts = {
        {"ASCII", "Password1!"},
        {"U+0000 inside, as C0 80", "a\xC0\x80z"},
    };
    return texts;
}

// Bytes that CryptProtectData seals, and the text the DLL opens them as.
struct SealedByCrypt32 {
    const char* what;
    std::string sealed;
    std::string text;
};

inline const std::vector<SealedByCrypt32>& SealedByCrypt32Rows()
{
    static const std::vector<SealedByCrypt32> rows = {
        {"with a trailing zero byte", std::string("from crypt32", 13), "from crypt32"},
        {"without one", "from crypt32", "from crypt32"},
        {"non-ASCII, without one", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a zero byte inside: the text before it", std::string("before\0after", 12), "before"},
    };
    return rows;
}
