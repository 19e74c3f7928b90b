#include "tests/bridge/bridge_fixture.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

jstring Protect(JNIEnv* env, jstring argument)
{
    return Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(env, nullptr, argument);
}

enum class ProtectFault { NullArgument, NoCharacters, SealingRefused, EncoderAllocation, NoResultString };

struct ProtectFailure {
    const char* name;
    ProtectFault fault;
    std::vector<std::string> calls; // nothing but the releases after the failing call
};

struct ProtectSuccess {
    std::string chars; // modified UTF-8, as the JVM hands it out
    std::string text; // Base64 of the fake's blob: "FAKE", the chars, their zero byte
};

} // namespace

using ProtectTest = BridgeTest;

TEST_F(ProtectTest, EveryFailureGivesNullAndReleasesWhatWasTaken)
{
    const ProtectFailure cases[] = {
        {"null argument", ProtectFault::NullArgument, {}},
        {"no characters", ProtectFault::NoCharacters, {"GetStringUTFChars"}},
        {"sealing refused", ProtectFault::SealingRefused,
         {"GetStringUTFChars", "CryptProtectData", "ReleaseStringUTFChars"}},
        {"encoder allocation", ProtectFault::EncoderAllocation,
         {"GetStringUTFChars", "CryptProtectData", "LocalFree", "ReleaseStringUTFChars"}},
        {"no result string", ProtectFault::NoResultString,
         {"GetStringUTFChars", "CryptProtectData", "NewStringUTF", "LocalFree", "ReleaseStringUTFChars"}},
    };
    for (const ProtectFailure& row : cases) {
        SCOPED_TRACE(row.name);
        Fresh();
        jni->failGetChars = row.fault == ProtectFault::NoCharacters;
        jni->failNewString = row.fault == ProtectFault::NoResultString;
        TheFakeDpapi().refuseProtect = row.fault == ProtectFault::SealingRefused;
        if (row.fault == ProtectFault::EncoderAllocation)
            TheAllocationHooks().failNext = 1;
        const jstring argument = row.fault == ProtectFault::NullArgument ? nullptr : Text("secret");

        EXPECT_EQ(Protect(env(), argument), nullptr);
        EXPECT_EQ(Calls(), row.calls);
        ExpectAllReleased();
        if (row.fault == ProtectFault::EncoderAllocation || row.fault == ProtectFault::NoResultString) {
            ASSERT_EQ(TheFakeDpapi().frees.size(), 1u);
            EXPECT_EQ(TheFakeDpapi().frees[0].kind, "blob");
        }
    }
}

TEST_F(ProtectTest, SealsTheCharactersAndTheirZeroByteWithTheFixedArguments)
{
    const ProtectSuccess cases[] = {
        {"", "RkFLRQA="}, // the empty string seals its zero byte alone
        {"secret", "RkFLRXNlY3JldAA="},
        {"a\xC0\x80" "b", "RkFLRWHAgGIA"}, // U+0000 inside, in its modified UTF-8 form
        {"\xC3\xA9t\xC3\xA9", "RkFLRcOpdMOpAA=="},
        {"\xED\xA0\xBD\xED\xB8\x80", "RkFLRe2gve24gAA="}, // a supplementary character as two surrogates
    };
    for (const ProtectSuccess& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.chars));
        Fresh();

        const jstring result = Protect(env(), Text(row.chars));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(TextOf(result), row.text);

        ASSERT_EQ(TheFakeDpapi().protectCalls.size(), 1u);
        const FakeDpapiCall& call = TheFakeDpapi().protectCalls[0];
        EXPECT_EQ(call.input, Bytes(row.chars + '\0'));
        EXPECT_FALSE(call.descriptionNull);
        EXPECT_EQ(call.description, u"W2KDummy");
        EXPECT_TRUE(call.entropyNull);
        EXPECT_TRUE(call.reservedNull);
        EXPECT_TRUE(call.promptNull);
        EXPECT_EQ(call.flags, 5u); // CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE

        EXPECT_EQ(Calls(), (std::vector<std::string>{"GetStringUTFChars", "CryptProtectData", "NewStringUTF",
                                                     "LocalFree", "ReleaseStringUTFChars"}));
        ExpectAllReleased();
    }
}
