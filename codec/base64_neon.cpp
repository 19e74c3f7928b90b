// The AArch64 kernels: 48 bytes to 64 characters and back a step. The
// structure loads and stores (vld3/vst4, vld4/vst3) take the groups apart
// and put them together, so each value is a whole lane; table lookups over
// four registers map values and characters directly.
#include "codec/base64_vector.h"

#ifdef ORNWICK_BASE64_NEON
#include "codec/base64_tables.h"

#include <arm_neon.h>

namespace {

// Sixty-four bytes of a table as four registers, the index range of vqtbl4q.
uint8x16x4_t LoadTable(const void* table)
{
    const auto* bytes = static_cast<const std::uint8_t*>(table);
    return {{vld1q_u8(bytes), vld1q_u8(bytes + 16), vld1q_u8(bytes + 32), vld1q_u8(bytes + 48)}};
}

} // namespace

std::uint32_t Base64EncodeBulkNeon(const std::uint8_t* bytes, std::uint32_t count, char* text)
{
    const uint8x16x4_t alphabet = LoadTable(Base64Alphabet);
    const uint8x16_t sixBits = vdupq_n_u8(0x3F);
    std::uint32_t i = 0;
    for (; count - i >= 48; i += 48, text += 64) {
        const uint8x16x3_t in = vld3q_u8(bytes + i);
        const uint8x16_t values[4] = {
            vshrq_n_u8(in.val[0], 2),
            vandq_u8(vorrq_u8(vshlq_n_u8(in.val[0], 4), vshrq_n_u8(in.val[1], 4)), sixBits),
            vandq_u8(vorrq_u8(vshlq_n_u8(in.val[1], 2), vshrq_n_u8(in.val[2], 6)), sixBits),
            vandq_u8(in.val[2], sixBits),
        };
        const uint8x16x4_t chars = {{vqtbl4q_u8(alphabet, values[0]), vqtbl4q_u8(alphabet, values[1]),
                                     vqtbl4q_u8(alphabet, values[2]), vqtbl4q_u8(alphabet, values[3])}};
        vst4q_u8(reinterpret_cast<std::uint8_t*>(text), chars);
    }
    return i;
}

std::uint32_t Base64DecodeBulkNeon(const char* text, std::uint32_t length, std::uint8_t* bytes)
{
    // The decode table's first half; its second half is all 0, as the
    // lookups give for characters from 128 on.
    const uint8x16x4_t low = LoadTable(Base64DecodeTable.data());
    const uint8x16x4_t high = LoadTable(Base64DecodeTable.data() + 64);
    const uint8x16_t pad = vdupq_n_u8(static_cast<std::uint8_t>(Base64Pad));
    const uint8x16_t half = vdupq_n_u8(64);
    std::uint32_t i = 0;
    for (; length - i >= 64; i += 64, bytes += 48) {
        const uint8x16x4_t in = vld4q_u8(reinterpret_cast<const std::uint8_t*>(text + i));
        const uint8x16_t pads = vorrq_u8(vorrq_u8(vceqq_u8(in.val[0], pad), vceqq_u8(in.val[1], pad)),
                                         vorrq_u8(vceqq_u8(in.val[2], pad), vceqq_u8(in.val[3], pad)));
        if (vmaxvq_u8(pads) != 0)
            break;
        // Characters below 64 from the first lookup (which gives 0 for the
        // rest), 64 to 127 from the second (which leaves the rest alone).
        uint8x16_t v[4];
        for (int place = 0; place < 4; ++place)
            v[place] = vqtbx4q_u8(vqtbl4q_u8(low, in.val[place]), high, vsubq_u8(in.val[place], half));
        const uint8x16x3_t out = {{vorrq_u8(vshlq_n_u8(v[0], 2), vshrq_n_u8(v[1], 4)),
                                   vorrq_u8(vshlq_n_u8(v[1], 4), vshrq_n_u8(v[2], 2)),
                                   vorrq_u8(vshlq_n_u8(v[2], 6), v[3])}};
        vst3q_u8(bytes, out);
    }
    return i;
}

#endif
