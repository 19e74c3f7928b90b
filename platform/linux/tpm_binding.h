// The TPM software stack (tpm2-tss: ESAPI, its marshalling and its TCTI
// loader), bound at run time. Debian ships it as shared libraries that need
// libcrypto, which the library must not link; so they are opened with
// dlopen when a TPM-sealed key is first met, and never otherwise.
//
// Only what the layer calls is declared here, from the TCG's TSS 2.0 ESAPI, MU
// and TCTI loader interfaces: the functions, the handles and constants they
// take, and the few structures whose fields are read or written. Every other
// structure is opaque: it is made from its TPM wire bytes by the library's
// own unmarshalling, into storage of at least its size (tpm_binding_test
// holds these against the library's headers).
#pragma once

#include <cstddef>
#include <cstdint>

using Tss2Rc = std::uint32_t;
using EsysTr = std::uint32_t;
struct EsysContext;
struct Tss2TctiContext;

inline constexpr Tss2Rc Tss2Success = 0;
inline constexpr EsysTr EsysTrNone = 0xfff;
inline constexpr EsysTr EsysTrPassword = 0x0ff;
inline constexpr EsysTr EsysTrOwner = 0x101; // the storage hierarchy
inline constexpr std::uint8_t TpmSessionHmac = 0x00;
inline constexpr std::uint8_t TpmSessionContinue = 0x01;
inline constexpr std::uint8_t TpmSessionDecrypt = 0x20; // the command's first parameter travels encrypted
inline constexpr std::uint8_t TpmSessionEncrypt = 0x40; // the response's first parameter travels encrypted
inline constexpr std::uint16_t TpmAlgAes = 0x0006;
inline constexpr std::uint16_t TpmAlgSha256 = 0x000b;
inline constexpr std::uint16_t TpmAlgNull = 0x0010;
inline constexpr std::uint16_t TpmAlgCfb = 0x0043;
// The layer of tpm2-tss that made an error: its top byte.
inline constexpr Tss2Rc Tss2LayerMask = 0xff0000;
inline constexpr Tss2Rc Tss2TpmLayer = 0;
inline constexpr Tss2Rc Tss2ResourceManagerLayer = 0x0b0000; // the kernel's or tpm2-abrmd
inline constexpr Tss2Rc Tss2TctiLayer = 0x0a0000;
// The base of an error of tpm2-tss's own layers: its low 16 bits.
inline constexpr Tss2Rc Tss2BaseMask = 0xffff;
inline constexpr Tss2Rc Tss2TryAgain = 9; // no answer yet, or a command sent again

// TPMT_SYM_DEF: algorithm, key bits, mode.
struct TpmSymmetric {
    std::uint16_t algorithm;
    std::uint16_t keyBits;
    std::uint16_t mode;
};

// TPM2B_SENSITIVE_DATA, as Esys_Unseal hands it out.
struct TpmSensitiveData {
    std::uint16_t size;
    std::uint8_t buffer[256];
};

// Storage for an opaque structure filled by unmarshalling: TPM2B_PUBLIC,
// TPM2B_PRIVATE and TPM2B_SENSITIVE_CREATE each fit.
struct alignas(8) TpmOpaque {
    std::uint8_t bytes[2048];
};

struct Tss2Calls {
    Tss2Rc (*TctiLdrInitialize)(const char* conf, Tss2TctiContext** context);
    void (*TctiLdrFinalize)(Tss2TctiContext** context);
    Tss2Rc (*Initialize)(EsysContext** context, Tss2TctiContext* tcti, void* abiVersion);
    void (*Finalize)(EsysContext** context);
    Tss2Rc (*SetTimeout)(EsysContext* context, std::int32_t milliseconds);
    // Each command in two halves: the sync calls retry an unanswered
    // command for ever, so the layer waits for the second half itself.
    Tss2Rc (*CreatePrimaryAsync)(EsysContext*, EsysTr hierarchy, EsysTr session1, EsysTr session2,
                                 EsysTr session3, const TpmOpaque* sensitive, const TpmOpaque* publicArea,
                                 const TpmOpaque* outsideInfo, const TpmOpaque* creationPcr);
    Tss2Rc (*CreatePrimaryFinish)(EsysContext*, EsysTr* handle, void** outPublic, void** creationData,
                                  void** creationHash, void** creationTicket);
    Tss2Rc (*StartAuthSessionAsync)(EsysContext*, EsysTr tpmKey, EsysTr bind, EsysTr session1, EsysTr session2,
                                    EsysTr session3, const void* nonceCaller, std::uint8_t sessionType,
                                    const TpmSymmetric* symmetric, std::uint16_t authHash);
    Tss2Rc (*StartAuthSessionFinish)(EsysContext*, EsysTr* session);
    Tss2Rc (*SessionSetAttributes)(EsysContext*, EsysTr session, std::uint8_t flags, std::uint8_t mask);
    Tss2Rc (*CreateAsync)(EsysContext*, EsysTr parent, EsysTr session1, EsysTr session2, EsysTr session3,
                          const TpmOpaque* sensitive, const TpmOpaque* publicArea, const TpmOpaque* outsideInfo,
                          const TpmOpaque* creationPcr);
    Tss2Rc (*CreateFinish)(EsysContext*, void** outPrivate, void** outPublic, void** creationData,
                           void** creationHash, void** creationTicket);
    Tss2Rc (*LoadAsync)(EsysContext*, EsysTr parent, EsysTr session1, EsysTr session2, EsysTr session3,
                        const TpmOpaque* privateArea, const TpmOpaque* publicArea);
    Tss2Rc (*LoadFinish)(EsysContext*, EsysTr* handle);
    Tss2Rc (*UnsealAsync)(EsysContext*, EsysTr item, EsysTr session1, EsysTr session2, EsysTr session3);
    Tss2Rc (*UnsealFinish)(EsysContext*, TpmSensitiveData** data);
    Tss2Rc (*FlushContextAsync)(EsysContext*, EsysTr handle);
    Tss2Rc (*FlushContextFinish)(EsysContext*);
    void (*Free)(void* pointer);
    Tss2Rc (*PublicUnmarshal)(const std::uint8_t* buffer, std::size_t size, std::size_t* offset, TpmOpaque* to);
    Tss2Rc (*PrivateUnmarshal)(const std::uint8_t* buffer, std::size_t size, std::size_t* offset, TpmOpaque* to);
    Tss2Rc (*SensitiveCreateUnmarshal)(const std::uint8_t* buffer, std::size_t size, std::size_t* offset,
                                       TpmOpaque* to);
    Tss2Rc (*PublicMarshal)(const void* from, std::uint8_t* buffer, std::size_t size, std::size_t* offset);
    Tss2Rc (*PrivateMarshal)(const void* from, std::uint8_t* buffer, std::size_t size, std::size_t* offset);
};

// The libraries, in the order they are opened; the first one missing is
// what an operator installs (Debian's package names are in the notice).
inline constexpr const char* Tss2Libraries[] = {"libtss2-mu.so.0", "libtss2-tctildr.so.0", "libtss2-esys.so.0"};

// The stack, opened on the first call and kept until ReleaseTss2; null when a library or a function is missing, with what was
// missing in missing (a library's name). From any thread.
const Tss2Calls* BindTss2(const char** missing);

// Whether the TCTI module that the configuration tcti names (its part
// before the colon) can be loaded, which the loader's failure doesn't say;
// its file name in module when it can't.
bool Tss2TctiModulePresent(const char* tcti, char* module, std::size_t size);

// Closes the stack, for the library's unload (unload.h): only when no other
// thread can be in the layer. A call after it opens it afresh.
void ReleaseTss2();
