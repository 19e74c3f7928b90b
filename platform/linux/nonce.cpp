#include "platform/linux/nonce.h"

#include "platform/linux/fork_wiped.h"

#include <sodium.h>

#include <cstring>

namespace {

constexpr unsigned RandomPartBytes = sizeof ThreadSealState::nonceRandom;
static_assert(RandomPartBytes + sizeof ThreadSealState::nonceCount == SealNonceBytes);

} // namespace

void NextSealNonce(std::uint8_t nonce[SealNonceBytes])
{
    // Without a page that children find wiped, a child could repeat its
    // parent's nonces: every nonce is then drawn whole.
    ThreadSealState* state = CurrentThreadSealState();
    if (state == nullptr) {
        randombytes_buf(nonce, SealNonceBytes);
        return;
    }
    if (state->nonceDrawn == 0 || state->nonceCount == UINT64_MAX) {
        randombytes_buf(state->nonceRandom, RandomPartBytes);
        state->nonceCount = 0;
        state->nonceDrawn = 1;
    }
    std::memcpy(nonce, state->nonceRandom, RandomPartBytes);
    const std::uint64_t count = state->nonceCount++;
    for (unsigned i = 0; i < SealNonceBytes - RandomPartBytes; ++i)
        nonce[RandomPartBytes + i] = static_cast<std::uint8_t>(count >> (8 * i));
}
