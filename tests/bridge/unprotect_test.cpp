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

enum class UnprotectFault {
    NullArgument,
    NoCharacters,
    DecoderAllocation,
    UnsealingRefused,
    NoResultString,
    CopyAllocation
};

struct UnprotectFailure {
    const char* name;
    UnprotectFault fault;
    std::vector<std::string> calls; // nothing but the releases after the failing call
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

// The plaintext is terminated in the decoder's buffer, the first allocation;
// one longer than its blob in a copy of its own, the second.
const TrackedAllocation& DecodedBuffer()
{
    return TheAllocationHooks().allocations[0];
}

const std::vector<std::string> SuccessCalls = {"GetStringUTFChars", "CryptUnprotectData", "LocalFree",
                                               "NewStringUTF", "LocalFree", "ReleaseStringUTFChars"};

} // namespace

using UnprotectTest = BridgeTest;

TEST_F(UnprotectTest, EveryFailureGivesNullAndReleasesWhatWasTaken)
{
    const UnprotectFailure cases[] = {
        {"null argument", UnprotectFault::NullArgument, {}},
        {"no characters", UnprotectFault::NoCharacters, {"GetStringUTFChars"}},
        {"decoder allocation", UnprotectFault::DecoderAllocation, {"GetStringUTFChars", "ReleaseStringUTFChars"}},
        // No description was handed out, so none may be given to LocalFree.
        {"unsealing refused", UnprotectFault::UnsealingRefused,
         {"GetStringUTFChars", "CryptUnprotectData", "ReleaseStringUTFChars"}},
        {"no result string", UnprotectFault::NoResultString, SuccessCalls},
        {"copy allocation", UnprotectFault::CopyAllocation,
         {"GetStringUTFChars", "CryptUnprotectData", "LocalFree", "LocalFree", "ReleaseStringUTFChars"}},
    };
    for (const UnprotectFailure& row : cases) {
        SCOPED_TRACE(row.name);
        Fresh();
        jni->failGetChars = row.fault == UnprotectFault::NoCharacters;
        jni->failNewString = row.fault == UnprotectFault::NoResultString;
        TheFakeDpapi().refuseUnprotect = row.fault == UnprotectFault::UnsealingRefused;
        if (row.fault == UnprotectFault::DecoderAllocation)
            TheAllocationHooks().failNext = 1;
        // Only a plaintext longer than its blob gets a copy of its own.
        const bool copied = row.fault == UnprotectFault::CopyAllocation;
        if (copied) {
            TheAllocationHooks().failNext = 2;
            TheFakeDpapi().hasPlaintextOverride = true;
            TheFakeDpapi().plaintextOverride = Bytes("hello");
        }
        const jstring argument = row.fault == UnprotectFault::NullArgument ? nullptr
                                                                           : Text(copied ? ProtectedTagOnly : ProtectedHello);

        EXPECT_EQ(Unprotect(env(), argument), nullptr);
        EXPECT_EQ(Calls(), row.calls);
        ExpectAllReleasedAndWiped();

        // Once the service handed out plaintext, it is wiped however the call ends.
        bool wiped = false;
        const bool unsealed = row.fault == UnprotectFault::NoResultString || row.fault == UnprotectFault::CopyAllocation;
        EXPECT_EQ(Freed("plaintext", &wiped), unsealed);
        EXPECT_EQ(wiped, unsealed);
        EXPECT_EQ(Freed("description", &wiped), unsealed);
        if (row.fault == UnprotectFault::NoResultString) {
            EXPECT_EQ(TheAllocationHooks().tracked, 1);
            EXPECT_GE(DecodedBuffer().zeroPrefixAtRelease, Bytes("hello\0"s).size() + 1);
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
        ExpectAllReleasedAndWiped();
        bool wiped = false;
        EXPECT_TRUE(Freed("description", &wiped));
        EXPECT_TRUE(Freed("plaintext", &wiped));
        EXPECT_TRUE(wiped);
        const std::size_t plaintext = row.plaintextOverride ? row.plaintext.size() : row.sealed.size() - FakeSealTag.size();
        const bool copied = plaintext > row.sealed.size();
        EXPECT_EQ(TheAllocationHooks().tracked, copied ? 2 : 1);
        if (copied)
            EXPECT_TRUE(TheAllocationHooks().allocations[1].wipedAtRelease);
        else
            EXPECT_GE(DecodedBuffer().zeroPrefixAtRelease, plaintext + 1);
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
