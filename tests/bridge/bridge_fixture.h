// The bridge between a fake JVM and a fake sealing service, with every
// acquire and release counted. Each run starts from a clean state, and
// ExpectAllReleased() proves that the entry point gave back what it took.
#pragma once

#include "com_quelbrin_ornwick_OrnwickJava.h"

#include "tests/support/allocation_hooks.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_dpapi.h"
#include "tests/support/fake_jni.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        ResetFakeDpapi();
        ResetAllocationHooks();
        CallLog().clear();
        jni = std::make_unique<FakeJni>();
        InitFakeJni(*jni);
    }

    JNIEnv* env() { return Env(*jni); }
    jstring Text(const std::string& utf) { return MakeJavaString(*jni, utf); }

    void ExpectAllReleased()
    {
        EXPECT_TRUE(jni->outstanding.empty()) << "characters not given back";
        EXPECT_EQ(jni->charsTaken, jni->charsGivenBack);
        EXPECT_EQ(jni->badReleases, 0);
        EXPECT_TRUE(TheFakeDpapi().live.empty()) << "a service buffer not given to LocalFree";
        EXPECT_EQ(TheFakeDpapi().badFrees, 0);
        EXPECT_EQ(TheFakeDpapi().nullFrees, 0);
        EXPECT_EQ(TheAllocationHooks().live, 0) << "a codec or copy buffer not released";
    }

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
