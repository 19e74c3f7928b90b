// The fault matrix against the real DLL: each of its calls out failing in
// turn, the JNI ones through the host's JNIEnv, the others through the DLL's
// patched imports of crypt32, LocalFree and the C allocator.
#include "tests/faults/fault_table.h"
#include "tests/windows/fault_imports.h"
#include "tests/windows/host_jni.h"
#include "tests/windows/host_library.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char PlainText[] = "fault matrix \xC0\x80 text";

struct JniFaults {
    bool failGetChars = false;
    bool failNewString = false;
};

JniFaults jniFaults;
JNINativeInterface_ hostFunctions; // the host's own, which the ones below wrap

void Log(const char* name)
{
    if (Watching())
        TheWatchedCall().log.push_back(name);
}

const char* JNICALL FaultGetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy)
{
    Log("GetStringUTFChars");
    return jniFaults.failGetChars ? nullptr : hostFunctions.GetStringUTFChars(env, string, isCopy);
}

void JNICALL FaultReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars)
{
    Log("ReleaseStringUTFChars");
    hostFunctions.ReleaseStringUTFChars(env, string, chars);
}

jstring JNICALL FaultNewStringUTF(JNIEnv* env, const char* utf)
{
    Log("NewStringUTF");
    return jniFaults.failNewString ? nullptr : hostFunctions.NewStringUTF(env, utf);
}

// The host's JNIEnv, its three functions logged and able to fail.
void InitFaultJni(HostJni& jni)
{
    InitHostJni(jni);
    hostFunctions = jni.table;
    jni.table.GetStringUTFChars = FaultGetStringUTFChars;
    jni.table.ReleaseStringUTFChars = FaultReleaseStringUTFChars;
    jni.table.NewStringUTF = FaultNewStringUTF;
}

const BoundNative& EntryOf(const FaultTable& table)
{
    return table.entry == EntryPoint::Protect ? TheOrnwickLibrary().protect : TheOrnwickLibrary().unprotect;
}

void Inject(const FaultTable& table, int failing)
{
    jniFaults = JniFaults{};
    TheWatchedCall() = WatchedCall{};
    if (failing == table.count)
        return;
    switch (table.steps[failing].call) {
    case CallOut::GetStringUTFChars:
        jniFaults.failGetChars = true;
        break;
    case CallOut::CryptProtectData:
        TheWatchedCall().refuseProtect = true;
        break;
    case CallOut::CryptUnprotectData:
        TheWatchedCall().refuseUnprotect = true;
        break;
    case CallOut::NewStringUTF:
        jniFaults.failNewString = true;
        break;
    case CallOut::CodecAllocation:
    case CallOut::CopyAllocation:
        TheWatchedCall().failAllocation = FaultAllocations(table, failing);
        break;
    }
}

// One watched call of the table's entry point on input; the JNIEnv's record
// stays in jni, the imports' in TheWatchedCall().
jstring WatchedRun(const FaultTable& table, int failing, const std::string& input, HostJni& jni)
{
    InitFaultJni(jni);
    const jstring argument = JavaString(jni, input);
    Inject(table, failing);
    BeginWatch();
    const jstring result = CallNative(EntryOf(table), jni, argument);
    EndWatch();
    return result;
}

void ExpectEverythingReleased(const HostJni& jni)
{
    const WatchedCall& call = TheWatchedCall();
    EXPECT_EQ(jni.charsGivenBack, jni.charsTaken);
    EXPECT_TRUE(jni.charsOut.empty());
    EXPECT_EQ(jni.strangeReleases, 0);
    EXPECT_TRUE(call.service.empty()) << "a buffer from crypt32 was not given to LocalFree";
    EXPECT_EQ(call.strangeLocalFrees, 0) << "LocalFree of a buffer crypt32 did not hand out";
    for (const auto& block : call.heap)
        EXPECT_EQ(block.second.entryAllocation, 0) << "allocation " << block.second.entryAllocation << " not freed";
    EXPECT_EQ(call.strangeFrees, 0) << "free of a block not allocated during the call";
}

// Nothing that held plaintext goes back to the heap with it still inside.
void ExpectPlaintextWiped(const FaultTable& table)
{
    if (table.entry != EntryPoint::Unprotect)
        return;
    const WatchedCall& call = TheWatchedCall();
    EXPECT_EQ(call.unwipedPlaintext, 0) << "plaintext given back to LocalFree unwiped";
    for (const auto& freed : call.wipedAtFree) // 1 is the decoded blob, not plaintext
        EXPECT_TRUE(freed.first == 1 || freed.second) << "plaintext copy freed unwiped";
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
        SetEntryAllocationSite(nullptr);
    }

    // Protects PlainText and opens it again without faults, and learns from
    // those calls where the entry points' allocations come from: all of
    // theirs, and nothing else, are asked for from one place. The protected
    // text, or empty when that fails.
    std::string LearnFromRoundTrip()
    {
        const FaultTable& protect = FaultTables[0];
        const FaultTable& unprotect = FaultTables[1];
        std::set<const void*> sites;
        HostJni jni;
        const jstring sealed = WatchedRun(protect, protect.count, PlainText, jni);
        sites.insert(TheWatchedCall().allocationSites.begin(), TheWatchedCall().allocationSites.end());
        if (sealed == nullptr)
            return {};
        const std::string text = Utf(sealed);
        const jstring opened = WatchedRun(unprotect, unprotect.count, text, jni);
        sites.insert(TheWatchedCall().allocationSites.begin(), TheWatchedCall().allocationSites.end());
        EXPECT_TRUE(opened != nullptr && Utf(opened) == PlainText) << "no round trip";
        EXPECT_EQ(sites.size(), 1u) << "the allocations of a call without faults come from more than one place";
        if (sites.size() != 1)
            return {};
        SetEntryAllocationSite(*sites.begin());
        return text;
    }
};

} // namespace

TEST_F(FaultMatrixHost, EveryCallOutFailingInTurnGivesNullAndReleasesEverything)
{
    const std::string protectedText = LearnFromRoundTrip();
    ASSERT_FALSE(protectedText.empty());

    for (const FaultTable& table : FaultTables) {
        const std::string input = table.entry == EntryPoint::Protect ? std::string(PlainText) : protectedText;
        for (int failing = 0; failing <= table.count; ++failing) {
            SCOPED_TRACE(DescribeFault(table, failing));
            HostJni jni;
            const jstring result = WatchedRun(table, failing, input, jni);
            const WatchedCall& call = TheWatchedCall();

            if (failing < table.count)
                EXPECT_EQ(result, nullptr);
            else if (table.entry == EntryPoint::Unprotect)
                EXPECT_TRUE(result != nullptr && Utf(result) == PlainText) << "no round trip";
            else
                EXPECT_NE(result, nullptr);

            std::vector<const char*> names;
            for (const std::string& name : call.log)
                names.push_back(name.c_str());
            const char* wrong = CheckFaultLog(table, failing, names.data(), static_cast<int>(names.size()));
            EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "") << "; log: " << testing::PrintToString(call.log);
            EXPECT_EQ(call.allocations, FaultAllocations(table, failing)) << "allocations tried";

            ExpectEverythingReleased(jni);
            ExpectPlaintextWiped(table);
        }
    }
}
