// The bridge between a fake JVM and a fake sealing service, with every
// acquire and release counted. Each run starts from a clean state, and
// ExpectAllReleased() holds it to the release contract.
#pragma once

#include "tests/support/bridge_over_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

class BridgeTest : public ::testing::Test {
protected:
    std::unique_ptr<FakeJni> jni;

    void SetUp() override { Fresh(); }

    void TearDown() override
    {
        ExpectAllReleased();
        ResetFakeDpapi();
    }

    // A clean JVM, service and allocation count, for one call.
    void Fresh()
    {
        ResetFakes();
        jni = std::make_unique<FakeJni>();
        InitFakeJni(*jni);
    }

    JNIEnv* env() { return Env(*jni); }
    jstring Text(const std::string& utf) { return MakeJavaString(*jni, utf); }

    void ExpectAllReleased() { ExpectReleased(ReleasesOfFakes(*jni, false)); }
    // After an unprotect call: and every copy of the plaintext wiped.
    void ExpectAllReleasedAndWiped() { ExpectReleased(ReleasesOfFakes(*jni, true)); }

    // The calls out, in order. Wiping is left out: on Windows it is inlined
    // from the system headers and never reaches the fake.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> calls;
        std::copy_if(CallLog().begin(), CallLog().end(), std::back_inserter(calls),
                     [](const std::string& call) { return call != "SecureZeroMemory"; });
        return calls;
    }

    static std::vector<std::uint8_t> Bytes(const std::string& bytes)
    {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
};

// The row of a bridge test's table of failures (each with its call out in
// fails) for the fault table's step that makes call; null when it has none.
template <typename Row, std::size_t Count>
const Row* FailureOf(const Row (&rows)[Count], CallOut call)
{
    for (const Row& row : rows)
        if (row.fails == call)
            return &row;
    return nullptr;
}
