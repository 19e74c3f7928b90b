// The Linux sealing layer with its key file broken in every way we know of.
// Each case gets a fresh key path and runs its calls in a child process, so
// no key the layer may keep in memory carries over, the output can be
// inspected, and a crash fails only that case.
#include "bridge/dpapi.h"
#include "platform/linux/machine_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORNWICK_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#endif
#endif
#ifndef ORNWICK_LEAK_CHECK
#define ORNWICK_LEAK_CHECK() 0
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char PlainText[] = "sealed under a broken key?";

// PlainText with its zero byte, as the cases seal it.
Bytes PlainBytes()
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

int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Only root can become nobody; a plain user is already bound by the mode bits.
bool CanDropPrivileges()
{
    return geteuid() != 0 || getpwnam("nobody") != nullptr;
}

bool DropPrivileges()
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

void Seal(const Bytes& plain, Outcome& outcome, Bytes* blob)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    BYTE sentinel = 0xA5;
    DATA_BLOB DataOut = {0xDEADBEEF, &sentinel};
    outcome.protectResult = CryptProtectData(&DataIn, nullptr, nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &DataOut);
    if (outcome.protectResult) {
        if (blob != nullptr)
            blob->assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
        LocalFree(DataOut.pbData);
    } else {
        outcome.protectOutTouched = DataOut.cbData != 0xDEADBEEF || DataOut.pbData != &sentinel;
    }
}

void Unseal(const Bytes& blob, const Bytes& expected, Outcome& outcome)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    BYTE sentinel = 0xA5;
    DATA_BLOB DataOut = {0xDEADBEEF, &sentinel};
    LPWSTR strDesc = nullptr;
    outcome.unprotectResult = CryptUnprotectData(&DataIn, &strDesc, nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &DataOut);
    if (outcome.unprotectResult) {
        outcome.plaintextMatches = Bytes(DataOut.pbData, DataOut.pbData + DataOut.cbData) == expected;
        LocalFree(strDesc);
        LocalFree(DataOut.pbData);
    } else {
        outcome.unprotectOutTouched = DataOut.cbData != 0xDEADBEEF || DataOut.pbData != &sentinel
            || strDesc != nullptr;
    }
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs body in a child under the key path, with a wide-open umask so that a
// key's mode can't come from it, and with stdout and stderr captured.
ChildRun InChild(const fs::path& keyPath, bool asNobody, const std::function<void(Outcome&)>& body)
{
    int output[2], result[2];
    if (pipe(output) != 0 || pipe(result) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(output[0]);
        close(result[0]);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[1]);
        umask(0);
        setenv(MachineKeyVariable, keyPath.c_str(), 1);
        Outcome outcome;
        if (asNobody)
            outcome.droppedPrivileges = DropPrivileges() ? 1 : 0;
        if (outcome.droppedPrivileges != 0) {
            const int before = OpenDescriptors();
            body(outcome);
            outcome.fdsLeaked = OpenDescriptors() - before;
            outcome.leaks = ORNWICK_LEAK_CHECK();
        }
        const bool sent = write(result[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        _exit(sent ? 0 : 1);
    }
    close(output[1]);
    close(result[1]);
    ChildRun run;
    run.output = ReadAll(output[0]);
    const std::string reported = ReadAll(result[0]);
    close(output[0]);
    close(result[0]);
    waitpid(pid, &run.status, 0);
    if (reported.size() == sizeof run.outcome)
        std::memcpy(&run.outcome, reported.data(), sizeof run.outcome);
    return run;
}

// In a child: seals PlainBytes() and sends the blob back through stdout, the
// one channel left, its size first.
void SealAndSendBlob(Outcome& outcome)
{
    Bytes blob;
    Seal(PlainBytes(), outcome, &blob);
    const std::uint32_t size = static_cast<std::uint32_t>(blob.size());
    (void)!write(STDOUT_FILENO, &size, sizeof size);
    (void)!write(STDOUT_FILENO, blob.data(), blob.size());
}

// The blob that SealAndSendBlob sent; empty when the output holds none.
Bytes SentBlob(const ChildRun& run)
{
    if (run.output.size() < sizeof(std::uint32_t))
        return Bytes();
    return Bytes(run.output.begin() + sizeof(std::uint32_t), run.output.end());
}

bool ExitedCleanly(const ChildRun& run)
{
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes, fs::perms mode)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    fs::permissions(path, mode);
}

Bytes Pattern(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    return bytes;
}

bool Contains(const std::string& haystack, const Bytes& needle)
{
    return !needle.empty()
        && haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SealingFaults : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "ornwick-sealing-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        // Traversable by nobody, for the cases that drop privileges.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // A fresh folder for one case, open to nobody.
    fs::path Folder(const std::string& name)
    {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        return folder;
    }

    // A blob of PlainText sealed under exactly these key bytes.
    Bytes SealedUnder(const Bytes& key)
    {
        const fs::path path = Folder("sealer-" + std::to_string(++sealers)) / "machine.key";
        WriteFile(path, key, fs::perms::owner_read | fs::perms::owner_write);
        const ChildRun run = InChild(path, false, SealAndSendBlob);
        EXPECT_TRUE(ExitedCleanly(run) && run.outcome.protectResult) << run.output;
        return SentBlob(run);
    }

    fs::path root;
    int sealers = 0;
};

// How a case leaves the key path before the calls.
enum class Setup { Missing, File, Folder, DanglingLink, UnwritableFolder };

struct BrokenKey {
    const char* name;
    Setup setup;
    std::size_t fileBytes; // for Setup::File
    fs::perms fileMode;
    bool asNobody; // the mode bits must bind, which they don't for root
};

constexpr fs::perms PrivateMode = fs::perms::owner_read | fs::perms::owner_write;

const BrokenKey BrokenKeys[] = {
    {"missing (unsealing never creates one)", Setup::Missing, 0, PrivateMode, false},
    {"empty", Setup::File, 0, PrivateMode, false},
    {"one byte short", Setup::File, MachineKeyBytes - 1, PrivateMode, false},
    {"one byte long", Setup::File, MachineKeyBytes + 1, PrivateMode, false},
    {"unreadable", Setup::File, MachineKeyBytes, fs::perms::none, true},
    {"a folder", Setup::Folder, 0, PrivateMode, false},
    {"a dangling link", Setup::DanglingLink, 0, PrivateMode, false},
    {"missing in a folder it can't write", Setup::UnwritableFolder, 0, PrivateMode, true},
};

TEST_F(SealingFaults, BrokenKeyFileFailsCleanlyAndIsLeftAsItWas)
{
    for (const BrokenKey& row : BrokenKeys) {
        SCOPED_TRACE(row.name);
        if (row.asNobody && !CanDropPrivileges()) {
            std::cout << "[  SKIPPED ] " << row.name << ": running as root with no user nobody to drop to\n";
            continue;
        }
        const fs::path folder = Folder(std::string("case-") + std::to_string(&row - BrokenKeys));
        const fs::path path = folder / "machine.key";
        const Bytes fileBytes = Pattern(row.fileBytes, 0x31);
        switch (row.setup) {
        case Setup::Missing:
            break;
        case Setup::File:
            WriteFile(path, fileBytes, row.fileMode);
            break;
        case Setup::Folder:
            fs::create_directory(path);
            break;
        case Setup::DanglingLink:
            fs::create_symlink(folder / "nowhere", path);
            break;
        case Setup::UnwritableFolder:
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            break;
        }
        const std::vector<std::string> before = Listing(folder);

        // The blob would open if the layer made a key of whatever bytes it found.
        Bytes careless = fileBytes;
        careless.resize(MachineKeyBytes, 0);
        const Bytes blob = SealedUnder(careless);
        ASSERT_FALSE(blob.empty());

        const bool unsealOnly = row.setup == Setup::Missing;
        const ChildRun run = InChild(path, row.asNobody, [&](Outcome& outcome) {
            Unseal(blob, PlainBytes(), outcome);
            if (!unsealOnly)
                Seal(PlainBytes(), outcome, nullptr);
        });

        ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status << ": " << run.output;
        ASSERT_NE(run.outcome.droppedPrivileges, 0) << "could not become nobody";
        EXPECT_EQ(run.outcome.unprotectResult, FALSE);
        EXPECT_FALSE(run.outcome.unprotectOutTouched);
        if (!unsealOnly) {
            EXPECT_EQ(run.outcome.protectResult, FALSE);
            EXPECT_FALSE(run.outcome.protectOutTouched);
        }
        EXPECT_EQ(run.outcome.fdsLeaked, 0);
        EXPECT_EQ(run.outcome.leaks, 0);
        EXPECT_EQ(run.output, "") << "the layer printed something";

        EXPECT_EQ(Listing(folder), before) << "a key or a temporary file was left";
        if (row.setup == Setup::File) {
            EXPECT_EQ(ReadFile(path), fileBytes) << "the broken key was replaced";
            EXPECT_EQ(fs::status(path).permissions(), row.fileMode);
        }
        EXPECT_FALSE(fs::exists(folder / "nowhere")) << "a key was made through the link";
    }
}

TEST_F(SealingFaults, MissingKeyIsMadePrivateOnFirstSealAndOpensWhatItSealed)
{
    const fs::path path = Folder("fresh") / "made" / "on" / "demand" / "machine.key";
    const ChildRun sealing = InChild(path, false, SealAndSendBlob);
    ASSERT_TRUE(ExitedCleanly(sealing)) << sealing.output;
    ASSERT_EQ(sealing.outcome.protectResult, TRUE);
    EXPECT_EQ(sealing.outcome.fdsLeaked, 0);
    const Bytes blob = SentBlob(sealing);

    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::status(path).permissions(), PrivateMode) << "made under umask 0";
    const Bytes key = ReadFile(path);
    EXPECT_EQ(key.size(), MachineKeyBytes);
    EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"});
    EXPECT_FALSE(Contains(std::string(blob.begin(), blob.end()), key)) << "the key is in the blob";

    const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
        Unseal(blob, PlainBytes(), outcome);
    });
    ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
    EXPECT_EQ(opening.outcome.unprotectResult, TRUE);
    EXPECT_TRUE(opening.outcome.plaintextMatches);
    EXPECT_EQ(opening.output, "");
}

TEST_F(SealingFaults, BlobFromAnotherKeyIsRefused)
{
    const Bytes blob = SealedUnder(Pattern(MachineKeyBytes, 0x10));
    ASSERT_FALSE(blob.empty());
    const fs::path other = Folder("other") / "machine.key";
    WriteFile(other, Pattern(MachineKeyBytes, 0x11), PrivateMode);
    const ChildRun run = InChild(other, false, [&](Outcome& outcome) {
        Unseal(blob, PlainBytes(), outcome);
    });
    ASSERT_TRUE(ExitedCleanly(run)) << run.output;
    EXPECT_EQ(run.outcome.unprotectResult, FALSE);
    EXPECT_FALSE(run.outcome.unprotectOutTouched);
    EXPECT_EQ(run.outcome.leaks, 0);
    EXPECT_EQ(run.output, "");
}

// Processes sealing at once on a machine without a key must all end up with
// the one key that won: every blob opens, and the key is private.
TEST_F(SealingFaults, ProcessesCreatingTheKeyAtOnceShareOneKey)
{
    constexpr int Rounds = 4;
    constexpr int Processes = 8;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = Folder("race-" + std::to_string(round));
        const fs::path path = folder / "keys" / "machine.key";

        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        std::vector<int> blobs;
        for (int i = 0; i < Processes; ++i) {
            int blobPipe[2];
            ASSERT_EQ(pipe(blobPipe), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(start[1]);
                close(blobPipe[0]);
                umask(0);
                setenv(MachineKeyVariable, path.c_str(), 1);
                char go;
                (void)!read(start[0], &go, 1); // returns once the parent closes its end
                const std::string plain = "process " + std::to_string(i);
                DATA_BLOB DataIn = {static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
                DATA_BLOB DataOut = {0, nullptr};
                if (!CryptProtectData(&DataIn, nullptr, nullptr, nullptr, nullptr,
                                      CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &DataOut))
                    _exit(2);
                const bool sent = write(blobPipe[1], DataOut.pbData, DataOut.cbData) == static_cast<ssize_t>(DataOut.cbData);
                LocalFree(DataOut.pbData);
                _exit(sent ? 0 : 3);
            }
            close(blobPipe[1]);
            children.push_back(pid);
            blobs.push_back(blobPipe[0]);
        }
        close(start[0]);
        close(start[1]);

        std::vector<Bytes> sealed;
        for (int i = 0; i < Processes; ++i) {
            const std::string bytes = ReadAll(blobs[i]);
            close(blobs[i]);
            int status = 0;
            waitpid(children[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i << " status " << status;
            sealed.emplace_back(bytes.begin(), bytes.end());
        }

        EXPECT_EQ(fs::status(path).permissions(), PrivateMode);
        EXPECT_EQ(ReadFile(path).size(), MachineKeyBytes);
        EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"}) << "temporary files left";

        const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
            bool all = true;
            for (int i = 0; i < Processes; ++i) {
                const std::string plain = "process " + std::to_string(i);
                Unseal(sealed[i], Bytes(plain.begin(), plain.end()), outcome);
                all = all && outcome.unprotectResult == TRUE && outcome.plaintextMatches;
            }
            outcome.plaintextMatches = all;
        });
        ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
        EXPECT_TRUE(opening.outcome.plaintextMatches) << "a blob was sealed under a key that lost the race";
    }
}

} // namespace
