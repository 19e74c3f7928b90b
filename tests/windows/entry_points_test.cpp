// The DLL's two entry points, bound and called as a JVM would, sealing with
// Wine's crypt32.
#include "tests/support/exact_buffer.h"
#include "tests/support/host_cases.h"
#include "tests/windows/host_test.h"

#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// One line of RFC 4648 Base64: alphabet characters in groups of four, "="
// only to pad the last group.
bool IsOneLineBase64(const std::string& text)
{
    if (text.size() % 4 != 0)
        return false;
    // Where the padding starts: 3 for "TWE=", and 0 for an empty text, since npos + 1 wraps to 0,
    // so an empty text passes.
    const std::size_t body = text.find_last_not_of('=') + 1;
    if (text.size() - body > 2)
        return false;
    // The first character outside the alphabet must be the first padding sign, or there must be
    // none. "TW=E" has no padding at its end, yet its first such character is at 2, so it fails,
    // as does a line break.
    return text.find_first_not_of(Rfc4648Alphabet) == (body == text.size() ? std::string::npos : body);
}

using EntryPoints = HostTest;

} // namespace

TEST(Binding, EachMethodIsFoundByTheFirstNameTheJvmTries)
{
    EXPECT_EQ(TheOrnwickLibrary().protect.name, JvmLookupNames("CryptProtectData").front());
    EXPECT_EQ(TheOrnwickLibrary().unprotect.name, JvmLookupNames("CryptUnprotectData").front());
}

TEST_F(EntryPoints, EveryKindOfTextRoundTripsThroughOneLineOfBase64)
{
    for (const HostText& row : RoundTripTexts()) {
        SCOPED_TRACE(row.what);
        const auto text = Protect(row.utf);
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(IsOneLineBase64(*text)) << *text;
        EXPECT_EQ(Unprotect(*text), row.utf);
    }
}

TEST_F(EntryPoints, NullGivesNullWithNothingTaken)
{
    EXPECT_EQ(CallNative(TheOrnwickLibrary().protect, Env(jni), nullptr), nullptr);
    EXPECT_EQ(CallNative(TheOrnwickLibrary().unprotect, Env(jni), nullptr), nullptr);
    EXPECT_EQ(jni.charsTaken, 0);
    EXPECT_TRUE(jni.madeStrings.empty());
}

TEST_F(EntryPoints, TextThatIsNoIntactBlobGivesNull)
{
    const auto sealed = Protect("a secret");
    ASSERT_TRUE(sealed.has_value());
    for (const DamagedText& row : DamagedTexts) {
        SCOPED_TRACE(row.what);
        const std::size_t made = jni.madeStrings.size();
        EXPECT_EQ(Unprotect(Damaged(row, *sealed)), std::nullopt);
        EXPECT_EQ(jni.madeStrings.size(), made);
    }
}

TEST(EntryPointsThreads, EightThreadsAtOnceAllRoundTripExactly)
{
    constexpr int Threads = 8;
    constexpr int Rounds = 20;
    struct Outcome {
        int exact = 0;
        ReleaseRecord releases;
    };
    // Full size before a thread starts, so each can write its own element with no lock and no
    // reallocation.
    std::vector<Outcome> outcomes(Threads);
    std::promise<void> start;
    const std::shared_future<void> started = start.get_future().share();

    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, started, &outcomes] {
            // The one call log serves one thread; each of these keeps its own.
            std::vector<std::string> calls;
            FakeJni jni;
            InitFakeJni(jni);
            jni.log = &calls;
            started.wait();
            const OrnwickLibrary& library = TheOrnwickLibrary();
            for (int round = 0; round < Rounds; ++round) {
                // The filler grows by 97 bytes a round, from 0 to 1843, and its letter differs by
                // thread, so a mixed-up buffer shows as an inexact text.
                const std::string utf = "thread " + std::to_string(t) + " round " + std::to_string(round) + " \xC3\xA9"
                    + std::string(static_cast<std::size_t>(round * 97), static_cast<char>('a' + t));
                const jstring sealed = CallNative(library.protect, Env(jni), MakeJavaString(jni, utf));
                const jstring opened = sealed == nullptr ? nullptr : CallNative(library.unprotect, Env(jni), sealed);
                if (opened != nullptr && TextOf(opened) == utf)
                    ++outcomes[t].exact;
            }
            outcomes[t].releases = JniReleases(jni);
        });
    }
    start.set_value();
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < Threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(outcomes[t].exact, Rounds);
        // Two per round, one for protect and one for unprotect: 40. A failed sealing skips the
        // second, and the count falls short.
        EXPECT_EQ(outcomes[t].releases.charsTaken, 2 * Rounds);
        ExpectReleased(outcomes[t].releases);
    }
}
