#include "platform/linux/poly1305.h"

#include "platform/linux/little_endian.h"

#include <cstring>

namespace {

// Products of two limbs; __extension__ because ISO C++ has no 128-bit type.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t Low44 = (std::uint64_t{1} << 44) - 1;
constexpr std::uint64_t Low42 = (std::uint64_t{1} << 42) - 1;
constexpr std::size_t BlockBytes = 16;

// A number below 2^130 (or a little above, between steps) in three limbs.
struct Limbs {
    std::uint64_t l0, l1, l2;
};

// 128 little-endian bits in limbs of 44, 44 and 40 bits.
Limbs Split(const std::uint8_t bytes[16])
{
    const std::uint64_t t0 = LoadLe64(bytes);
    const std::uint64_t t1 = LoadLe64(bytes + 8);
    return {t0 & Low44, ((t0 >> 44) | (t1 << 20)) & Low44, t1 >> 24};
}

struct State {
    Limbs r; // the clamped multiplier
    std::uint64_t s1, s2; // r's upper limbs times 5 * 4: what 2^130 folds to, aligned
    Limbs h; // the sum so far
};

// Adds each block of bytes (a multiple of 16) with the bit above it, top,
// then multiplies by r modulo 2^130 - 5, partly reduced.
void Blocks(State& st, const std::uint8_t* in, std::size_t bytes, std::uint64_t top)
{
    const Limbs r = st.r;
    Limbs h = st.h;
    for (; bytes >= BlockBytes; in += BlockBytes, bytes -= BlockBytes) {
        const Limbs m = Split(in);
        h.l0 += m.l0;
        h.l1 += m.l1;
        h.l2 += m.l2 | top;
        const Wide d0 = Wide{h.l0} * r.l0 + Wide{h.l1} * st.s2 + Wide{h.l2} * st.s1;
        Wide d1 = Wide{h.l0} * r.l1 + Wide{h.l1} * r.l0 + Wide{h.l2} * st.s2;
        Wide d2 = Wide{h.l0} * r.l2 + Wide{h.l1} * r.l1 + Wide{h.l2} * r.l0;
        std::uint64_t carry = static_cast<std::uint64_t>(d0 >> 44);
        h.l0 = static_cast<std::uint64_t>(d0) & Low44;
        d1 += carry;
        carry = static_cast<std::uint64_t>(d1 >> 44);
        h.l1 = static_cast<std::uint64_t>(d1) & Low44;
        d2 += carry;
        carry = static_cast<std::uint64_t>(d2 >> 42);
        h.l2 = static_cast<std::uint64_t>(d2) & Low42;
        h.l0 += carry * 5;
        carry = h.l0 >> 44;
        h.l0 &= Low44;
        h.l1 += carry;
    }
    st.h = h;
}

// One pass of carries through the limbs, 2^130 folded back in as 5.
void Carry(Limbs& h)
{
    std::uint64_t carry = h.l1 >> 44;
    h.l1 &= Low44;
    h.l2 += carry;
    carry = h.l2 >> 42;
    h.l2 &= Low42;
    h.l0 += carry * 5;
    carry = h.l0 >> 44;
    h.l0 &= Low44;
    h.l1 += carry;
}

} // namespace

void Poly1305(std::uint8_t tag[Poly1305TagBytes], const std::uint8_t* in, std::size_t bytes,
              const std::uint8_t key[Poly1305KeyBytes])
{
    // r clamped as the algorithm has it: the top four bits of its bytes 3,
    // 7, 11 and 15 and the low two of 4, 8 and 12 cleared.
    const std::uint64_t k0 = LoadLe64(key);
    const std::uint64_t k1 = LoadLe64(key + 8);
    State st{};
    st.r = {k0 & 0xffc0fffffffu, ((k0 >> 44) | (k1 << 20)) & 0xfffffc0ffffu, (k1 >> 24) & 0x00ffffffc0fu};
    st.s1 = st.r.l1 * (5 << 2);
    st.s2 = st.r.l2 * (5 << 2);

    const std::size_t whole = bytes / BlockBytes * BlockBytes;
    Blocks(st, in, whole, std::uint64_t{1} << 40);
    if (whole != bytes) {
        // The last part, then a 1 byte, then zeros; no bit above it.
        std::uint8_t last[BlockBytes] = {};
        std::memcpy(last, in + whole, bytes - whole);
        last[bytes - whole] = 1;
        Blocks(st, last, BlockBytes, 0);
    }

    Limbs h = st.h;
    Carry(h);
    Carry(h);
    // h - p, that is h + 5 - 2^130, taken where it doesn't go below zero.
    Limbs g;
    g.l0 = h.l0 + 5;
    std::uint64_t carry = g.l0 >> 44;
    g.l0 &= Low44;
    g.l1 = h.l1 + carry;
    carry = g.l1 >> 44;
    g.l1 &= Low44;
    g.l2 = h.l2 + carry - (std::uint64_t{1} << 42);
    const std::uint64_t takeG = (g.l2 >> 63) - 1; // all ones when h >= p
    h.l0 = (h.l0 & ~takeG) | (g.l0 & takeG);
    h.l1 = (h.l1 & ~takeG) | (g.l1 & takeG);
    h.l2 = (h.l2 & ~takeG) | (g.l2 & takeG);

    // Plus s, modulo 2^128.
    const Limbs s = Split(key + 16);
    h.l0 += s.l0;
    carry = h.l0 >> 44;
    h.l0 &= Low44;
    h.l1 += s.l1 + carry;
    carry = h.l1 >> 44;
    h.l1 &= Low44;
    h.l2 += s.l2 + carry;
    StoreLe64(tag, h.l0 | (h.l1 << 44));
    StoreLe64(tag + 8, (h.l1 >> 20) | (h.l2 << 24));
}
