// 64-bit little-endian numbers in bytes, as Poly1305 and its lengths have
// them: one load or store where the machine is little-endian.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint64_t LoadLe64(const std::uint8_t* bytes)
{
    std::uint64_t value;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&value, bytes, sizeof value);
#else
    value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
#endif
    return value;
}

inline void StoreLe64(std::uint8_t* out, std::uint64_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &value, sizeof value);
#else
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
#endif
}
