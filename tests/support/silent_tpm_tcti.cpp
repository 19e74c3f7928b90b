// A TPM that takes every command and never answers: a TCTI module for
// tpm2-tss's loader (named by its path in ORNWICK_TPM_TCTI) whose receive
// waits out the time it is given and says "try again", as a hung chip
// behind a TCTI that honours timeouts does.
#include <tss2/tss2_tcti.h>

#include <cstdint>
#include <cstring>

#include <time.h>

namespace {

constexpr std::uint64_t Magic = 0x4f524e5753494c4eull; // "ORNWSILN"

TSS2_RC Transmit(TSS2_TCTI_CONTEXT*, size_t, const uint8_t*)
{
    return TSS2_RC_SUCCESS;
}

TSS2_RC Receive(TSS2_TCTI_CONTEXT*, size_t*, uint8_t*, int32_t timeout)
{
    const long millis = timeout >= 0 && timeout < 1000 ? timeout : 1000;
    const timespec pause{0, millis * 1000000};
    nanosleep(&pause, nullptr);
    return TSS2_TCTI_RC_TRY_AGAIN;
}

void Finalize(TSS2_TCTI_CONTEXT*) {}

TSS2_RC NotImplemented(TSS2_TCTI_CONTEXT*)
{
    return TSS2_TCTI_RC_NOT_IMPLEMENTED;
}

TSS2_RC NoPollHandles(TSS2_TCTI_CONTEXT*, TSS2_TCTI_POLL_HANDLE*, size_t*)
{
    return TSS2_TCTI_RC_NOT_IMPLEMENTED;
}

TSS2_RC NoLocality(TSS2_TCTI_CONTEXT*, uint8_t)
{
    return TSS2_TCTI_RC_NOT_IMPLEMENTED;
}

TSS2_RC NotSticky(TSS2_TCTI_CONTEXT*, TPM2_HANDLE*, uint8_t)
{
    return TSS2_TCTI_RC_NOT_IMPLEMENTED;
}

TSS2_RC Init(TSS2_TCTI_CONTEXT* context, size_t* size, const char*)
{
    if (context == nullptr) {
        *size = sizeof(TSS2_TCTI_CONTEXT_COMMON_V2);
        return TSS2_RC_SUCCESS;
    }
    TSS2_TCTI_CONTEXT_COMMON_V2 common{};
    common.v1.magic = Magic;
    common.v1.version = 2;
    common.v1.transmit = Transmit;
    common.v1.receive = Receive;
    common.v1.finalize = Finalize;
    common.v1.cancel = NotImplemented;
    common.v1.getPollHandles = NoPollHandles;
    common.v1.setLocality = NoLocality;
    common.makeSticky = NotSticky;
    std::memcpy(context, &common, sizeof common);
    return TSS2_RC_SUCCESS;
}

const TSS2_TCTI_INFO Info = {2, "ornwick-silent", "a TPM that never answers", "", Init};

} // namespace

extern "C" __attribute__((visibility("default"))) const TSS2_TCTI_INFO* Tss2_Tcti_Info()
{
    return &Info;
}
