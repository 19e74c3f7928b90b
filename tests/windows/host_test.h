// What the Wine host's tests share: a JNIEnv of their own, calls into the
// DLL with it, and a check after each test that every buffer of characters
// handed to the DLL came back; for the fault matrix, a case of the fault
// table made to fail in the JNIEnv and the DLL's patched imports
// (fault_imports.h), and their record for the release contract.
#pragma once

#include "tests/support/call_log.h"
#include "tests/support/fake_jni.h"
#include "tests/support/fault_table.h"
#include "tests/support/host_library.h"
#include "tests/support/release_contract.h"
#include "tests/windows/fault_imports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

class HostTest : public testing::Test {
protected:
    void SetUp() override { InitFakeJni(jni); }

    void TearDown() override { ExpectReleased(JniReleases(jni)); }

    // The text of what the entry point returns for utf; nullopt for null.
    std::optional<std::string> Protect(const std::string& utf) { return Call(TheOrnwickLibrary().protect, utf); }
    std::optional<std::string> Unprotect(const std::string& utf) { return Call(TheOrnwickLibrary().unprotect, utf); }

    FakeJni jni;

private:
    std::optional<std::string> Call(const BoundNative& native, const std::string& utf)
    {
        const jstring result = CallNative(native, Env(jni), MakeJavaString(jni, utf));
        if (result == nullptr)
            return std::nullopt;
        return TextOf(result);
    }
};

// The DLL's entry point that the table's cases call.
inline const BoundNative& EntryOf(const FaultTable& table)
{
    return table.entry == EntryPoint::Protect ? TheOrnwickLibrary().protect : TheOrnwickLibrary().unprotect;
}

// Makes step `failing` of table fail in jni and in the next watched call,
// whose record starts afresh; table.count fails none.
inline void InjectFault(const FaultTable& table, int failing, FakeJni& jni)
{
    TheWatchedCall() = WatchedCall{};
    InjectFault(table, failing, jni, TheWatchedCall(), TheWatchedCall().failAllocation);
}

// The release record of one watched call. Plaintext is what crypt32 hands
// out, and each allocation but the first (the decoded blob) of an unprotect
// call.
inline ReleaseRecord ReleasesOfWatchedCall(const FakeJni& jni, bool unprotect)
{
    const WatchedCall& call = TheWatchedCall();
    ReleaseRecord record = JniReleases(jni);
    record.serviceBuffersLive = static_cast<int>(call.service.size());
    record.badServiceFrees = call.strangeLocalFrees;
    record.nullServiceFrees = call.nullLocalFrees;
    record.heapBlocksLive = static_cast<int>(call.heap.size());
    record.badHeapFrees = call.strangeFrees;
    record.unwipedPlaintext = call.unwipedPlaintext;
    for (const auto& freed : call.wipedAtFree)
        record.unwipedPlaintext += unprotect && freed.first != 1 && !freed.second ? 1 : 0;
    return record;
}
