// The entry points over the real sealing layer, with the JVM faked.
#include "com_quelbrin_ornwick_OrnwickJava.h"

#include "tests/sealing/key_folder.h"
#include "tests/support/fake_jni.h"
#include "tests/support/foreign_plaintexts.h"
#include "tests/support/release_contract.h"
#include "tests/support/sealed_elsewhere.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

class BridgeSealingTest : public KeyFolderTest {
protected:
    FakeJni jni;

    void SetUp() override
    {
        KeyFolderTest::SetUp();
        InitFakeJni(jni);
    }

    void TearDown() override
    {
        ExpectReleased(JniReleases(jni));
        KeyFolderTest::TearDown();
    }

    jstring Protect(const std::string& utf)
    {
        return Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(Env(jni), nullptr, MakeJavaString(jni, utf));
    }

    jstring Unprotect(const std::string& utf)
    {
        return Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(Env(jni), nullptr, MakeJavaString(jni, utf));
    }
};

} // namespace

TEST_F(BridgeSealingTest, ProtectedStringsComeBack)
{
    // Modified UTF-8, as the JVM hands strings out.
    const std::string strings[] = {"", "secret", "a\xC0\x80" "b", "\xC3\xA9t\xC3\xA9",
                                   "\xED\xA0\xBD\xED\xB8\x80", std::string(100000, 'x')};
    for (const std::string& chars : strings) {
        SCOPED_TRACE(testing::PrintToString(chars.substr(0, 16)));
        const jstring text = Protect(chars);
        ASSERT_NE(text, nullptr);
        const jstring back = Unprotect(TextOf(text));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(TextOf(back), chars);
    }
}

// Sealed by some other program, without the zero byte that protect adds.
TEST_F(BridgeSealingTest, PlaintextWithoutTrailingZeroComesBackWhole)
{
    const std::string protectedText = SealedElsewhere("whole");
    ASSERT_FALSE(protectedText.empty());
    const jstring back = Unprotect(protectedText);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TextOf(back), "whole");
}

TEST_F(BridgeSealingTest, ForeignPlaintextGivesItsStringOrNull)
{
    for (const ForeignPlaintext& row : ForeignPlaintexts()) {
        SCOPED_TRACE(row.what);
        const std::string protectedText = SealedElsewhere(row.sealed);
        ASSERT_FALSE(protectedText.empty());
        const jstring back = Unprotect(protectedText);
        if (row.opens) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(TextOf(back), row.string);
        } else {
            EXPECT_EQ(back, nullptr);
        }
    }
}

// Text that is not exactly what protect wrote gives null, not a partial or
// wrong string.
TEST_F(BridgeSealingTest, DamagedTextGivesNull)
{
    const jstring made = Protect(std::string(100, 's'));
    ASSERT_NE(made, nullptr);
    const std::string text = TextOf(made);
    ASSERT_GT(text.size(), 76u);

    std::string changed = text;
    changed[text.size() / 2] = changed[text.size() / 2] == 'A' ? 'B' : 'A';
    const std::string damaged[] = {
        "",
        "not protected text",
        changed,
        text.substr(0, text.size() - 4),
        text.substr(0, 76) + "\n" + text.substr(76), // wrapped the way MIME tools do
    };
    for (const std::string& row : damaged) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Unprotect(row), nullptr);
    }
}
