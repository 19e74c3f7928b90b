// The fault matrix against the real DLL: each of its calls out failing in
// turn, the JNI ones through the fake JNIEnv, the others through the DLL's
// patched imports of crypt32, LocalFree and the C allocator.
#include "tests/windows/host_test.h"

#include <string>
#include <vector>

namespace {

const char PlainText[] = "fault matrix \xC0\x80 text";

// One watched call of the table's entry point on input; the JNIEnv's record
// stays in jni, the imports' in TheWatchedCall(), the calls of both in CallLog().
jstring WatchedRun(const FaultTable& table, int failing, const std::string& input, FakeJni& jni)
{
    InitFakeJni(jni);
    const jstring argument = MakeJavaString(jni, input);
    InjectFault(table, failing, jni);
    CallLog().clear();
    BeginWatch();
    const jstring result = CallNative(EntryOf(table), Env(jni), argument);
    EndWatch();
    return result;
}

class FaultMatrixHost : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(InstallFaultImports(TheOrnwickLibrary().module, error)) << error;
    }

    void TearDown() override
    {
        EndWatch();
        RemoveFaultImports();
    }

    // Protects PlainText and opens it again without faults: each call asks
    // for the allocations its table names and no more, so that every one the
    // wrappers count is the entry point's. The protected text, or empty when
    // that fails.
    std::string RoundTrip()
    {
        const FaultTable& protect = FaultTables[0];
        const FaultTable& unprotect = FaultTables[1];
        FakeJni jni;
        const jstring sealed = WatchedRun(protect, protect.count, PlainText, jni);
        const int protectAllocations = TheWatchedCall().allocations;
        if (sealed == nullptr)
            return {};
        const std::string text = TextOf(sealed);
        const jstring opened = WatchedRun(unprotect, unprotect.count, text, jni);
        EXPECT_TRUE(opened != nullptr && TextOf(opened) == PlainText) << "no round trip";
        const bool theTables = protectAllocations == FaultAllocations(protect, protect.count)
            && TheWatchedCall().allocations == FaultAllocations(unprotect, unprotect.count);
        EXPECT_TRUE(theTables) << "a call without faults asked for allocations its table doesn't name";
        return theTables ? text : std::string();
    }
};

} // namespace

TEST_F(FaultMatrixHost, EveryCallOutFailingInTurnGivesNullAndReleasesEverything)
{
    const std::string protectedText = RoundTrip();
    ASSERT_FALSE(protectedText.empty());

    for (const FaultTable& table : FaultTables) {
        const std::string input = table.entry == EntryPoint::Protect ? std::string(PlainText) : protectedText;
        for (int failing = 0; failing <= table.count; ++failing) {
            SCOPED_TRACE(DescribeFault(table, failing));
            FakeJni jni;
            const jstring result = WatchedRun(table, failing, input, jni);
            const WatchedCall& call = TheWatchedCall();

            if (failing < table.count)
                EXPECT_EQ(result, nullptr);
            else if (table.entry == EntryPoint::Unprotect)
                EXPECT_TRUE(result != nullptr && TextOf(result) == PlainText) << "no round trip";
            else
                EXPECT_NE(result, nullptr);

            std::vector<const char*> names;
            for (const std::string& name : CallLog())
                names.push_back(name.c_str());
            const char* wrong = CheckFaultLog(table, failing, names.data(), static_cast<int>(names.size()));
            EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "") << "; log: " << testing::PrintToString(CallLog());
            EXPECT_EQ(call.allocations, FaultAllocations(table, failing)) << "allocations tried";

            ExpectReleased(ReleasesOfWatchedCall(jni, table.entry == EntryPoint::Unprotect));
        }
    }
}
