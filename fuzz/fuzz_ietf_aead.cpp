// ChaCha20-Poly1305-IETF with the keystream drawn in larger calls
// (platform/linux/ietf_aead.h) against libsodium's own AEAD, on any key,
// nonce, associated data and message: the same sealed bytes, the message
// back from them, and, after one bit of the key, nonce, associated data,
// ciphertext or tag is flipped or the sealed bytes are cut short, the same
// answer and the same bytes in the message buffer as libsodium gives.
#include "fuzz/aead_fuzzing.h"
#include "platform/linux/ietf_aead.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_ietf_aead: %s\n", why);
    std::abort();
}

// One call's inputs, as the fuzzer gave them or damaged after.
struct Call {
    Bytes key;
    Bytes nonce;
    Bytes ad;
    Bytes sealed;
};

std::size_t MessageBytes(std::size_t sealedBytes)
{
    return sealedBytes >= IetfAeadTagBytes ? sealedBytes - IetfAeadTagBytes : 0;
}

Bytes SealOurs(const Call& call, const Bytes& message)
{
    const ExactCall exact(call.key, call.nonce, call.ad, message, message.size() + IetfAeadTagBytes);
    IetfAeadEncrypt(exact.out.get(), exact.in.get(), message.size(), exact.ad.get(), call.ad.size(), exact.nonce.get(),
                    exact.key.get());
    return exact.Output();
}

Bytes SealLibsodium(const Call& call, const Bytes& message)
{
    Bytes sealed(message.size() + IetfAeadTagBytes);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, message.data(), message.size(), call.ad.data(),
                                              call.ad.size(), nullptr, call.nonce.data(), call.key.data());
    return sealed;
}

Opened OpenOurs(const Call& call)
{
    const ExactCall exact(call.key, call.nonce, call.ad, call.sealed, MessageBytes(call.sealed.size()));
    const bool ok = IetfAeadDecrypt(exact.out.get(), exact.in.get(), call.sealed.size(), exact.ad.get(),
                                    call.ad.size(), exact.nonce.get(), exact.key.get());
    return {ok, exact.Output()};
}

Opened OpenLibsodium(const Call& call)
{
    // A byte more, so that an empty message still has a pointer to give.
    Opened out{false, Bytes(MessageBytes(call.sealed.size()) + 1, Untouched)};
    out.ok = crypto_aead_chacha20poly1305_ietf_decrypt(out.plain.data(), nullptr, nullptr, call.sealed.data(),
                                                       call.sealed.size(), call.ad.data(), call.ad.size(),
                                                       call.nonce.data(), call.key.data())
        == 0;
    out.plain.pop_back();
    return out;
}

// The sealed bytes cut short, to fewer than they are; or one bit flipped in
// the key, the nonce, the associated data or the sealed bytes, counted
// through them in that order, or none when where falls past their end.
void Damage(Call& call, bool cut, std::uint64_t where)
{
    if (cut) {
        call.sealed.resize(static_cast<std::size_t>(where % call.sealed.size()));
        return;
    }
    const std::uint64_t bits = BitsIn({&call.key, &call.nonce, &call.ad, &call.sealed});
    FlipBit({&call.key, &call.nonce, &call.ad, &call.sealed}, where % (bits + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool cut = input.ConsumeBool();
    const auto where = input.ConsumeIntegral<std::uint64_t>();
    Call call;
    call.key = Padded(input.ConsumeBytes<std::uint8_t>(IetfAeadKeyBytes), IetfAeadKeyBytes);
    call.nonce = Padded(input.ConsumeBytes<std::uint8_t>(IetfAeadNonceBytes), IetfAeadNonceBytes);
    call.ad = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes()));
    const Bytes message = input.ConsumeRemainingBytes<std::uint8_t>();

    call.sealed = SealOurs(call, message);
    if (call.sealed != SealLibsodium(call, message))
        Fail("the sealed bytes differ from libsodium's");
    const Opened intact = OpenOurs(call);
    if (!intact.ok || intact.plain != message)
        Fail("what was sealed did not open to the message");

    Damage(call, cut, where);
    const Opened ours = OpenOurs(call);
    const Opened libsodium = OpenLibsodium(call);
    if (ours.ok != libsodium.ok)
        Fail(ours.ok ? "opened what libsodium refuses" : "refused what libsodium opens");
    if (ours.plain != libsodium.plain)
        Fail("the message buffer differs from libsodium's");
    return 0;
}
