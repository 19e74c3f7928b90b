#include "platform/linux/nonce.h"

#include "platform/linux/thread_state.h"
#include "platform/linux/random_bytes.h"

#include <cstring>

namespace {

constexpr unsigned CountBytes = SealNonceBytes - SealNoncePrefixBytes - SealNonceFreshBytes;
static_assert(sizeof ThreadSealState::noncePrefix == SealNoncePrefixBytes);
static_assert(SealsPerNoncePrefix == 1u << (8 * CountBytes), "the count must fit its bytes");

} // namespace

bool NextSealNonce(std::uint8_t nonce[SealNonceBytes])
{
    ThreadSealState* state = CurrentThreadSealState();
    if (state == nullptr)
        return DrawRandomBytes(nonce, SealNonceBytes);
    std::uint8_t* const fresh = nonce + SealNoncePrefixBytes;
    if (state->prefixDrawn == 0 || state->sealsUnderPrefix >= SealsPerNoncePrefix) {
        // The prefix and this seal's fresh bytes lie side by side: one call.
        if (!DrawRandomBytes(nonce, SealNoncePrefixBytes + SealNonceFreshBytes))
            return false;
        std::memcpy(state->noncePrefix, nonce, SealNoncePrefixBytes);
        state->sealsUnderPrefix = 0;
        state->prefixDrawn = 1;
    } else {
        if (!DrawRandomBytes(fresh, SealNonceFreshBytes))
            return false;
        std::memcpy(nonce, state->noncePrefix, SealNoncePrefixBytes);
    }
    const std::uint32_t count = state->sealsUnderPrefix++;
    for (unsigned i = 0; i < CountBytes; ++i)
        fresh[SealNonceFreshBytes + i] = static_cast<std::uint8_t>(count >> (8 * i));
    return true;
}
