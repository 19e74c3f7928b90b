// The row-wise ChaCha20 blocks (platform/linux/chacha_rows.h)
// on every path this processor runs, and Poly1305 in one call
// (platform/linux/poly1305.h), against libsodium's on any key, nonce, block
// counter, count of blocks and input: the same bytes, and nothing written
// past what was asked.
#include "fuzz/aead_fuzzing.h"
#include "platform/linux/chacha_rows.h"
#include "platform/linux/poly1305.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_chacha_rows: %s\n", why);
    std::abort();
}

void CheckPath(ChaChaRowPath path, const Bytes& key, const Bytes& nonce, std::uint32_t counter, std::size_t blocks)
{
    Bytes expected(blocks * 64 + 64, Untouched);
    std::memset(expected.data(), 0, blocks * 64);
    crypto_stream_chacha20_ietf_xor_ic(expected.data(), expected.data(), blocks * 64, nonce.data(), counter,
                                       key.data());
    Bytes ours(blocks * 64 + 64, Untouched);
    ChaCha20RowBlocks(path, ours.data(), blocks, nonce.data(), counter, key.data());
    if (ours != expected)
        Fail("the row-wise blocks differ from libsodium's stream");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto blocks = input.ConsumeIntegralInRange<std::size_t>(1, ChaChaRowMostBlocks);
    // libsodium's stream refuses a counter that would pass 2^32 blocks.
    const auto counter = input.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFFFFFFu - ChaChaRowMostBlocks);
    const Bytes key = Padded(input.ConsumeBytes<std::uint8_t>(32), 32);
    const Bytes nonce = Padded(input.ConsumeBytes<std::uint8_t>(16), 16);
    const Bytes message = input.ConsumeRemainingBytes<std::uint8_t>();

    for (ChaChaRowPath path : ChaChaRowPaths)
        if (ChaChaRowPathRuns(path))
            CheckPath(path, key, nonce, counter, blocks);

    std::uint8_t tag[Poly1305TagBytes];
    std::uint8_t expected[crypto_onetimeauth_poly1305_BYTES];
    Poly1305(tag, message.data(), message.size(), key.data());
    crypto_onetimeauth_poly1305(expected, message.data(), message.size(), key.data());
    if (std::memcmp(tag, expected, sizeof tag) != 0)
        Fail("Poly1305 differs from libsodium's");
    return 0;
}
