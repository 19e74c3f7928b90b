// The fault matrix on Linux: the bridge over the fake JVM, the fake sealing
// service and the allocation hooks, each call out failing in turn.
#include "tests/support/bridge_over_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bytes C0 80 are how modified UTF-8, the form JNI strings take, writes U+0000, so the round
// trip carries that character with no zero byte that would end the text early.
const char PlainText[] = "fault matrix \xC0\x80 text";

// What one case leaves behind. The fake JVM is kept here, not inside RunCase, because the result's
// text and the releases are read from it after the call.
struct FaultRun {
    FakeJni jni;
    jstring result = nullptr;
    std::vector<std::string> log;
    int allocations = 0;
};

// What the fake service makes of PlainText, for the unprotect cases.
std::string ProtectedText()
{
    // This runs the bridge's own protect with no fault armed. The log and counts it leaves are
    // cleared by RunCase's reset, and a null result comes back as an empty string for the caller
    // to assert on.
    ResetFakes();
    FakeJni jni;
    InitFakeJni(jni);
    const jstring text = CallEntryPoint(EntryPoint::Protect, Env(jni), MakeJavaString(jni, PlainText));
    return text != nullptr ? TextOf(text) : std::string();
}

void RunCase(const FaultTable& table, int failing, const std::string& input, FaultRun& run)
{
    ResetFakes();
    InitFakeJni(run.jni);
    const jstring argument = MakeJavaString(run.jni, input);
    // Armed after the reset, which would disarm it, and just before the call it is meant for.
    InjectFault(table, failing, run.jni);
    run.result = CallEntryPoint(table.entry, Env(run.jni), argument);
    run.log = CallLog();
    run.allocations = TheAllocationHooks().count;
}

class FaultMatrix : public testing::Test {
protected:
    void TearDown() override { ResetFakes(); }
};

TEST_F(FaultMatrix, EveryCallOutFailingInTurnGivesNullAndReleasesEverything)
{
    const std::string protectedText = ProtectedText();
    ASSERT_FALSE(protectedText.empty());

    for (const FaultTable& table : FaultTables) {
        // One arm is a temporary, so the conditional yields a new string either way, and the
        // reference keeps it alive for the whole loop body.
        const std::string& input = table.entry == EntryPoint::Protect ? std::string(PlainText) : protectedText;
        // The extra pass, with failing equal to table.count, fails nothing and checks the success
        // path.
        for (int failing = 0; failing <= table.count; ++failing) {
            SCOPED_TRACE(DescribeFault(table, failing));
            FaultRun run;
            RunCase(table, failing, input, run);

            if (failing < table.count)
                EXPECT_EQ(run.result, nullptr);
            else if (table.entry == EntryPoint::Unprotect)
                EXPECT_TRUE(run.result != nullptr && TextOf(run.result) == PlainText) << "no round trip";
            else
                EXPECT_NE(run.result, nullptr);

            // These pointers lead into run.log's strings, so the log must stay unchanged until the
            // checker returns.
            std::vector<const char*> names;
            for (const std::string& name : run.log)
                names.push_back(name.c_str());
            const char* wrong = CheckFaultLog(table, failing, names.data(), static_cast<int>(names.size()));
            EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "") << "; log: " << testing::PrintToString(run.log);
            // InjectFault arms this same number: if the second allocation is to fail, the count
            // must end at 2, so the failed try is counted and none may follow.
            EXPECT_EQ(run.allocations, FaultAllocations(table, failing)) << "allocations tried";

            ExpectReleased(ReleasesOfFakes(run.jni, table.entry == EntryPoint::Unprotect));
        }
    }
}

// The table's own checker must reject the faults it exists to catch.
TEST(FaultTable, CheckerRejectsCallsAfterAFailureAndMissingCalls)
{
    // The rows' failing numbers are step positions in this table: 0 takes the characters, 1
    // decodes, 2 unseals. Reordering its steps or the tables changes what the rows mean.
    const FaultTable& unprotect = FaultTables[1];
    struct Row {
        const char* what;
        int failing;
        std::vector<const char*> log;
        bool accepted;
    };
    // A release after the failure is accepted even where nothing was taken, as the second row
    // shows; leaks and needless releases are not this checker's concern.
    const Row rows[] = {
        {"chars refused, nothing after", 0, {"GetStringUTFChars"}, true},
        {"chars refused, released anyway", 0, {"GetStringUTFChars", "ReleaseStringUTFChars"}, true},
        {"decode failed, unsealed anyway", 1, {"GetStringUTFChars", "CryptUnprotectData", "ReleaseStringUTFChars"},
         false},
        {"unseal refused, then a string made", 2,
         {"GetStringUTFChars", "CryptUnprotectData", "NewStringUTF", "ReleaseStringUTFChars"}, false},
        {"unseal refused, releases only", 2, {"GetStringUTFChars", "CryptUnprotectData", "ReleaseStringUTFChars"},
         true},
        {"unseal never tried", 2, {"GetStringUTFChars", "ReleaseStringUTFChars"}, false},
        {"calls out of order", 4, {"CryptUnprotectData", "GetStringUTFChars", "NewStringUTF"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const char* wrong = CheckFaultLog(unprotect, row.failing, row.log.data(), static_cast<int>(row.log.size()));
        EXPECT_EQ(wrong == nullptr, row.accepted) << (wrong ? wrong : "accepted");
    }
}

} // namespace
