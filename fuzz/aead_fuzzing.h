// What the fuzzers of the cipher and of the seal share: inputs padded to
// their size, one bit flipped across several parts, and an open's answer.
#pragma once

#include "tests/support/exact_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// What the fuzzer gave, cut or padded with zeros to size.
inline Bytes Padded(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

inline std::uint64_t BitsIn(std::initializer_list<const Bytes*> parts)
{
    std::uint64_t bits = 0;
    for (const Bytes* part : parts)
        bits += part->size() * 8;
    return bits;
}

// Flips bit where of the parts, counted through them in order; none when
// where falls past their end.
inline void FlipBit(std::initializer_list<Bytes*> parts, std::uint64_t where)
{
    for (Bytes* part : parts) {
        if (where < part->size() * 8) {
            (*part)[static_cast<std::size_t>(where / 8)] ^= static_cast<std::uint8_t>(1u << (where % 8));
            return;
        }
        where -= part->size() * 8;
    }
}

// Whether an open succeeded, and its output buffer, which starts filled
// with Untouched so that a byte it left alone shows.
inline constexpr std::uint8_t Untouched = 0xA5;

// A call's inputs in heap blocks of exactly their size and its output in
// one of outBytes filled with Untouched, so that a read or a write one byte
// past any of them is caught.
struct ExactCall {
    ExactCall(const Bytes& keyBytes, const Bytes& nonceBytes, const Bytes& adBytes, const Bytes& inBytes,
              std::size_t outputBytes)
        : key(ExactBytes(keyBytes)), nonce(ExactBytes(nonceBytes)), ad(ExactBytes(adBytes)), in(ExactBytes(inBytes)),
          out(new std::uint8_t[outputBytes]), outBytes(outputBytes)
    {
        std::memset(out.get(), Untouched, outBytes);
    }

    Bytes Output() const { return Bytes(out.get(), out.get() + outBytes); }

    std::unique_ptr<std::uint8_t[]> key;
    std::unique_ptr<std::uint8_t[]> nonce;
    std::unique_ptr<std::uint8_t[]> ad;
    std::unique_ptr<std::uint8_t[]> in;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t outBytes;
};

struct Opened {
    bool ok;
    Bytes plain;
};
