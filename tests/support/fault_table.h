// The fault matrix of both entry points: every call that an entry point makes
// out and that can fail, in the order it makes them on success. A case fails
// one of them and expects:
//   1. a null result;
//   2. the calls before the failing one made as on success, and after it
//      nothing but releases (ReleaseStringUTFChars, LocalFree,
//      SecureZeroMemory, operator delete): CheckFaultLog;
//   3. no allocation tried after a failed one: FaultAllocations;
//   4. every acquire released exactly once and nothing released that was not
//      acquired (the characters, each service buffer, each codec buffer).
// Plain C++ with no test framework, JNI or POSIX header, so that every host
// runs this one table: the fakes (bridge_over_fakes.h) in every tree but
// win-arm64, each x86 Windows DLL under Wine (tests/windows/host_test.h), and
// the arm64 DLL's C host, which reads it written out as C
// (tests/windows-arm64/write_rows.cpp). The bridge's own tests fail the same
// steps, each with the exact calls it leaves.
#pragma once

#include <cstring>
#include <string>

enum class EntryPoint { Protect, Unprotect };

enum class CallOut {
    GetStringUTFChars, // JNI: the argument's characters; fails as null
    CodecAllocation, // operator new in Base64Encode or Base64Decode; fails as null
    CryptProtectData, // fails as FALSE
    CryptUnprotectData, // fails as FALSE
    CopyAllocation, // operator new for the terminated copy of the plaintext; fails as null
    NewStringUTF, // JNI: the result string; fails as null
};

struct FaultStep {
    CallOut call;
    const char* name; // as the call logs of the fakes and the Wine host write it
    bool logged; // false for allocations, which no call log sees
};

struct FaultTable {
    EntryPoint entry;
    const char* name;
    const FaultStep* steps;
    int count;
};

inline constexpr FaultStep ProtectSteps[] = {
    {CallOut::GetStringUTFChars, "GetStringUTFChars", true},
    {CallOut::CryptProtectData, "CryptProtectData", true},
    {CallOut::CodecAllocation, "Base64Encode allocation", false},
    {CallOut::NewStringUTF, "NewStringUTF", true},
};

inline constexpr FaultStep UnprotectSteps[] = {
    {CallOut::GetStringUTFChars, "GetStringUTFChars", true},
    {CallOut::CodecAllocation, "Base64Decode allocation", false},
    {CallOut::CryptUnprotectData, "CryptUnprotectData", true},
    {CallOut::CopyAllocation, "plaintext copy allocation", false},
    {CallOut::NewStringUTF, "NewStringUTF", true},
};

inline constexpr FaultTable FaultTables[] = {
    {EntryPoint::Protect, "CryptProtectData", ProtectSteps, sizeof ProtectSteps / sizeof ProtectSteps[0]},
    {EntryPoint::Unprotect, "CryptUnprotectData", UnprotectSteps, sizeof UnprotectSteps / sizeof UnprotectSteps[0]},
};

inline constexpr const char* ReleaseCalls[] = {"ReleaseStringUTFChars", "LocalFree", "SecureZeroMemory"};

inline bool IsReleaseCall(const char* name)
{
    for (const char* release : ReleaseCalls)
        if (std::strcmp(name, release) == 0)
            return true;
    return false;
}

// The steps that a case failing step `failing` gets to: those before it and
// the failing one itself. `failing` == table.count is the run without a fault.
inline int FaultStepsReached(const FaultTable& table, int failing)
{
    return failing < table.count ? failing + 1 : table.count;
}

// How many non-throwing allocations the entry point may try in that case: the
// failing one is the last. Allocation n (1 = the first) is the one to fail.
inline int FaultAllocations(const FaultTable& table, int failing)
{
    int allocations = 0;
    for (int i = 0; i < FaultStepsReached(table, failing); ++i)
        allocations += table.steps[i].logged ? 0 : 1;
    return allocations;
}

// Checks the calls that one case logged, in order: with the releases left
// out, they must be exactly the logged steps reached. Null when they are,
// else what is wrong.
inline const char* CheckFaultLog(const FaultTable& table, int failing, const char* const* log, int logCount)
{
    int next = 0;
    const int reached = FaultStepsReached(table, failing);
    for (int i = 0; i < logCount; ++i) {
        if (IsReleaseCall(log[i]))
            continue;
        while (next < reached && !table.steps[next].logged)
            ++next;
        if (next == reached)
            return "a call other than a release after the failing call";
        if (std::strcmp(log[i], table.steps[next].name) != 0)
            return "the calls out are not those of the success path, in its order";
        ++next;
    }
    while (next < reached && !table.steps[next].logged)
        ++next;
    return next == reached ? nullptr : "a call of the success path up to the failing call is missing";
}

inline const FaultTable& FaultTableOf(EntryPoint entry)
{
    return FaultTables[entry == EntryPoint::Protect ? 0 : 1];
}

// Whether the table's step that makes call succeeded in the case failing
// step `failing`: it comes before that step. False for a call the table lacks.
inline bool SucceededBefore(const FaultTable& table, int failing, CallOut call)
{
    for (int i = 0; i < failing && i < table.count; ++i)
        if (table.steps[i].call == call)
            return true;
    return false;
}

// Makes step `failing` of table fail (table.count fails none), wherever the
// calls out go: the JNI calls in jni (a FakeJni), the sealing calls in
// service (its refuseProtect and refuseUnprotect: the fake sealing service,
// or the DLL's patched imports under Wine), an allocation by setting
// failAllocation to its number.
template <typename Jni, typename Service>
void InjectFault(const FaultTable& table, int failing, Jni& jni, Service& service, int& failAllocation)
{
    if (failing == table.count)
        return;
    switch (table.steps[failing].call) {
    case CallOut::GetStringUTFChars:
        jni.failGetChars = true;
        break;
    case CallOut::CryptProtectData:
        service.refuseProtect = true;
        break;
    case CallOut::CryptUnprotectData:
        service.refuseUnprotect = true;
        break;
    case CallOut::NewStringUTF:
        jni.failNewString = true;
        break;
    case CallOut::CodecAllocation:
    case CallOut::CopyAllocation:
        failAllocation = FaultAllocations(table, failing);
        break;
    }
}

// One case, named for a test's trace: the entry point and what fails.
inline std::string DescribeFault(const FaultTable& table, int failing)
{
    return std::string(table.name) + ": " + (failing == table.count ? "no fault" : table.steps[failing].name)
        + " fails";
}
