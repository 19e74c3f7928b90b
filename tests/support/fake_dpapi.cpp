/*
 * Seals by putting a tag before the input and unseals by taking it off, recording each call before
 * deciding whether to refuse it. Buffers go out through HandOut, which enters them in the live
 * map; LocalFree looks them up there, notes whether they were zeroed, and moves them to the list
 * of frees. The calls also go to the shared call log, where their order against the JNI fake's
 * calls can be checked.
 */
#include "tests/support/fake_dpapi.h"

#include "tests/support/call_log.h"

#include <cstdlib>
#include <cstring>

namespace {

// An empty buffer still gets one byte, so that it has an address of its own as its key in the live
// map.
void* HandOut(const std::string& kind, const void* bytes, std::size_t size)
{
    void* buffer = std::malloc(size == 0 ? 1 : size);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size != 0)
        std::memcpy(buffer, bytes, size);
    TheFakeDpapi().live[buffer] = FakeDpapiBuffer{kind, size};
    return buffer;
}

// The input is copied, not pointed to, so the record outlives whatever the caller then does to its
// buffer.
FakeDpapiCall Record(const DATA_BLOB* pDataIn, const DATA_BLOB* pOptionalEntropy, const void* pvReserved,
                     const CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags)
{
    FakeDpapiCall call;
    if (pDataIn->cbData != 0)
        call.input.assign(pDataIn->pbData, pDataIn->pbData + pDataIn->cbData);
    call.entropyNull = pOptionalEntropy == nullptr;
    call.reservedNull = pvReserved == nullptr;
    call.promptNull = pPromptStruct == nullptr;
    call.flags = dwFlags;
    return call;
}

} // namespace

FakeDpapi& TheFakeDpapi()
{
    static FakeDpapi fake;
    return fake;
}

void ResetFakeDpapi()
{
    // The blocks go first: the assignment below drops the map that holds their addresses.
    for (auto& entry : TheFakeDpapi().live)
        std::free(entry.first);
    TheFakeDpapi() = FakeDpapi{};
}

extern "C" BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                                 void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                 DATA_BLOB* pDataOut)
{
    FakeDpapi& fake = TheFakeDpapi();
    CallLog().push_back("CryptProtectData");
    FakeDpapiCall call = Record(pDataIn, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags);
    call.descriptionNull = szDataDescr == nullptr;
    for (LPCWSTR unit = szDataDescr; unit != nullptr && *unit != 0; ++unit)
        call.description.push_back(static_cast<char16_t>(*unit));
    // Recorded ahead of the refusal, so a refused call shows up too.
    fake.protectCalls.push_back(call);
    if (fake.refuseProtect)
        return FALSE;

    std::vector<std::uint8_t> blob(FakeSealTag.begin(), FakeSealTag.end());
    blob.insert(blob.end(), call.input.begin(), call.input.end());
    // Only the reported count changes; HandOut records the real size, which keeps LocalFree's scan
    // inside the block. Without a claim, the input "abc" gives 7 bytes, "FAKEabc".
    pDataOut->cbData = fake.claimedBlobSize != 0 ? fake.claimedBlobSize : static_cast<DWORD>(blob.size());
    pDataOut->pbData = static_cast<BYTE*>(HandOut("blob", blob.data(), blob.size()));
    return TRUE;
}

extern "C" BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                   void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                   DATA_BLOB* pDataOut)
{
    FakeDpapi& fake = TheFakeDpapi();
    CallLog().push_back("CryptUnprotectData");
    FakeDpapiCall call = Record(pDataIn, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags);
    call.descriptionWanted = ppszDataDescr != nullptr;
    fake.unprotectCalls.push_back(call);

    // The size test comes first, so that a short input is not compared past its end. The bare tag
    // passes and unseals to no bytes.
    const bool tagged = call.input.size() >= FakeSealTag.size()
        && std::equal(FakeSealTag.begin(), FakeSealTag.end(), call.input.begin());
    if (fake.refuseUnprotect || !tagged)
        return FALSE;

    std::vector<std::uint8_t> plain(call.input.begin() + static_cast<long>(FakeSealTag.size()), call.input.end());
    // The override applies after the tag check, so the input must still be a tagged blob.
    if (fake.hasPlaintextOverride)
        plain = fake.plaintextOverride;
    const WCHAR description[] = {'W', '2', 'K', 'D', 'u', 'm', 'm', 'y', 0};
    // A second buffer for the caller to free, handed out only on request; its size includes the
    // terminating zero.
    if (ppszDataDescr != nullptr)
        *ppszDataDescr = static_cast<LPWSTR>(HandOut("description", description, sizeof description));
    pDataOut->cbData = static_cast<DWORD>(plain.size());
    pDataOut->pbData = static_cast<BYTE*>(HandOut("plaintext", plain.data(), plain.size()));
    return TRUE;
}

extern "C" HLOCAL LocalFree(HLOCAL hMem)
{
    FakeDpapi& fake = TheFakeDpapi();
    CallLog().push_back("LocalFree");
    if (hMem == nullptr) {
        ++fake.nullFrees;
        return nullptr;
    }
    auto it = fake.live.find(hMem);
    // A second free of the same buffer ends up here as well, since the first one erased its entry.
    if (it == fake.live.end()) {
        ++fake.badFrees;
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(hMem);
    // The bytes have to be read before std::free; a buffer of size 0 counts as wiped.
    bool wiped = true;
    for (std::size_t i = 0; i < it->second.size; ++i)
        wiped = wiped && bytes[i] == 0;
    fake.frees.push_back(FakeDpapiFree{it->second.kind, wiped});
    fake.live.erase(it);
    std::free(hMem);
    return nullptr;
}

// On Windows SecureZeroMemory is an inline function of the system headers,
// compiled into the bridge itself; there is nothing to stand in for.
#ifndef _WIN32
extern "C" void SecureZeroMemory(void* ptr, std::size_t cnt)
{
    CallLog().push_back("SecureZeroMemory");
    // Through volatile, the writes can't be dropped as dead stores to memory that is about to be
    // freed.
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(ptr);
    for (std::size_t i = 0; i < cnt; ++i)
        bytes[i] = 0;
}
#endif
