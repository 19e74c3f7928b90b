// The one way the sealing layer's tests call it: CryptProtectData and
// CryptUnprotectData on exact-size heap copies of their input (so that
// AddressSanitizer sees any read past it), with outputs preset to values a
// refusal must leave as they were.
#pragma once

#include "platform/linux/dpapi.h"

#include "tests/support/exact_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline const WCHAR Description[] = u"W2KDummy";
inline constexpr DWORD MachineFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

// How a call is made beyond its input: the flags, and which optional
// arguments are passed.
struct CallShape {
    DWORD flags = MachineFlags;
    bool entropy = false;
    bool reserved = false;
    bool prompt = false;
};

struct Sealed {
    bool ok = false;
    std::vector<std::uint8_t> blob;
    bool outputTouched = false; // by a refusal
};

struct Opened {
    bool ok = false;
    std::vector<std::uint8_t> plain;
    std::u16string description;
    bool outputTouched = false; // by a refusal
};

inline Sealed Seal(const std::vector<std::uint8_t>& plain, LPCWSTR description = Description,
                   const CallShape& shape = {})
{
    const auto input = ExactBytes(plain);
    DATA_BLOB DataIn = {static_cast<DWORD>(plain.size()), input.get()};
    BYTE untouched = 0xA5;
    DATA_BLOB DataOut = {0xDEADBEEF, &untouched};
    std::uint8_t extra = 0;
    DATA_BLOB entropy = {1, &extra};
    Sealed sealed;
    sealed.ok = CryptProtectData(&DataIn, description, shape.entropy ? &entropy : nullptr,
                                 shape.reserved ? &extra : nullptr,
                                 shape.prompt ? reinterpret_cast<CRYPTPROTECT_PROMPTSTRUCT*>(&extra) : nullptr,
                                 shape.flags, &DataOut)
        != FALSE;
    if (sealed.ok) {
        sealed.blob.assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
        LocalFree(DataOut.pbData);
    } else {
        sealed.outputTouched = DataOut.cbData != 0xDEADBEEF || DataOut.pbData != &untouched;
    }
    return sealed;
}

// Opens the first size bytes of blob.
inline Opened Open(const std::vector<std::uint8_t>& blob, std::size_t size, const CallShape& shape = {})
{
    const auto input = ExactCopy<std::uint8_t>(blob.data(), size);
    DATA_BLOB DataIn = {static_cast<DWORD>(size), input.get()};
    BYTE untouched = 0xA5;
    WCHAR untouchedDescription = 0;
    DATA_BLOB DataOut = {0xDEADBEEF, &untouched};
    LPWSTR strDesc = &untouchedDescription;
    std::uint8_t extra = 0;
    DATA_BLOB entropy = {1, &extra};
    Opened opened;
    const bool served = CryptUnprotectData(&DataIn, &strDesc, shape.entropy ? &entropy : nullptr,
                                   shape.reserved ? &extra : nullptr,
                                   shape.prompt ? reinterpret_cast<CRYPTPROTECT_PROMPTSTRUCT*>(&extra) : nullptr,
                                   shape.flags, &DataOut)
        != FALSE;
    // Served means both outputs were set; a success that left either is a fault.
    opened.ok = served && DataOut.pbData != nullptr && strDesc != nullptr && strDesc != &untouchedDescription;
    if (!opened.ok) {
        opened.outputTouched = DataOut.cbData != 0xDEADBEEF || DataOut.pbData != &untouched
            || strDesc != &untouchedDescription;
        if (served) {
            LocalFree(DataOut.pbData == &untouched ? nullptr : DataOut.pbData);
            LocalFree(strDesc == &untouchedDescription ? nullptr : strDesc);
        }
        return opened;
    }
    opened.plain.assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
    for (LPCWSTR unit = strDesc; unit != nullptr && *unit != 0; ++unit)
        opened.description.push_back(*unit);
    LocalFree(strDesc);
    LocalFree(DataOut.pbData);
    return opened;
}

inline Opened Open(const std::vector<std::uint8_t>& blob, const CallShape& shape = {})
{
    return Open(blob, blob.size(), shape);
}

// A refusal that left the outputs as they were.
inline bool Refused(const Sealed& sealed)
{
    return !sealed.ok && !sealed.outputTouched;
}

inline bool Refused(const Opened& opened)
{
    return !opened.ok && !opened.outputTouched;
}

// The blob of a seal that must succeed.
inline std::vector<std::uint8_t> MustSeal(const std::vector<std::uint8_t>& plain)
{
    Sealed sealed = Seal(plain);
    EXPECT_TRUE(sealed.ok);
    return sealed.blob;
}
