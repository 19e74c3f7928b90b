// The sealing layer's calls in a child process under a key path of the
// test's choosing: each case gets a fresh key path and runs its calls in a
// child, so no key the layer may keep in memory carries over, the output can
// be inspected, and a crash fails only that case. Shared by the tests of
// which keys are trusted, of a key that changes, and of making the key.
#pragma once

#include "platform/linux/key_notice.h"
#include "platform/linux/machine_key.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline const char PlainText[] = "sealed under a broken key?";

// PlainText with its zero byte, as the cases seal it.
inline Bytes PlainBytes()
{
    return Bytes(PlainText, PlainText + sizeof PlainText);
}

// What a child reports back through its result pipe.
struct Outcome {
    int protectResult = -1; // -1: not called
    bool protectOutTouched = false;
    int unprotectResult = -1;
    bool unprotectOutTouched = false;
    bool plaintextMatches = false;
    int fdsLeaked = 0;
    int leaks = 0;
    int droppedPrivileges = -1; // -1 not asked, 0 failed, 1 done
};

struct ChildRun {
    Outcome outcome;
    std::string output; // everything the child wrote to stdout and stderr
    int status = 0;
};

inline constexpr uid_t OtherUser = 65534; // nobody's, though chown needs no such user

constexpr std::filesystem::perms Mode(unsigned bits)
{
    return static_cast<std::filesystem::perms>(bits);
}

// Only root can become nobody; a plain user is already bound by the mode bits.
inline bool CanDropPrivileges()
{
    return geteuid() != 0 || getpwnam("nobody") != nullptr;
}

inline bool DropPrivileges()
{
    if (geteuid() != 0)
        return true;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0
        || setuid(nobody->pw_uid) != 0)
        return false;
    // A changed uid makes /proc/self root's; the sanitizers and the fd count read it.
    return prctl(PR_SET_DUMPABLE, 1) == 0 && setuid(0) != 0;
}

// In a child: seals plain, without a description, and keeps what came of it.
inline void SealInto(Outcome& outcome, const Bytes& plain, Bytes* blob)
{
    const Sealed sealed = Seal(plain, nullptr);
    outcome.protectResult = sealed.ok ? TRUE : FALSE;
    outcome.protectOutTouched = sealed.outputTouched;
    if (blob != nullptr)
        *blob = sealed.blob;
}

// In a child: opens blob and keeps what came of it.
inline void OpenInto(Outcome& outcome, const Bytes& blob, const Bytes& expected)
{
    const Opened opened = Open(blob);
    outcome.unprotectResult = opened.ok ? TRUE : FALSE;
    outcome.unprotectOutTouched = opened.outputTouched;
    if (opened.ok)
        outcome.plaintextMatches = opened.plain == expected;
}

// Runs body in a child under the key path, with a wide-open umask so that a
// key's mode can't come from it, and with stdout and stderr captured. A call
// that hangs ends the child by the watchdog's SIGALRM instead of hanging the test.
inline ChildRun InChild(const std::filesystem::path& keyPath, bool asNobody,
                        const std::function<void(Outcome&)>& body, const std::filesystem::path& workingFolder = {})
{
    const ChildResult<Outcome> child = RunInChild<Outcome>([&](Outcome& outcome) {
        umask(0);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(4);
        setenv(MachineKeyVariable, keyPath.c_str(), 1);
        if (asNobody)
            outcome.droppedPrivileges = DropPrivileges() ? 1 : 0;
        if (outcome.droppedPrivileges != 0) {
            const int before = OpenDescriptorCount();
            body(outcome);
            outcome.fdsLeaked = OpenDescriptorCount() - before;
            outcome.leaks = ChildLeaks();
        }
    });
    ChildRun run;
    run.output = child.output;
    run.status = child.status;
    if (child.reported)
        run.outcome = child.report;
    return run;
}

// In a child: sends a blob back through stdout, the one channel left, its
// size first; a child may send several.
inline void SendBlob(const Bytes& blob)
{
    const std::uint32_t size = static_cast<std::uint32_t>(blob.size());
    (void)!write(STDOUT_FILENO, &size, sizeof size);
    (void)!write(STDOUT_FILENO, blob.data(), blob.size());
}

// In a child: seals PlainBytes() and sends the blob back.
inline void SealAndSendBlob(Outcome& outcome)
{
    Bytes blob;
    SealInto(outcome, PlainBytes(), &blob);
    SendBlob(blob);
}

// What a child wrote: the blobs it sent, in order, and the layer's lines
// on standard error (a notice, a new key's announcement) between them.
struct ChildOutput {
    std::vector<Bytes> blobs;
    std::vector<std::string> lines;
};

inline ChildOutput SplitOutput(const std::string& output)
{
    static const std::string lineLead = "ornwick: ";
    ChildOutput split;
    std::size_t at = 0;
    std::uint32_t size = 0;
    while (at < output.size()) {
        if (output.compare(at, lineLead.size(), lineLead) == 0) {
            const std::size_t end = output.find('\n', at);
            split.lines.push_back(output.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? output.size() : end + 1;
            continue;
        }
        if (output.size() - at < sizeof size)
            break;
        std::memcpy(&size, output.data() + at, sizeof size);
        at += sizeof size;
        if (output.size() - at < size)
            break;
        split.blobs.emplace_back(output.begin() + static_cast<long>(at), output.begin() + static_cast<long>(at + size));
        at += size;
    }
    return split;
}

// The blobs that a child sent, in order.
inline std::vector<Bytes> SentBlobs(const ChildRun& run)
{
    return SplitOutput(run.output).blobs;
}

// The layer's lines in a child's output.
inline std::vector<std::string> NoticeLines(const std::string& output)
{
    return SplitOutput(output).lines;
}

// How the line that announces a key made at path begins.
inline std::string NewKeyLead(const std::filesystem::path& path)
{
    return "ornwick: new machine key at " + path.string() + ": ";
}

// The first blob a child sent; empty when it sent none.
inline Bytes SentBlob(const ChildRun& run)
{
    const std::vector<Bytes> blobs = SentBlobs(run);
    return blobs.empty() ? Bytes() : blobs.front();
}

// A path as the layer's lines show it (key_notice.h).
inline std::string ShownPath(const std::string& path)
{
    std::string shown(4 * path.size() + 1, '\0');
    shown.resize(static_cast<std::size_t>(ShownForNotice(&shown[0], shown.size(), path.data(), path.size())));
    return shown;
}

// Output that is one or more notices of the key at path, none twice.
inline bool OnlyNotices(const std::string& output, const std::string& path)
{
    const std::string lead = "ornwick: no machine key at " + ShownPath(path) + ": ";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            return false;
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, lead.size(), lead) != 0 || std::count(lines.begin(), lines.begin() + i, lines[i]) != 0)
            return false;
    return !lines.empty();
}

inline bool ExitedCleanly(const ChildRun& run)
{
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

inline Bytes Pattern(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    return bytes;
}

class SealingFaults : public KeyFolderTest {
protected:
    // A blob of PlainText sealed under exactly these key bytes.
    Bytes SealedUnder(const Bytes& key)
    {
        const std::filesystem::path path = Folder("sealer-" + std::to_string(++sealers)) / "machine.key";
        WriteFile(path, key, PrivateMode);
        const ChildRun run = InChild(path, false, SealAndSendBlob);
        EXPECT_TRUE(ExitedCleanly(run) && run.outcome.protectResult) << run.output;
        return SentBlob(run);
    }

    int sealers = 0;
};
