// The layer's own declarations of the TPM stack (tpm_binding.h) against
// the stack's headers, where they are installed: the same constants, and
// storage at least as large as each structure it stands for.
#include "platform/linux/tpm_binding.h"

#include <gtest/gtest.h>

#include <cstddef>

#if __has_include(<tss2/tss2_esys.h>)
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>

static_assert(Tss2Success == TSS2_RC_SUCCESS);
static_assert(EsysTrNone == ESYS_TR_NONE && EsysTrPassword == ESYS_TR_PASSWORD && EsysTrOwner == ESYS_TR_RH_OWNER);
static_assert(TpmSessionHmac == TPM2_SE_HMAC && TpmSessionContinue == TPMA_SESSION_CONTINUESESSION
              && TpmSessionDecrypt == TPMA_SESSION_DECRYPT && TpmSessionEncrypt == TPMA_SESSION_ENCRYPT);
static_assert(TpmAlgAes == TPM2_ALG_AES && TpmAlgSha256 == TPM2_ALG_SHA256 && TpmAlgNull == TPM2_ALG_NULL
              && TpmAlgCfb == TPM2_ALG_CFB);
static_assert(Tss2TpmLayer == TSS2_TPM_RC_LAYER && Tss2TctiLayer == TSS2_TCTI_RC_LAYER
              && Tss2ResourceManagerLayer == TSS2_RESMGR_RC_LAYER && Tss2TryAgain == TSS2_BASE_RC_TRY_AGAIN);
static_assert(sizeof(TpmSymmetric) == sizeof(TPMT_SYM_DEF) && offsetof(TpmSymmetric, mode) == offsetof(TPMT_SYM_DEF, mode));
static_assert(sizeof(TpmSensitiveData) == sizeof(TPM2B_SENSITIVE_DATA)
              && offsetof(TpmSensitiveData, buffer) == offsetof(TPM2B_SENSITIVE_DATA, buffer));
static_assert(sizeof(TpmOpaque) >= sizeof(TPM2B_PUBLIC) && sizeof(TpmOpaque) >= sizeof(TPM2B_PRIVATE)
              && sizeof(TpmOpaque) >= sizeof(TPM2B_SENSITIVE_CREATE) && sizeof(TpmOpaque) >= sizeof(TPM2B_DATA)
              && sizeof(TpmOpaque) >= sizeof(TPML_PCR_SELECTION));
static_assert(alignof(TpmOpaque) >= alignof(TPM2B_PUBLIC) && alignof(TpmOpaque) >= alignof(TPML_PCR_SELECTION));
constexpr bool HeadersChecked = true;
#else
constexpr bool HeadersChecked = false;
#endif

TEST(TpmBindingTest, DeclarationsMatchTheStacksHeaders)
{
    if (!HeadersChecked)
        GTEST_SKIP() << "the TPM stack's headers are not installed (libtss2-dev)";
    SUCCEED();
}
