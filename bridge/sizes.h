// DATA_BLOB and the codec count bytes in 32 bits; sizes are checked in 64 bits
// so that the test means the same in the 32- and 64-bit builds.
#pragma once

#include <cstdint>

constexpr bool FitsInDword(std::uint64_t size)
{
    return size <= 0xFFFFFFFFu;
}

// The longest array a JVM is asked for: the JDK's own soft maximum, 2^31 - 9.
// HotSpot keeps a string's characters in one byte array and refuses one near
// 2^31 elements (2^31 - 3 with the default object layout, less with a larger
// object alignment) with an OutOfMemoryError, however much heap is free; past
// 2^31 characters NewStringUTF's count overflows into NegativeArraySizeException,
// and past 2^32 into a string cut short without a word.
inline constexpr std::uint64_t JavaMaxArrayLength = 0x7FFFFFFFu - 8;

// Whether a JVM can make a string of utf16Length UTF-16 units: one byte a
// unit when every one is Latin-1 (compact strings, the default since Java 9),
// two otherwise. Java 8 keeps every string as chars and holds both alike.
constexpr bool FitsInJavaString(std::uint64_t utf16Length, bool latin1)
{
    return utf16Length <= (latin1 ? JavaMaxArrayLength : JavaMaxArrayLength / 2);
}

// Whether the protected text of count bytes, 4 * ceil(count / 3) ASCII
// characters of Base64, fits in a Java string.
constexpr bool ProtectedTextFitsInJavaString(std::uint64_t count)
{
    return FitsInJavaString(4 * ((count + 2) / 3), true);
}

// The most bytes of blob whose protected text fits in a Java string. The
// command line's limits are read from here and JavaMaxArrayLength by the
// build (cmake/OrnwickLimits.cmake), so each is written as one expression of
// numbers and the constants above it.
inline constexpr std::uint64_t LongestProtectedBlob = JavaMaxArrayLength / 4 * 3;
static_assert(ProtectedTextFitsInJavaString(LongestProtectedBlob)
              && !ProtectedTextFitsInJavaString(LongestProtectedBlob + 1));
