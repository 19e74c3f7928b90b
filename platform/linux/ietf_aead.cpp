#include "platform/linux/ietf_aead.h"

#include "platform/linux/chacha_rows.h"
#include "platform/linux/little_endian.h"
#include "platform/linux/poly1305.h"
#include "platform/linux/wipe.h"

#include <sodium.h>

#include <cstring>

static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == IetfAeadKeyBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == IetfAeadNonceBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == IetfAeadTagBytes);
static_assert(crypto_stream_chacha20_ietf_NONCEBYTES == IetfAeadNonceBytes);
static_assert(crypto_onetimeauth_poly1305_KEYBYTES <= 64);
static_assert(Poly1305KeyBytes == crypto_onetimeauth_poly1305_KEYBYTES);
static_assert(Poly1305TagBytes == IetfAeadTagBytes);

namespace {

constexpr std::uint8_t Zeros[256] = {};
constexpr std::size_t BlockBytes = 64;
// libsodium's SSSE3 and AVX2 ChaCha20 make four or eight blocks at a time
// and what is left one by one, each single block costing about as much as
// four; its portable one makes every block alone.
constexpr std::size_t VectorStep = 256;
// The most keystream drawn at the start: block 0, whose first 32 bytes key
// Poly1305, then the message's from block 1 on.
constexpr std::size_t MostHeadBytes = 512;
// The longest message whose blocks are all drawn at the start row-wise,
// block 0 with them.
constexpr std::size_t RowHeadMostBytes = (ChaChaRowMostBlocks - 1) * BlockBytes;
static_assert(RowHeadMostBytes + BlockBytes <= MostHeadBytes);
// A last part short of a vector step, drawn row-wise.
static_assert(VectorStep <= ChaChaRowMostBlocks * BlockBytes);
// The most that Poly1305 takes in one call, padded parts and lengths; and
// the most that poly1305.h's takes, shorter in time up to there than
// libsodium's, whose set-up pays for its steps of many blocks.
constexpr std::size_t MostLaidOutBytes = 512;
constexpr std::size_t OwnPoly1305MostBytes = 192;

// How the keystream is drawn here: by libsodium's vector or portable
// ChaCha20, and where the processor runs one, a short text's blocks
// row-wise (chacha_rows.h).
struct Keystream {
    bool vector;
    ChaChaRowPath rows;
};

Keystream KeystreamHere()
{
    return {sodium_runtime_has_ssse3() != 0, ChaChaFastestRowPath()};
}

std::size_t BlocksFor(std::size_t bytes)
{
    return (bytes + BlockBytes - 1) / BlockBytes;
}

// Whether the head of a message of messageBytes is drawn row-wise.
bool RowHead(std::size_t messageBytes, Keystream how)
{
    return how.rows != ChaChaRowPath::None && messageBytes <= RowHeadMostBytes;
}

// Keystream drawn at the start for a message of messageBytes: the blocks it
// needs, row-wise when that many are drawn so, else up to the next vector
// step where that is cheaper.
std::size_t HeadBytes(std::size_t messageBytes, Keystream how)
{
    const std::size_t bytes = BlocksFor(BlockBytes + messageBytes) * BlockBytes;
    if (how.vector && !RowHead(messageBytes, how))
        return messageBytes <= VectorStep - BlockBytes ? VectorStep : MostHeadBytes;
    return bytes < MostHeadBytes ? bytes : MostHeadBytes;
}

// Sixteen bytes at a time, then eight: the optimiser leaves a byte loop as
// it is, since out may be in.
void Xor(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* keystream, std::size_t bytes)
{
    typedef std::uint8_t Block __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; bytes - i >= sizeof(Block); i += sizeof(Block)) {
        Block block;
        Block stream;
        std::memcpy(&block, in + i, sizeof block);
        std::memcpy(&stream, keystream + i, sizeof stream);
        block ^= stream;
        std::memcpy(out + i, &block, sizeof block);
    }
    if (bytes - i >= 8) {
        std::uint64_t word;
        std::uint64_t stream;
        std::memcpy(&word, in + i, 8);
        std::memcpy(&stream, keystream + i, 8);
        word ^= stream;
        std::memcpy(out + i, &word, 8);
        i += 8;
    }
    for (; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] ^ keystream[i]);
}

// The message's bytes beyond what the head's keystream covered, from block
// firstBlock on: whole vector steps through libsodium's stream, and a last
// part short of a step from its blocks drawn row-wise, or else from a whole
// step drawn here.
void XorRest(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes, const std::uint8_t* nonce,
             const std::uint8_t* key, std::uint32_t firstBlock, Keystream how)
{
    // A last part of one block costs libsodium one block; a longer one is
    // drawn here as a whole step, or row-wise.
    std::size_t bulk = how.vector ? bytes / VectorStep * VectorStep : bytes;
    if (bytes - bulk <= BlockBytes && how.rows == ChaChaRowPath::None)
        bulk = bytes;
    if (bulk != 0)
        crypto_stream_chacha20_ietf_xor_ic(out, in, bulk, nonce, firstBlock, key);
    const std::size_t tail = bytes - bulk;
    if (tail == 0)
        return;
    alignas(16) std::uint8_t keystream[VectorStep];
    const auto tailBlock = firstBlock + static_cast<std::uint32_t>(bulk / BlockBytes);
    if (how.rows != ChaChaRowPath::None)
        ChaCha20RowBlocks(how.rows, keystream, BlocksFor(tail), nonce, tailBlock, key);
    else
        crypto_stream_chacha20_ietf_xor_ic(keystream, Zeros, VectorStep, nonce, tailBlock, key);
    Xor(out + bulk, in + bulk, keystream, tail);
    WipeBytes(keystream, sizeof keystream);
}

// The padding that brings bytes to a multiple of Poly1305's 16.
std::size_t Padding(std::size_t bytes)
{
    return (16 - bytes % 16) % 16;
}

// Poly1305 of the associated data and the ciphertext, each padded to 16
// bytes, then their two lengths. Short ones are laid out in one buffer and
// authenticated in one call: libsodium's SSE2 Poly1305 pays for each update
// that leaves part of a block, and a short text's parts all do. Neither part
// is secret, so the buffer is not wiped.
void Tag(std::uint8_t tag[IetfAeadTagBytes], const std::uint8_t* polyKey, const std::uint8_t* ad, std::size_t adBytes,
         const std::uint8_t* ciphertext, std::size_t ciphertextBytes)
{
    std::uint8_t lengths[16];
    StoreLe64(lengths, adBytes);
    StoreLe64(lengths + 8, ciphertextBytes);
    const std::size_t adPadded = adBytes + Padding(adBytes);
    const std::size_t ciphertextPadded = ciphertextBytes + Padding(ciphertextBytes);
    alignas(16) std::uint8_t laidOut[MostLaidOutBytes];
    if (adPadded + ciphertextPadded + sizeof lengths <= sizeof laidOut) {
        // Each part's last 16 bytes zeroed, then the part copied over them:
        // its padding is left zero.
        if (adBytes != 0) {
            std::memset(laidOut + adPadded - 16, 0, 16);
            std::memcpy(laidOut, ad, adBytes);
        }
        if (ciphertextBytes != 0) {
            std::memset(laidOut + adPadded + ciphertextPadded - 16, 0, 16);
            std::memcpy(laidOut + adPadded, ciphertext, ciphertextBytes);
        }
        std::memcpy(laidOut + adPadded + ciphertextPadded, lengths, sizeof lengths);
        const std::size_t laidOutBytes = adPadded + ciphertextPadded + sizeof lengths;
        if (laidOutBytes <= OwnPoly1305MostBytes)
            Poly1305(tag, laidOut, laidOutBytes, polyKey);
        else
            crypto_onetimeauth_poly1305(tag, laidOut, laidOutBytes, polyKey);
        return;
    }
    crypto_onetimeauth_poly1305_state state;
    crypto_onetimeauth_poly1305_init(&state, polyKey);
    crypto_onetimeauth_poly1305_update(&state, ad, adBytes);
    crypto_onetimeauth_poly1305_update(&state, Zeros, Padding(adBytes));
    crypto_onetimeauth_poly1305_update(&state, ciphertext, ciphertextBytes);
    crypto_onetimeauth_poly1305_update(&state, Zeros, Padding(ciphertextBytes));
    crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&state, tag);
    WipeBytes(&state, sizeof state);
}

// Draws the head's keystream: the Poly1305 key, and the keystream of the
// first head - BlockBytes bytes of the message. Returns the head's size.
std::size_t DrawHead(std::uint8_t head[MostHeadBytes], std::size_t messageBytes, const std::uint8_t* nonce,
                     const std::uint8_t* key, Keystream how)
{
    const std::size_t headBytes = HeadBytes(messageBytes, how);
    if (RowHead(messageBytes, how))
        ChaCha20RowBlocks(how.rows, head, headBytes / BlockBytes, nonce, 0, key);
    else
        crypto_stream_chacha20_ietf(head, headBytes, nonce, key);
    return headBytes;
}

// headBytes is never more than the head holds; said again here, where the
// compiler can't follow it.
void WipeHead(std::uint8_t head[MostHeadBytes], std::size_t headBytes)
{
    WipeBytes(head, headBytes < MostHeadBytes ? headBytes : MostHeadBytes);
}

// Keystream for every byte of the message, head first.
void XorMessage(std::uint8_t* out, const std::uint8_t* in, std::size_t messageBytes, const std::uint8_t* head,
                std::size_t headBytes, const std::uint8_t* nonce, const std::uint8_t* key, Keystream how)
{
    const std::size_t covered = messageBytes < headBytes - BlockBytes ? messageBytes : headBytes - BlockBytes;
    Xor(out, in, head + BlockBytes, covered);
    if (covered < messageBytes)
        XorRest(out + covered, in + covered, messageBytes - covered, nonce, key,
                static_cast<std::uint32_t>(headBytes / BlockBytes), how);
}

} // namespace

void IetfAeadEncrypt(std::uint8_t* sealed, const std::uint8_t* message, std::size_t messageBytes,
                     const std::uint8_t* ad, std::size_t adBytes, const std::uint8_t nonce[IetfAeadNonceBytes],
                     const std::uint8_t key[IetfAeadKeyBytes])
{
    const Keystream how = KeystreamHere();
    alignas(16) std::uint8_t head[MostHeadBytes];
    const std::size_t headBytes = DrawHead(head, messageBytes, nonce, key, how);
    XorMessage(sealed, message, messageBytes, head, headBytes, nonce, key, how);
    Tag(sealed + messageBytes, head, ad, adBytes, sealed, messageBytes);
    WipeHead(head, headBytes);
}

bool IetfAeadDecrypt(std::uint8_t* message, const std::uint8_t* sealed, std::size_t sealedBytes,
                     const std::uint8_t* ad, std::size_t adBytes, const std::uint8_t nonce[IetfAeadNonceBytes],
                     const std::uint8_t key[IetfAeadKeyBytes])
{
    if (sealedBytes < IetfAeadTagBytes)
        return false;
    const std::size_t messageBytes = sealedBytes - IetfAeadTagBytes;
    const Keystream how = KeystreamHere();
    alignas(16) std::uint8_t head[MostHeadBytes];
    const std::size_t headBytes = DrawHead(head, messageBytes, nonce, key, how);
    std::uint8_t tag[IetfAeadTagBytes];
    Tag(tag, head, ad, adBytes, sealed, messageBytes);
    // The tag is checked, in constant time, before any plaintext is written.
    const bool matches = crypto_verify_16(tag, sealed + messageBytes) == 0;
    if (matches)
        XorMessage(message, sealed, messageBytes, head, headBytes, nonce, key, how);
    else if (messageBytes != 0)
        std::memset(message, 0, messageBytes);
    WipeHead(head, headBytes);
    WipeBytes(tag, sizeof tag);
    return matches;
}
