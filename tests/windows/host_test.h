// What the host's tests share: a JNIEnv of their own, calls into the DLL with
// it, and a check after each test that every buffer of characters handed to
// the DLL came back.
#pragma once

#include "tests/support/fake_jni.h"
#include "tests/support/host_library.h"
#include "tests/support/release_contract.h"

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
