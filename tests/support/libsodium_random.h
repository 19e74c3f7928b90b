// Random bytes for the tests that hold the sealing layer's cryptography to
// libsodium's, drawn by libsodium itself. None are drawn for no bytes:
// randombytes_buf wants a pointer to write to.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> LibsodiumRandom(std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    if (!out.empty())
        randombytes_buf(out.data(), out.size());
    return out;
}
