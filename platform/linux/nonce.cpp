#include "platform/linux/nonce.h"

#include "platform/linux/fork_wiped.h"
#include "platform/linux/random_bytes.h"

#include <cstring>

namespace {

constexpr unsigned RandomPartBytes = sizeof ThreadSealState::nonceRandom;
static_assert(RandomPartBytes + sizeof ThreadSealState::nonceCount == SealNonceBytes);

} // namespace

bool NextSealNonce(std::uint8_t nonce[SealNonceBytes])
{
    // Without a page that children find wiped, a child could repeat its
    // parent's nonces: every nonce is then drawn whole.
    ThreadSealState* state = CurrentThreadSealState();
    if (state == nullptr)
        return DrawRandomBytes(nonce, SealNonceBytes);
    if (state->nonceDrawn == 0 || state->nonceCount == UINT64_MAX) {
        state->nonceDrawn = 0;
        if (!DrawRandomBytes(state->nonceRandom, RandomPartBytes))
            return false;
        state->nonceCount = 0;
        state->nonceDrawn = 1;
    }
    std::memcpy(nonce, state->nonceRandom, RandomPartBytes);
    const std::uint64_t count = state->nonceCount++;
    for (unsigned i = 0; i < SealNonceBytes - RandomPartBytes; ++i)
        nonce[RandomPartBytes + i] = static_cast<std::uint8_t>(count >> (8 * i));
    return true;
}
