#include "tests/bridge/bridge_fixture.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

jstring Protect(JNIEnv* env, jstring argument)
{
    return Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(env, nullptr, argument);
}

// What the calls log holds when each step of the fault table fails:
// nothing but the releases after the failing call.
struct ProtectFailure {
    CallOut fails;
    std::vector<std::string> calls;
};

const ProtectFailure ProtectFailures[] = {
    {CallOut::GetStringUTFChars, {"GetStringUTFChars"}},
    {CallOut::CryptProtectData, {"GetStringUTFChars", "CryptProtectData", "ReleaseStringUTFChars"}},
    {CallOut::CodecAllocation, {"GetStringUTFChars", "CryptProtectData", "LocalFree", "ReleaseStringUTFChars"}},
    {CallOut::NewStringUTF,
     {"GetStringUTFChars", "CryptProtectData", "NewStringUTF", "LocalFree", "ReleaseStringUTFChars"}},
};

struct ProtectSuccess {
    std::string chars; // modified UTF-8, as the JVM hands it out
    std::string text; // Base64 of the fake's blob: "FAKE", the chars, their zero byte
};

} // namespace

using ProtectTest = BridgeTest;

TEST_F(ProtectTest, EveryFailureGivesNullAndReleasesWhatWasTaken)
{
    {
        SCOPED_TRACE("null argument");
        EXPECT_EQ(Protect(env(), nullptr), nullptr);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        ExpectAllReleased();
    }
    const FaultTable& table = FaultTableOf(EntryPoint::Protect);
    for (int failing = 0; failing < table.count; ++failing) {
        SCOPED_TRACE(DescribeFault(table, failing));
        const ProtectFailure* row = FailureOf(ProtectFailures, table.steps[failing].call);
        ASSERT_NE(row, nullptr) << "no calls expected here for that fault";
        Fresh();
        InjectFault(table, failing, *jni);
        const jstring argument = Text("secret");

        EXPECT_EQ(Protect(env(), argument), nullptr);
        EXPECT_EQ(Calls(), row->calls);
        ExpectAllReleased();
        if (SucceededBefore(table, failing, CallOut::CryptProtectData)) {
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
