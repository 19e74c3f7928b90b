// What the entry points hand the JVM: only text it defines, only as long as
// a Java string can be.
#include "tests/bridge/bridge_fixture.h"

#include "bridge/sizes.h"
#include "bridge/text_scan.h"
#include "tests/support/foreign_plaintexts.h"
#include "tests/support/text_rule.h"

#include <string>
#include <vector>

namespace {

// A fake blob of no bytes but the tag; the fake unseals it to the override.
const std::string ProtectedTagOnly = "RkFLRQ==";

jstring Unprotect(JNIEnv* env, jstring argument)
{
    return Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(env, nullptr, argument);
}

jstring Protect(JNIEnv* env, jstring argument)
{
    return Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(env, nullptr, argument);
}

bool HasFourByteForm(const std::string& text)
{
    for (char byte : text.substr(0, text.find('\0')))
        if (static_cast<unsigned char>(byte) >= 0xF0)
            return true;
    return false;
}

} // namespace

using TextTest = BridgeTest;

TEST_F(TextTest, ForeignPlaintextGivesItsStringOrNull)
{
    for (const ForeignPlaintext& row : ForeignPlaintexts()) {
        SCOPED_TRACE(row.what);
        Fresh();
        TheFakeDpapi().hasPlaintextOverride = true;
        TheFakeDpapi().plaintextOverride = Bytes(row.sealed);

        const jstring result = Unprotect(env(), Text(ProtectedTagOnly));
        if (row.opens) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(TextOf(result), row.string);
        } else {
            EXPECT_EQ(result, nullptr);
        }

        // Text of modified UTF-8 goes to NewStringUTF as it stands; 4-byte
        // forms go to NewString; anything else reaches neither.
        std::vector<std::string> calls = {"GetStringUTFChars", "CryptUnprotectData", "LocalFree"};
        if (row.opens)
            calls.push_back(HasFourByteForm(row.sealed) ? "NewString" : "NewStringUTF");
        calls.insert(calls.end(), {"LocalFree", "ReleaseStringUTFChars"});
        EXPECT_EQ(Calls(), calls);
        ExpectAllReleasedAndWiped();
    }
}

// The UTF-16 copy of text with 4-byte forms: if it can't be had, or the JVM
// makes no string of it, the result is null and everything is released.
TEST_F(TextTest, FourByteFormsFailingGiveNullAndReleaseEverything)
{
    for (const bool failAllocation : {true, false}) {
        SCOPED_TRACE(failAllocation ? "UTF-16 copy not allocated" : "NewString fails");
        Fresh();
        TheFakeDpapi().hasPlaintextOverride = true;
        TheFakeDpapi().plaintextOverride = Bytes("key \xF0\x9F\x94\x91");
        if (failAllocation)
            TheAllocationHooks().failNext = 3; // after the decoded blob and the terminated copy
        jni->failNewUtf16String = !failAllocation;

        EXPECT_EQ(Unprotect(env(), Text(ProtectedTagOnly)), nullptr);
        std::vector<std::string> calls = {"GetStringUTFChars", "CryptUnprotectData", "LocalFree"};
        if (!failAllocation)
            calls.push_back("NewString");
        calls.insert(calls.end(), {"LocalFree", "ReleaseStringUTFChars"});
        EXPECT_EQ(Calls(), calls);
        EXPECT_EQ(TheAllocationHooks().count, 3);
        ExpectAllReleasedAndWiped();
    }
}

TEST(TextScan, CountsUtf16UnitsAndLatin1)
{
    const struct {
        std::string text;
        TextForm form;
        std::uint64_t units;
        bool latin1;
    } rows[] = {
        {"", TextForm::ModifiedUtf8, 0, true},
        {std::string(17, 'a'), TextForm::ModifiedUtf8, 17, true},
        {"a\xC0\x80\xC3\xBF", TextForm::ModifiedUtf8, 3, true}, // U+0000 and U+00FF are Latin-1
        {"\xC4\x80", TextForm::ModifiedUtf8, 1, false}, // U+0100 is not
        {"\xED\xA0\xBD\xED\xB8\x80", TextForm::ModifiedUtf8, 2, false},
        {"abcdefgh\xF0\x9F\x98\x80", TextForm::Utf8, 10, false},
        {"abcdefgh\xFF", TextForm::NotText, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        // An exact-size copy, so that a read past the end is caught.
        const std::vector<char> exact(row.text.begin(), row.text.end());
        const TextScan scan = ScanText(exact.data(), exact.size());
        EXPECT_EQ(scan.form, row.form);
        EXPECT_EQ(scan.utf16Length, row.units);
        EXPECT_EQ(scan.latin1, row.latin1);
    }
}

// A long ASCII run is read in steps of 32, 16 and 8 bytes: a zero byte, a
// 2-byte form, a byte of no form and a 4-byte form at each place of one,
// each scanned as the rule has it.
TEST(TextScan, FindsWhatEndsAnAsciiRunAtEveryPlace)
{
    const std::string breaks[] = {std::string(1, '\0'), "\xC3\xA9", "\xFF", "\xF0\x9F\x98\x80"};
    for (const std::string& inside : breaks) {
        for (std::size_t at = 0; at < 80; ++at) {
            std::string text(80, 'a');
            text.replace(at, 1, inside);
            SCOPED_TRACE(testing::PrintToString(text));
            const std::vector<char> exact(text.begin(), text.end());
            const TextByTheRule rule = ReadTextByTheRule(exact.data(), exact.size());
            const TextScan scan = ScanText(exact.data(), exact.size());
            EXPECT_EQ(scan.form, rule.scan.form);
            EXPECT_EQ(scan.utf16Length, rule.scan.utf16Length);
            EXPECT_EQ(scan.latin1, rule.scan.latin1);
        }
    }
}

// Every foreign plaintext, read as exactly its bytes: the form, the count
// that the size check takes, the Latin-1 flag and the units, as the rule has them.
TEST(TextScan, FollowsTheRuleOnEveryForeignPlaintext)
{
    for (const ForeignPlaintext& row : ForeignPlaintexts()) {
        SCOPED_TRACE(row.what);
        const std::vector<char> exact(row.sealed.begin(), row.sealed.end());
        const TextByTheRule rule = ReadTextByTheRule(exact.data(), exact.size());
        const TextScan scan = ScanText(exact.data(), exact.size());
        EXPECT_EQ(scan.form, rule.scan.form);
        EXPECT_EQ(scan.utf16Length, rule.scan.utf16Length);
        if (scan.form == TextForm::NotText)
            continue;
        EXPECT_EQ(scan.latin1, rule.scan.latin1);
        std::vector<jchar> units(static_cast<std::size_t>(scan.utf16Length));
        TextToUtf16(exact.data(), exact.size(), units.data());
        EXPECT_EQ(std::u16string(units.begin(), units.end()), rule.units);
    }
}

TEST(JavaStringSize, LongestStringThatFitsAndOneMore)
{
    EXPECT_TRUE(FitsInJavaString(2147483639u, true));
    EXPECT_FALSE(FitsInJavaString(2147483640u, true));
    EXPECT_TRUE(FitsInJavaString(1073741819u, false));
    EXPECT_FALSE(FitsInJavaString(1073741820u, false));
    // Past 2^32 a count that wrapped would look small again.
    EXPECT_FALSE(FitsInJavaString(0x100000005u, true));

    // 1,610,612,727 bytes make 2,147,483,636 characters; one more byte, 2,147,483,640.
    EXPECT_TRUE(ProtectedTextFitsInJavaString(1610612727u));
    EXPECT_FALSE(ProtectedTextFitsInJavaString(1610612728u));
    EXPECT_FALSE(ProtectedTextFitsInJavaString(0xFFFFFFFFu));
}

// A blob whose protected text would be longer than a Java string: null, with
// no text encoded and no string asked for, and the blob released.
TEST_F(TextTest, ProtectedTextTooLongForAJavaStringGivesNull)
{
    TheFakeDpapi().claimedBlobSize = 1610612728u;
    EXPECT_EQ(Protect(env(), Text("secret")), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GetStringUTFChars", "CryptProtectData", "LocalFree",
                                                 "ReleaseStringUTFChars"}));
    EXPECT_EQ(TheAllocationHooks().count, 0) << "the text was encoded";
    ExpectAllReleased();
}
