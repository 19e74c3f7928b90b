// The fake JVM's NewString, which the entry points' tests rely on to see the
// characters a Java string would hold: its modified UTF-8, its count, its
// failure on demand and its log.
#include "tests/support/fake_jni.h"

#include <gtest/gtest.h>

#include <string>

TEST(FakeJniNewString, GivesTheCharactersAsTheJvmsModifiedUtf8)
{
    struct Row {
        const char* what;
        std::u16string units;
        std::string utf;
    };
    const Row rows[] = {
        {"empty", u"", ""},
        {"ASCII", u"Az", "Az"},
        {"U+0000 as C0 80", std::u16string(1, u'\0'), "\xC0\x80"},
        {"U+00E9 in two bytes, U+4E2D in three", u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD"},
        {"U+1F600: each surrogate in three bytes", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CallLog().clear();
        FakeJni jni;
        InitFakeJni(jni);
        const auto* units = reinterpret_cast<const jchar*>(row.units.data());
        const jstring made = Env(jni)->NewString(units, static_cast<jsize>(row.units.size()));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(TextOf(made), row.utf);
        ASSERT_EQ(jni.madeUtf16Strings.size(), 1u);
        EXPECT_EQ(jni.madeUtf16Strings[0], row.units);
        EXPECT_EQ(CallLog(), std::vector<std::string>{"NewString"});
    }
}

TEST(FakeJniNewString, FailsOnDemandAndStillLogs)
{
    CallLog().clear();
    FakeJni jni;
    InitFakeJni(jni);
    jni.failNewUtf16String = true;
    const jchar unit = u'a';
    EXPECT_EQ(Env(jni)->NewString(&unit, 1), nullptr);
    EXPECT_TRUE(jni.madeUtf16Strings.empty());
    EXPECT_EQ(CallLog(), std::vector<std::string>{"NewString"});
}
