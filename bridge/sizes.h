// DATA_BLOB and the codec count bytes in 32 bits; sizes are checked in 64 bits
// so that the test means the same in the 32- and 64-bit builds.
#pragma once

#include <cstdint>

constexpr bool FitsInDword(std::uint64_t size)
{
    return size <= 0xFFFFFFFFu;
}
