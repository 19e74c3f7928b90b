#include "platform/linux/tpm_key.h"

#include "platform/linux/tpm_binding.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The templates and the empty sensitive part, in the TPM's wire format
// (big-endian, each TPM2B led by its size), from which the library's own
// unmarshalling makes its structures.

// The storage primary: TPM2B_PUBLIC of an ECC key.
constexpr std::uint8_t PrimaryTemplate[] = {
    0x00, 0x1a,             // size of the TPMT_PUBLIC that follows
    0x00, 0x23,             // type: ECC
    0x00, 0x0b,             // name algorithm: SHA-256
    0x00, 0x03, 0x04, 0x72, // fixedTPM, fixedParent, sensitiveDataOrigin, userWithAuth, noDA, restricted, decrypt
    0x00, 0x00,             // no policy
    0x00, 0x06, 0x00, 0x80, 0x00, 0x43, // symmetric: AES, 128 bits, CFB
    0x00, 0x10,             // scheme: none
    0x00, 0x03,             // curve: NIST P-256
    0x00, 0x10,             // KDF: none
    0x00, 0x00, 0x00, 0x00, // unique: empty x and y
};

// The sealed-data object: TPM2B_PUBLIC of a keyed hash with no scheme, which
// holds the data given it and can only be unsealed, by this TPM, under the
// primary above, with the empty authorisation.
constexpr std::uint8_t SealedTemplate[] = {
    0x00, 0x0e,             // size of the TPMT_PUBLIC
    0x00, 0x08,             // type: keyed hash
    0x00, 0x0b,             // name algorithm: SHA-256
    0x00, 0x00, 0x04, 0x52, // fixedTPM, fixedParent, userWithAuth, noDA
    0x00, 0x00,             // no policy
    0x00, 0x10,             // scheme: none
    0x00, 0x00,             // unique: empty
};

// TPM2B_SENSITIVE_CREATE: no authorisation and, for the primary, no data.
constexpr std::uint8_t EmptySensitive[] = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t SensitiveHeaderBytes = 6; // sizes of the whole, the authorisation and the data

constexpr TpmSymmetric SessionCipher{TpmAlgAes, 128, TpmAlgCfb};

// An empty TPM2B_DATA and an empty TPML_PCR_SELECTION, all zero: no
// outside information and no PCRs for the creation data, which the
// library wants given even so.
const TpmOpaque NothingCreated{};

void Refuse(KeyProblem* problem, KeyRefusal reason, int error = 0)
{
    problem->reason = reason;
    problem->error = error;
}

void SetWhere(KeyProblem* problem, const char* where)
{
    std::snprintf(problem->where, sizeof problem->where, "%s", where);
}

const char* TctiConfiguration()
{
    const char* configured = std::getenv(TpmTctiVariable);
    return configured != nullptr && configured[0] != '\0' ? configured : DefaultTpmTcti;
}

// For the kernel's device, whether it is there and this user may open it:
// asked before the loader tries, whose own lines and error say less. True
// when the loader may try.
bool DeviceUsable(const char* tcti, KeyProblem* problem)
{
    constexpr char Device[] = "device:";
    if (std::strncmp(tcti, Device, sizeof Device - 1) != 0)
        return true;
    const char* device = tcti + sizeof Device - 1;
    if (faccessat(AT_FDCWD, device, R_OK | W_OK, AT_EACCESS) == 0)
        return true;
    SetWhere(problem, device);
    Refuse(problem, errno == ENOENT ? KeyRefusal::TpmMissing : KeyRefusal::TpmDenied, errno);
    return false;
}

void RefuseUnreachable(const char* tcti, KeyProblem* problem)
{
    SetWhere(problem, tcti);
    Refuse(problem, KeyRefusal::TpmUnreachable);
}

// One conversation: the TCTI, the ESAPI context, the primary, a session
// salted to it and the object loaded, each released on every path by
// Close; after a command the TPM left unanswered nothing more is sent.
struct Conversation {
    const Tss2Calls* calls = nullptr;
    Tss2TctiContext* tcti = nullptr;
    EsysContext* context = nullptr;
    EsysTr primary = EsysTrNone;
    EsysTr session = EsysTrNone;
    EsysTr object = EsysTrNone;
    bool stalled = false;
};

std::int64_t MonotonicMillis()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long one wait for an answer may be: the deadline is looked at
// between them.
constexpr std::int32_t AnswerSliceMillis = 200;

// Sends a command (rc: what its first half returned) and waits for its
// answer with finish, until TpmResponseMillis have gone by.
template <typename Finish>
Tss2Rc Await(Conversation* talk, Tss2Rc rc, Finish finish)
{
    if (rc != Tss2Success)
        return rc;
    const std::int64_t deadline = MonotonicMillis() + TpmResponseMillis;
    for (;;) {
        rc = finish();
        if ((rc & Tss2BaseMask) != Tss2TryAgain || rc == Tss2Success)
            return rc;
        if (MonotonicMillis() >= deadline) {
            talk->stalled = true;
            return rc;
        }
    }
}

void Close(Conversation* talk)
{
    EsysTr* const handles[] = {&talk->object, &talk->session, &talk->primary};
    for (EsysTr* handle : handles) {
        // A TPM without a resource manager (a simulator) keeps what isn't
        // flushed until it runs out of room; the kernel's flushes on close.
        if (*handle != EsysTrNone && !talk->stalled)
            (void)Await(talk, talk->calls->FlushContextAsync(talk->context, *handle),
                        [&] { return talk->calls->FlushContextFinish(talk->context); });
        *handle = EsysTrNone;
    }
    if (talk->context != nullptr)
        talk->calls->Finalize(&talk->context);
    if (talk->tcti != nullptr)
        talk->calls->TctiLdrFinalize(&talk->tcti);
}

// A failed command: unanswered, the TPM's own refusal, or the way to it failing.
void RefuseCommand(const Conversation& talk, Tss2Rc rc, KeyProblem* problem)
{
    if (talk.stalled)
        Refuse(problem, KeyRefusal::TpmSilent);
    else
        Refuse(problem, (rc & Tss2LayerMask) == Tss2TpmLayer ? KeyRefusal::TpmRefused : KeyRefusal::TpmFailed);
}

bool Unmarshal(Tss2Rc (*unmarshal)(const std::uint8_t*, std::size_t, std::size_t*, TpmOpaque*),
               const std::uint8_t* bytes, std::size_t size, std::size_t* offset, TpmOpaque* to)
{
    // The library refuses to fill a structure that isn't empty.
    std::memset(to, 0, sizeof *to);
    return unmarshal(bytes, size, offset, to) == Tss2Success;
}

// Binds the stack, reaches the TPM and makes the primary and the session,
// whose attributes are flags. False, with the problem set and everything
// released, when any step fails.
bool Open(Conversation* talk, std::uint8_t flags, KeyProblem* problem)
{
    const char* missing = nullptr;
    talk->calls = BindTss2(&missing);
    if (talk->calls == nullptr) {
        SetWhere(problem, missing);
        Refuse(problem, KeyRefusal::TpmLibraryMissing);
        return false;
    }
    const Tss2Calls& tss = *talk->calls;
    const char* tcti = TctiConfiguration();
    if (!DeviceUsable(tcti, problem))
        return false;
    if (tss.TctiLdrInitialize(tcti, &talk->tcti) != Tss2Success) {
        talk->tcti = nullptr;
        char module[64];
        if (!Tss2TctiModulePresent(tcti, module, sizeof module)) {
            SetWhere(problem, module);
            Refuse(problem, KeyRefusal::TpmLibraryMissing);
        } else {
            RefuseUnreachable(tcti, problem);
        }
        return false;
    }
    Tss2Rc rc = tss.Initialize(&talk->context, talk->tcti, nullptr);
    if (rc == Tss2Success)
        rc = tss.SetTimeout(talk->context, AnswerSliceMillis);
    if (rc != Tss2Success) {
        Close(talk);
        RefuseUnreachable(tcti, problem);
        return false;
    }
    TpmOpaque sensitive;
    TpmOpaque primaryPublic;
    std::size_t sensitiveAt = 0;
    std::size_t publicAt = 0;
    if (!Unmarshal(tss.SensitiveCreateUnmarshal, EmptySensitive, sizeof EmptySensitive, &sensitiveAt, &sensitive)
        || !Unmarshal(tss.PublicUnmarshal, PrimaryTemplate, sizeof PrimaryTemplate, &publicAt, &primaryPublic)) {
        Close(talk);
        Refuse(problem, KeyRefusal::TpmFailed);
        return false;
    }
    rc = Await(talk,
               tss.CreatePrimaryAsync(talk->context, EsysTrOwner, EsysTrPassword, EsysTrNone, EsysTrNone, &sensitive,
                                      &primaryPublic, &NothingCreated, &NothingCreated),
               [&] { return tss.CreatePrimaryFinish(talk->context, &talk->primary, nullptr, nullptr, nullptr, nullptr); });
    if (rc != Tss2Success)
        talk->primary = EsysTrNone;
    if (rc == Tss2Success) {
        rc = Await(talk,
                   tss.StartAuthSessionAsync(talk->context, talk->primary, EsysTrNone, EsysTrNone, EsysTrNone,
                                             EsysTrNone, nullptr, TpmSessionHmac, &SessionCipher, TpmAlgSha256),
                   [&] { return tss.StartAuthSessionFinish(talk->context, &talk->session); });
        if (rc != Tss2Success)
            talk->session = EsysTrNone;
    }
    if (rc == Tss2Success)
        rc = tss.SessionSetAttributes(talk->context, talk->session, flags, 0xff);
    if (rc != Tss2Success) {
        RefuseCommand(*talk, rc, problem);
        Close(talk);
        return false;
    }
    return true;
}

std::size_t PutHeader(std::uint8_t* file)
{
    std::memcpy(file, TpmKeyMagic, sizeof TpmKeyMagic);
    file[sizeof TpmKeyMagic] = static_cast<std::uint8_t>(TpmKeyVersion >> 8);
    file[sizeof TpmKeyMagic + 1] = static_cast<std::uint8_t>(TpmKeyVersion & 0xff);
    return TpmKeyHeaderBytes;
}

bool HeaderRight(const std::uint8_t* file, std::size_t size)
{
    std::uint8_t header[TpmKeyHeaderBytes];
    (void)PutHeader(header);
    return size > TpmKeyHeaderBytes && std::memcmp(file, header, sizeof header) == 0;
}

} // namespace

bool TpmKeySize(std::uint64_t size)
{
    return size > MachineKeyBytes && size <= TpmKeyMaxBytes;
}

bool UnsealTpmKey(const std::uint8_t* file, std::size_t size, std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    sodium_memzero(key, MachineKeyBytes);
    if (!HeaderRight(file, size)) {
        Refuse(problem, KeyRefusal::KeySize);
        return false;
    }
    Conversation talk;
    if (!Open(&talk, TpmSessionContinue | TpmSessionEncrypt, problem))
        return false;
    const Tss2Calls& tss = *talk.calls;
    TpmOpaque objectPublic;
    TpmOpaque objectPrivate;
    std::size_t at = TpmKeyHeaderBytes;
    if (!Unmarshal(tss.PublicUnmarshal, file, size, &at, &objectPublic)
        || !Unmarshal(tss.PrivateUnmarshal, file, size, &at, &objectPrivate) || at != size) {
        Close(&talk);
        Refuse(problem, KeyRefusal::TpmKeyDamaged);
        return false;
    }
    Tss2Rc rc = Await(&talk,
                      tss.LoadAsync(talk.context, talk.primary, EsysTrPassword, EsysTrNone, EsysTrNone,
                                    &objectPrivate, &objectPublic),
                      [&] { return tss.LoadFinish(talk.context, &talk.object); });
    if (rc != Tss2Success)
        talk.object = EsysTrNone;
    TpmSensitiveData* data = nullptr;
    if (rc == Tss2Success)
        rc = Await(&talk, tss.UnsealAsync(talk.context, talk.object, talk.session, EsysTrNone, EsysTrNone),
                   [&] { return tss.UnsealFinish(talk.context, &data); });
    bool unsealed = false;
    if (rc != Tss2Success)
        RefuseCommand(talk, rc, problem);
    else if (data == nullptr || data->size != MachineKeyBytes)
        Refuse(problem, KeyRefusal::TpmKeyDamaged);
    else
        unsealed = true;
    if (unsealed)
        std::memcpy(key, data->buffer, MachineKeyBytes);
    if (data != nullptr) {
        sodium_memzero(data, sizeof *data);
        tss.Free(data);
    }
    Close(&talk);
    return unsealed;
}

bool SealTpmKey(const std::uint8_t key[MachineKeyBytes], std::uint8_t* file, std::size_t* size, KeyProblem* problem)
{
    Conversation talk;
    if (!Open(&talk, TpmSessionContinue | TpmSessionDecrypt, problem))
        return false;
    const Tss2Calls& tss = *talk.calls;
    // The sensitive part with the key as its data.
    std::uint8_t wire[SensitiveHeaderBytes + MachineKeyBytes] = {
        0x00, SensitiveHeaderBytes - 2 + MachineKeyBytes, 0x00, 0x00, 0x00, MachineKeyBytes};
    std::memcpy(wire + SensitiveHeaderBytes, key, MachineKeyBytes);
    TpmOpaque sensitive;
    TpmOpaque objectPublic;
    std::size_t sensitiveAt = 0;
    std::size_t publicAt = 0;
    const bool made = Unmarshal(tss.SensitiveCreateUnmarshal, wire, sizeof wire, &sensitiveAt, &sensitive)
        && Unmarshal(tss.PublicUnmarshal, SealedTemplate, sizeof SealedTemplate, &publicAt, &objectPublic);
    sodium_memzero(wire, sizeof wire);
    void* outPrivate = nullptr;
    void* outPublic = nullptr;
    const Tss2Rc rc = !made ? Tss2Success
                            : Await(&talk,
                                    tss.CreateAsync(talk.context, talk.primary, talk.session, EsysTrNone, EsysTrNone,
                                                    &sensitive, &objectPublic, &NothingCreated, &NothingCreated),
                                    [&] {
                                        return tss.CreateFinish(talk.context, &outPrivate, &outPublic, nullptr,
                                                                nullptr, nullptr);
                                    });
    sodium_memzero(&sensitive, sizeof sensitive);
    std::size_t at = PutHeader(file);
    bool sealed = false;
    if (!made)
        Refuse(problem, KeyRefusal::TpmFailed);
    else if (rc != Tss2Success)
        RefuseCommand(talk, rc, problem);
    else if (tss.PublicMarshal(outPublic, file, TpmKeyMaxBytes, &at) != Tss2Success
             || tss.PrivateMarshal(outPrivate, file, TpmKeyMaxBytes, &at) != Tss2Success)
        Refuse(problem, KeyRefusal::TpmFailed);
    else
        sealed = true;
    *size = sealed ? at : 0;
    if (outPrivate != nullptr)
        tss.Free(outPrivate);
    if (outPublic != nullptr)
        tss.Free(outPublic);
    Close(&talk);
    return sealed;
}
