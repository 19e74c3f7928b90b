// The operator's lines: one for each reason, once per path and reason, and
// how a notice shows a path, row by row from tests/support/notice_escapes.table
// (which the loader's lines keep too), and what that keeps off an operator's
// terminal: a forged line, an escape, a flood of lines.
#include "platform/linux/key_notice.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct EscapeRow {
    int line;
    std::string bytes, shown, why;
};

// The table's bytes column: \xNN for a byte, \\ for a backslash.
std::string Unwritten(const std::string& written)
{
    std::string bytes;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (written[i] == '\\' && i + 3 < written.size() && written[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(written.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += written[i];
        }
    }
    return bytes;
}

std::vector<EscapeRow> EscapeRows()
{
    std::vector<EscapeRow> rows;
    std::ifstream table(ORNWICK_NOTICE_ESCAPES);
    std::string text;
    for (int line = 1; std::getline(table, text); ++line) {
        if (text.empty() || text[0] == '#')
            continue;
        const std::size_t first = text.find('\t');
        const std::size_t second = first == std::string::npos ? first : text.find('\t', first + 1);
        if (second == std::string::npos) {
            ADD_FAILURE() << ORNWICK_NOTICE_ESCAPES << ":" << line << " has fewer than 3 columns: " << text;
            continue;
        }
        rows.push_back({line, Unwritten(text.substr(0, first)), text.substr(first + 1, second - first - 1),
                        text.substr(second + 1)});
    }
    return rows;
}

std::string Shown(const std::string& bytes)
{
    std::string text(4 * bytes.size() + 1, '\0');
    const int length = ShownForNotice(&text[0], text.size(), bytes.data(), bytes.size());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

TEST(NoticeText, EachRowIsShownAsTheTableSays)
{
    const std::vector<EscapeRow> rows = EscapeRows();
    ASSERT_GT(rows.size(), 10u) << "read from " << ORNWICK_NOTICE_ESCAPES;
    for (const EscapeRow& row : rows) {
        SCOPED_TRACE(std::string(ORNWICK_NOTICE_ESCAPES ":") + std::to_string(row.line) + ": " + row.why);
        EXPECT_EQ(Shown(row.bytes), row.shown);
    }
}

// Every single byte, and every pair: nothing below 0x20 or 0x7f comes
// through, and every byte is shown as itself or as \xNN.
TEST(NoticeText, NoControlByteComesThrough)
{
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            const std::string bytes = {static_cast<char>(first), static_cast<char>(second)};
            const std::string shown = Shown(bytes);
            ASSERT_TRUE(std::none_of(shown.begin(), shown.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                << first << " " << second;
            ASSERT_TRUE(shown.size() == 2 || shown.size() == 5 || shown.size() == 8) << first << " " << second;
        }
}

// The lines that tell the operator to set the key's variable, or that name
// the one folder made when missing or the key's size, name them in full.
TEST(NoticeText, NamesTheVariableAndTheDefaultFolder)
{
    const auto line = [](const char* path, KeyRefusal reason, const char* where) {
        KeyProblem problem{reason, 0, {}};
        std::snprintf(problem.where, sizeof problem.where, "%s", where);
        std::string text(4096, '\0');
        text.resize(static_cast<std::size_t>(KeyNoticeText(&text[0], text.size(), path, problem)));
        return text;
    };
    EXPECT_EQ(line("keys/machine.key", KeyRefusal::RelativePath, ""),
              "ornwick: no machine key at keys/machine.key: the path is not absolute; set ORNWICK_MACHINE_KEY to an "
              "absolute path");
    EXPECT_EQ(line("/srv/keys/machine.key", KeyRefusal::FolderMissing, "/srv/keys"),
              "ornwick: no machine key at /srv/keys/machine.key: folder /srv/keys does not exist, and no key is made "
              "outside an existing folder (only /var/lib/ornwick is made when missing); mount or make it, or "
              "correct ORNWICK_MACHINE_KEY");
    const std::string slip = line("/srv/keys/machine.key ", KeyRefusal::KeyName, "/srv/keys/machine.key ");
    const std::string slipEnd = "the real one; correct ORNWICK_MACHINE_KEY";
    EXPECT_EQ(slip.substr(slip.size() - std::min(slip.size(), slipEnd.size())), slipEnd) << slip;

    EXPECT_EQ(line("/srv/keys/machine.key", KeyRefusal::KeySize, "/srv/keys/machine.key"),
              "ornwick: no machine key at /srv/keys/machine.key: /srv/keys/machine.key is neither a 32-byte key nor "
              "a key sealed to a TPM; restore the key from a backup");

    std::string made(4096, '\0');
    made.resize(static_cast<std::size_t>(NewKeyNoticeText(&made[0], made.size(), "/srv/keys/machine.key")));
    EXPECT_EQ(made,
              "ornwick: new machine key at /srv/keys/machine.key: there was none, so this process made it; only this "
              "key opens what is sealed from now on: back it up, and if a key was expected here, correct "
              "ORNWICK_MACHINE_KEY");
}

namespace fs = std::filesystem;

class NoticeLines : public KeyFolderTest {};

// A key path with a newline and a terminal escape in it gives one line,
// which shows them.
TEST_F(NoticeLines, PathCanNotForgeALineOrHideOne)
{
    const std::string forged = (root / "keys\nornwick: all is well\x1b[8m/machine.key").string();
    const ChildExit run = RunInChild([&] {
        setenv(MachineKeyVariable, forged.c_str(), 1);
        return Seal(Bytes{'x'}).ok ? 1 : 0;
    });
    ASSERT_EQ(run.Code(), 0) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(root.string() + "/keys\\x0aornwick: all is well\\x1b[8m/machine.key"), std::string::npos)
        << run.output;
}

// A process that has printed 64 notices says once that it prints no more,
// and then prints none.
TEST_F(NoticeLines, AFullTableSaysSoOnce)
{
    const ChildExit run = RunInChild([&] {
        for (int i = 0; i < 70; ++i) {
            const std::string path = (root / ("unmounted-" + std::to_string(i)) / "machine.key").string();
            setenv(MachineKeyVariable, path.c_str(), 1);
            if (Seal(Bytes{'x'}).ok)
                return 1;
        }
        return 0;
    });
    ASSERT_EQ(run.Code(), 0) << run.output;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.output.substr(at, end - at));
    ASSERT_EQ(lines.size(), 65u) << run.output;
    EXPECT_NE(lines[63].find("unmounted-63"), std::string::npos) << lines[63];
    EXPECT_EQ(lines[64].rfind("ornwick: further notices of the machine key are suppressed", 0), 0u) << lines[64];
}

} // namespace

// The line an operator reads: the key's path, the check, where, and the
// fix; once per process for each path and reason, however many threads
// fail on it.
TEST_F(NoticeLines, NoticeIsOneLinePerPathAndReasonOnStandardError)
{
    const fs::path missing = root / "unmounted" / "machine.key";
    const fs::path zero = Folder("zero") / "machine.key";
    WriteFile(zero, Bytes(MachineKeyBytes, 0), PrivateMode);
    const ChildExit run = RunInChild([&] {
        setenv(MachineKeyVariable, missing.c_str(), 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] {
                for (int j = 0; j < 20; ++j)
                    (void)Seal(Bytes{'x'});
            });
        for (std::thread& thread : threads)
            thread.join();
        setenv(MachineKeyVariable, zero.c_str(), 1);
        const bool sealed = Seal(Bytes{'x'}).ok || Open(Bytes(64, 1)).ok;
        setenv(MachineKeyVariable, "relative/machine.key", 1);
        const bool relative = Seal(Bytes{'x'}).ok;
        return sealed || relative ? 1 : 0;
    });
    ASSERT_EQ(run.Code(), 0) << run.output;
    const std::string lines[] = {
        "ornwick: no machine key at " + missing.string() + ": folder " + missing.parent_path().string()
            + " does not exist, and no key is made outside an existing folder",
        "ornwick: no machine key at " + zero.string() + ": " + zero.string() + " holds only zero bytes",
        "ornwick: no machine key at relative/machine.key: the path is not absolute",
    };
    std::size_t at = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(run.output.compare(at, line.size(), line), 0) << run.output;
        at = run.output.find('\n', at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    EXPECT_EQ(at, run.output.size()) << "more lines than one per path and reason: " << run.output;
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// Every reason has a line of its own that names where it happened.
TEST(NoticeText, EveryReasonHasItsOwnLine)
{
    std::vector<std::string> seen;
    for (int reason = static_cast<int>(KeyRefusal::RelativePath);
         reason <= static_cast<int>(KeyRefusal::TpmBusy); ++reason) {
        static KeyProblem problem;
        problem.reason = static_cast<KeyRefusal>(reason);
        problem.error = EACCES;
        std::snprintf(problem.where, sizeof problem.where, "/the/place");
        char text[8192];
        ASSERT_GT(KeyNoticeText(text, sizeof text, "/the/place/machine.key", problem), 0);
        const std::string line = text;
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.rfind("ornwick: no machine key at /the/place/machine.key: ", 0), 0u);
        const bool namesWhere = problem.reason == KeyRefusal::RelativePath || problem.reason == KeyRefusal::PathTooLong
            || problem.reason == KeyRefusal::KeyMissing || problem.reason == KeyRefusal::TpmKeyDamaged
            || problem.reason == KeyRefusal::TpmRefused || problem.reason == KeyRefusal::TpmFailed
            || problem.reason == KeyRefusal::TpmSilent || problem.reason == KeyRefusal::TpmBusy;
        if (!namesWhere) {
            EXPECT_NE(line.find("/the/place", 51), std::string::npos);
        }
        for (const std::string& other : seen)
            EXPECT_NE(line, other);
        seen.push_back(line);
    }
}
