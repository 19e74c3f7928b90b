#include "tests/bridge/bridge_fixture.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// What the bridge's protect makes of "hello" with the fake service.
const std::string ProtectedHello = "RkFLRWhlbGxvAA==";
// A fake blob of no bytes but the tag, for cases that choose the plaintext.
const std::string ProtectedTagOnly = "RkFLRQ==";

jstring Unprotect(JNIEnv* env, jstring argument)
{
    return Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(env, nullptr, argument);
}

// What the calls log holds when each step of the fault table fails:
// nothing but the releases after the failing call.
struct UnprotectFailure {
    CallOut fails;
    std::vector<std::string> calls;
};

struct UnprotectSuccess {
    const char* name;
    std::string text;
    bool plaintextOverride; // the fake unseals to plaintext whatever the blob says
    std::string plaintext;
    std::string sealed; // the blob that must reach the service
    std::string result;
};

bool Freed(const std::string& kind, bool* wiped)
{
    for (const FakeDpapiFree& free : TheFakeDpapi().frees) {
        if (free.kind == kind) {
            *wiped = free.wiped;
            return true;
        }
    }
    return false;
}

// The decoder's buffer comes first; the plaintext's copy, when made, second.
const TrackedAllocation& CopyBuffer()
{
    return TheAllocationHooks().allocations[1];
}

const std::vector<std::string> SuccessCalls = {"GetStringUTFChars", "CryptUnprotectData", "LocalFree",
                                               "NewStringUTF", "LocalFree", "ReleaseStringUTFChars"};

const UnprotectFailure UnprotectFailures[] = {
    {CallOut::GetStringUTFChars, {"GetStringUTFChars"}},
    {CallOut::CodecAllocation, {"GetStringUTFChars", "ReleaseStringUTFChars"}},
    // No description was handed out, so none may be given to LocalFree.
    {CallOut::CryptUnprotectData, {"GetStringUTFChars", "CryptUnprotectData", "ReleaseStringUTFChars"}},
    {CallOut::CopyAllocation,
     {"GetStringUTFChars", "CryptUnprotectData", "LocalFree", "LocalFree", "ReleaseStringUTFChars"}},
    {CallOut::NewStringUTF, SuccessCalls},
};

} // namespace

using UnprotectTest = BridgeTest;

TEST_F(UnprotectTest, EveryFailureGivesNullAndReleasesWhatWasTaken)
{
    {
        SCOPED_TRACE("null argument");
        EXPECT_EQ(Unprotect(env(), nullptr), nullptr);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        ExpectAllReleased();
        bool wiped = false;
        EXPECT_FALSE(Freed("plaintext", &wiped));
        EXPECT_FALSE(Freed("description", &wiped));
    }
    const FaultTable& table = FaultTableOf(EntryPoint::Unprotect);
    for (int failing = 0; failing < table.count; ++failing) {
        SCOPED_TRACE(DescribeFault(table, failing));
        const UnprotectFailure* row = FailureOf(UnprotectFailures, table.steps[failing].call);
        ASSERT_NE(row, nullptr) << "no calls expected here for that fault";
        Fresh();
        InjectFault(table, failing, *jni);
        const jstring argument = Text(ProtectedHello);

        EXPECT_EQ(Unprotect(env(), argument), nullptr);
        EXPECT_EQ(Calls(), row->calls);
        ExpectAllReleased();

        // Once the service handed out plaintext, it is wiped however the call ends.
        bool wiped = false;
        const bool unsealed = SucceededBefore(table, failing, CallOut::CryptUnprotectData);
        EXPECT_EQ(Freed("plaintext", &wiped), unsealed);
        EXPECT_EQ(wiped, unsealed);
        EXPECT_EQ(Freed("description", &wiped), unsealed);
        if (SucceededBefore(table, failing, CallOut::CopyAllocation)) {
            EXPECT_TRUE(CopyBuffer().released);
            EXPECT_TRUE(CopyBuffer().wipedAtRelease);
        }
    }
}

TEST_F(UnprotectTest, ReturnsThePlaintextUpToItsFirstZeroByte)
{
    const UnprotectSuccess cases[] = {
        {"protected by the bridge", ProtectedHello, false, "", "FAKEhello\0"s, "hello"},
        {"the empty string", "RkFLRQA=", false, "", "FAKE\0"s, ""},
        // The characters after the padding never reach the service.
        {"text after the padding", ProtectedHello + "QUJD", false, "", "FAKEhello\0"s, "hello"},
        {"zero byte inside", ProtectedTagOnly, true, "ab\0cd"s, "FAKE", "ab"},
        // Sealed by some other program: the copy gets the terminator it lacks.
        {"no zero byte at the end", ProtectedTagOnly, true, "abc", "FAKE", "abc"},
        {"no bytes at all", ProtectedTagOnly, true, "", "FAKE", ""},
    };
    for (const UnprotectSuccess& row : cases) {
        SCOPED_TRACE(row.name);
        Fresh();
        TheFakeDpapi().hasPlaintextOverride = row.plaintextOverride;
        TheFakeDpapi().plaintextOverride = Bytes(row.plaintext);

        const jstring result = Unprotect(env(), Text(row.text));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(TextOf(result), row.result);

        ASSERT_EQ(TheFakeDpapi().unprotectCalls.size(), 1u);
        const FakeDpapiCall& call = TheFakeDpapi().unprotectCalls[0];
        EXPECT_EQ(call.input, Bytes(row.sealed));
        EXPECT_TRUE(call.descriptionWanted);
        EXPECT_TRUE(call.entropyNull);
        EXPECT_TRUE(call.reservedNull);
        EXPECT_TRUE(call.promptNull);
        EXPECT_EQ(call.flags, 5u); // CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE

        EXPECT_EQ(Calls(), SuccessCalls);
        ExpectAllReleased();
        bool wiped = false;
        EXPECT_TRUE(Freed("description", &wiped));
        EXPECT_TRUE(Freed("plaintext", &wiped));
        EXPECT_TRUE(wiped);
        EXPECT_TRUE(CopyBuffer().released);
        EXPECT_TRUE(CopyBuffer().wipedAtRelease);
    }
}

// The empty text decodes to no bytes, which still go to the service; its
// refusal releases the decoded buffer and the characters.
TEST_F(UnprotectTest, EmptyTextReachesTheServiceAsAnEmptyBlob)
{
    EXPECT_EQ(Unprotect(env(), Text("")), nullptr);
    ASSERT_EQ(TheFakeDpapi().unprotectCalls.size(), 1u);
    EXPECT_TRUE(TheFakeDpapi().unprotectCalls[0].input.empty());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GetStringUTFChars", "CryptUnprotectData", "ReleaseStringUTFChars"}));
}
