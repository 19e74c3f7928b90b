// A machine key sealed to a TPM: each case with a software TPM of its own
// (tests/support/software_tpm.h). Texts round-trip under it, it is unsealed
// once however many threads ask first, another TPM can't open it, a plain
// key sealed in place keeps opening its texts, and without the TPM stack,
// or with a TPM that stops answering, the calls fail with the notice.
#include "platform/linux/key_file.h"
#include "platform/linux/machine_key.h"
#include "platform/linux/tpm_binding.h"
#include "platform/linux/tpm_key.h"
#include "platform/linux/tpm_key_cache.h"
#include "platform/linux/unload.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"
#include "tests/support/software_tpm.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const char* const SealedText = "sealed under a key the TPM holds";

Bytes Text(int i)
{
    const std::string text = std::string(SealedText) + " #" + std::to_string(i);
    return Bytes(text.begin(), text.end());
}

// Where the dynamic loader finds a library of the TPM stack, if anywhere.
fs::path InstalledLibrary(const char* name)
{
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::error_code error;
        const fs::path path = fs::canonical(fs::path(folder) / name, error);
        if (!error)
            return path;
    }
    return {};
}

bool WriteProcFile(const char* path, const std::string& text)
{
    std::FILE* file = std::fopen(path, "w");
    return file != nullptr && std::fputs(text.c_str(), file) >= 0 && std::fclose(file) == 0;
}

// The notices of the layer in a child's output.
int NoticeLines(const std::string& output)
{
    int lines = 0;
    for (std::size_t at = output.find("ornwick: "); at != std::string::npos; at = output.find("ornwick: ", at + 1))
        ++lines;
    return lines;
}

class TpmKeyTest : public KeyFolderTest {
protected:
    void SetUp() override
    {
        KeyFolderTest::SetUp();
        if (!ProgramInstalled("swtpm"))
            GTEST_SKIP() << "swtpm is not installed (cmake/install-deps.sh installs it)";
        for (const char* library : Tss2Libraries)
            if (InstalledLibrary(library).empty())
                GTEST_SKIP() << library << " is not installed for this processor";
        ASSERT_EQ(sodium_init() >= 0, true);
    }

    void TearDown() override
    {
        unsetenv(TpmTctiVariable);
        KeyFolderTest::TearDown();
    }

    // A software TPM in this test's folder, which this process then uses.
    std::unique_ptr<SoftwareTpm> StartTpm(const std::string& name)
    {
        auto tpm = std::make_unique<SoftwareTpm>(root / name);
        EXPECT_TRUE(tpm->Started()) << "swtpm did not start in " << (root / name);
        setenv(TpmTctiVariable, tpm->Tcti().c_str(), 1);
        return tpm;
    }

    // Seals key to the TPM in use and writes it as the key file.
    void WriteSealedKey(const std::uint8_t key[MachineKeyBytes])
    {
        std::uint8_t file[TpmKeyMaxBytes];
        std::size_t size = 0;
        KeyProblem problem{};
        ASSERT_TRUE(SealTpmKey(key, file, &size, &problem)) << static_cast<int>(problem.reason);
        WriteFile(KeyPath("machine"), Bytes(file, file + size), PrivateMode);
    }

    Bytes RandomKey()
    {
        Bytes key(MachineKeyBytes);
        randombytes_buf(key.data(), key.size());
        return key;
    }
};

TEST_F(TpmKeyTest, TextsRoundTripUnderASealedKeyUnsealedOnce)
{
    const auto tpm = StartTpm("tpm");
    const Bytes key = RandomKey();
    WriteSealedKey(key.data());
    const std::uint64_t before = TpmUnsealCount();
    for (int i = 0; i < 20; ++i) {
        const Opened opened = Open(MustSeal(Text(i)));
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.plain, Text(i));
    }
    std::uint8_t loaded[MachineKeyBytes];
    ASSERT_TRUE(LoadMachineKey(false, loaded));
    EXPECT_EQ(Bytes(loaded, loaded + MachineKeyBytes), key) << "the key in use is the key sealed";
    EXPECT_EQ(TpmUnsealCount() - before, 1u);
    // A text no key opens re-reads the key file, which costs no new session.
    Bytes damaged = MustSeal(Text(0));
    damaged.back() ^= 1;
    EXPECT_FALSE(Open(damaged).ok);
    EXPECT_EQ(TpmUnsealCount() - before, 1u);
}

TEST_F(TpmKeyTest, ConcurrentFirstCallsMakeOneUnseal)
{
    const auto tpm = StartTpm("tpm");
    WriteSealedKey(RandomKey().data());
    const std::uint64_t before = TpmUnsealCount();
    constexpr int Threads = 12;
    std::atomic<int> ready{0};
    std::atomic<int> sealed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < Threads)
                sched_yield();
            const Sealed result = Seal(Text(t));
            if (result.ok && Open(result.blob).plain == Text(t))
                sealed.fetch_add(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(sealed.load(), Threads);
    EXPECT_EQ(TpmUnsealCount() - before, 1u);
}

// The file copied to another machine: that machine's TPM can't load it.
TEST_F(TpmKeyTest, AnotherTpmRefusesTheFileWithOneNotice)
{
    {
        const auto first = StartTpm("first");
        WriteSealedKey(RandomKey().data());
    }
    const auto second = StartTpm("second");
    const ChildExit run = RunInChild([] {
        const std::uint64_t before = TpmUnsealCount();
        for (int i = 0; i < 3; ++i)
            if (Seal(Text(i)).ok)
                return 1;
        return TpmUnsealCount() - before == 1 ? 0 : 2; // the refusal is kept
    });
    EXPECT_EQ(run.Code(), 0) << run.output;
    EXPECT_NE(run.output.find("the TPM refused the sealed key"), std::string::npos) << run.output;
    EXPECT_EQ(NoticeLines(run.output), 1) << run.output;
}

// A TPM that takes each command and never answers: the call gives up on
// it after TpmResponseMillis, sends it nothing more, and gives null.
TEST_F(TpmKeyTest, ATpmThatNeverAnswersGivesNull)
{
#ifdef ORNWICK_SILENT_TCTI
    {
        const auto tpm = StartTpm("tpm");
        WriteSealedKey(RandomKey().data());
    }
    setenv(TpmTctiVariable, ORNWICK_SILENT_TCTI ":", 1);
    const ChildExit run = RunInChild([] { return Seal(Text(0)).ok || Seal(Text(1)).ok ? 1 : 0; }, 60);
    EXPECT_EQ(run.Code(), 0) << run.output;
    EXPECT_NE(run.output.find("the TPM did not answer within 5 seconds"), std::string::npos) << run.output;
    EXPECT_EQ(NoticeLines(run.output), 1) << run.output;
#else
    GTEST_SKIP() << "the TPM stack's headers (libtss2-dev) are not installed to build a TPM that never answers";
#endif
}

// The library's unload closes the TPM stack and gives back the page of
// unsealed keys; calls after it start afresh.
TEST_F(TpmKeyTest, AnUnloadClosesTheStackAndWipesTheUnsealedKeys)
{
    const auto tpm = StartTpm("tpm");
    WriteSealedKey(RandomKey().data());
    const auto stackMapped = [] {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("libtss2-esys") != std::string::npos)
                return true;
        return false;
    };
    ReleaseSealingLayer(); // what sealing the key opened
    ASSERT_FALSE(stackMapped());
    ASSERT_TRUE(Open(MustSeal(Text(0))).ok);
    EXPECT_TRUE(stackMapped());
    EXPECT_EQ(TpmUnsealCount(), 1u);
    ReleaseSealingLayer();
    EXPECT_FALSE(stackMapped());
    EXPECT_EQ(TpmUnsealCount(), 0u) << "a fresh page";
    EXPECT_TRUE(Open(MustSeal(Text(1))).ok);
    EXPECT_EQ(TpmUnsealCount(), 1u);
}

// No TPM where the setting points, or one this user can't open, or nothing
// listening: each case its own notice, from the layer alone where it can
// tell before the TPM stack is asked.
TEST_F(TpmKeyTest, ATpmOutOfReachGivesNullAndSaysWhy)
{
    {
        const auto tpm = StartTpm("tpm");
        WriteSealedKey(RandomKey().data());
    }
    const fs::path closed = root / "closed-device";
    WriteFile(closed, Bytes{0}, fs::perms::none);
    struct Row {
        std::string tcti;
        const char* says;
        bool aloneOnStandardError;
        bool asNobody; // root opens any device file
    };
    const std::vector<Row> rows = {
        {"device:" + (root / "no-such-device").string(), "there is no TPM at", true, false},
        {"device:" + closed.string(), "can't be opened (Permission denied)", true, geteuid() == 0},
        {"swtpm:path=" + (root / "tpm" / "tpm.sock").string(), "can't be reached", false, false},
        {"nosuch:", "the TPM software stack can't be loaded (libtss2-tcti-nosuch.so.0)", false, false},
    };
    constexpr uid_t Nobody = 65534;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tcti);
        setenv(TpmTctiVariable, row.tcti.c_str(), 1);
        // The key shared with nobody's group, as a service's would be.
        if (row.asNobody) {
            ASSERT_EQ(chown(KeyPath("machine").c_str(), 0, Nobody), 0);
            fs::permissions(KeyPath("machine"), PrivateMode | fs::perms::group_read);
        }
        const ChildExit run = RunInChild([&] {
            if (row.asNobody && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
                return 2;
            return Seal(Text(0)).ok || Seal(Text(1)).ok ? 1 : 0;
        });
        EXPECT_EQ(run.Code(), 0) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(NoticeLines(run.output), 1) << run.output;
        if (row.aloneOnStandardError) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }
}

// A plain key sealed in place by the operator's tool: the same key, so
// every text sealed before still opens, now from the sealed file.
TEST_F(TpmKeyTest, APlainKeySealedInPlaceOpensEveryOldText)
{
    const auto tpm = StartTpm("tpm");
    constexpr int Texts = 4;
    const ChildExit made = RunInChild([&] {
        for (int i = 0; i < Texts; ++i)
            WriteFile(root / ("text" + std::to_string(i)), MustSeal(Text(i)), PrivateMode);
        return 0;
    });
    ASSERT_EQ(made.Code(), 0) << made.output;
    ASSERT_EQ(fs::file_size(KeyPath("machine")), MachineKeyBytes);
    const Bytes plain = ReadFile(KeyPath("machine"));

    const std::string command = std::string(ORNWICK_TPM_KEY_TOOL) + " seal " + KeyPath("machine").string() + " 2>&1";
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    const std::string said = ReadToEnd(fileno(tool));
    ASSERT_EQ(pclose(tool), 0) << said;
    EXPECT_EQ(said.rfind("ornwick-tpm-key: sealed " + KeyPath("machine").string(), 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    const Bytes file = ReadFile(KeyPath("machine"));
    ASSERT_GT(file.size(), MachineKeyBytes);
    EXPECT_EQ(std::memcmp(file.data(), TpmKeyMagic, sizeof TpmKeyMagic), 0);
    EXPECT_EQ(fs::status(KeyPath("machine")).permissions(), PrivateMode);
    EXPECT_EQ(Listing(root / "machine"), std::vector<std::string>{"machine.key"}) << "no temporary file left";

    const ChildExit opened = RunInChild([&] {
        for (int i = 0; i < Texts; ++i)
            if (Open(ReadFile(root / ("text" + std::to_string(i)))).plain != Text(i))
                return 1;
        std::uint8_t key[MachineKeyBytes];
        return LoadMachineKey(false, key) && Bytes(key, key + MachineKeyBytes) == plain ? 0 : 2;
    });
    EXPECT_EQ(opened.Code(), 0) << opened.output;
    EXPECT_EQ(NoticeLines(opened.output), 0) << opened.output;
}

// The documented recipe with tpm2-tools makes a file the layer opens: the
// tools' primary for these options is the layer's own template.
TEST_F(TpmKeyTest, TheToolsRecipeMakesAKeyTheLayerUnseals)
{
    if (!ProgramInstalled("tpm2_create"))
        GTEST_SKIP() << "tpm2-tools is not installed (cmake/install-deps.sh installs it)";
    const auto tpm = StartTpm("tpm");
    const Bytes key = RandomKey();
    const fs::path work = root / "recipe";
    fs::create_directories(work);
    WriteFile(work / "key.bin", key, PrivateMode);
    const std::string recipe = "cd " + work.string() + " && export TPM2TOOLS_TCTI=" + tpm->Tcti()
        + " && tpm2_createprimary -Q -C o -g sha256 -G ecc256:aes128cfb"
          " -a 'fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt' -c parent.ctx"
          " && tpm2_create -Q -C parent.ctx -g sha256 -a 'fixedtpm|fixedparent|userwithauth|noda'"
          " -i key.bin -u key.pub -r key.priv"
          " && tpm2_flushcontext -t"
          " && printf 'ORNWTPM\\n\\000\\001' | cat - key.pub key.priv > machine.key";
    ASSERT_EQ(std::system(recipe.c_str()), 0) << recipe;
    fs::copy_file(work / "machine.key", KeyPath("machine"));
    fs::permissions(KeyPath("machine"), PrivateMode);
    std::uint8_t loaded[MachineKeyBytes];
    ASSERT_TRUE(LoadMachineKey(false, loaded));
    EXPECT_EQ(Bytes(loaded, loaded + MachineKeyBytes), key);
}

// No TPM stack for the layer to load: hidden from a child by a mount
// namespace of its own where it is installed, missing already where not.
TEST_F(KeyFolderTest, WithoutTheTpmStackASealedKeyGivesNullAndItsNotice)
{
    Bytes file(TpmKeyMagic, TpmKeyMagic + sizeof TpmKeyMagic);
    file.push_back(TpmKeyVersion >> 8);
    file.push_back(TpmKeyVersion & 0xff);
    file.resize(200, 0x5a);
    WriteFile(KeyPath("machine"), file, PrivateMode);
    const fs::path library = InstalledLibrary(Tss2Libraries[0]);
    const ChildExit run = RunInChild([&] {
        if (!library.empty()) {
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return 77;
            if (!WriteProcFile("/proc/self/setgroups", "deny")
                || !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
                || !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
                return 77;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("/dev/null", library.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return 77;
        }
        for (int i = 0; i < 3; ++i)
            if (Seal(Text(i)).ok)
                return 1;
        return 0;
    });
    if (run.Code() == 77)
        GTEST_SKIP() << "no user and mount namespace to hide " << library << " in: " << run.output;
    EXPECT_EQ(run.Code(), 0) << run.output;
    EXPECT_NE(run.output.find("the TPM software stack can't be loaded (libtss2-mu.so.0)"), std::string::npos)
        << run.output;
    EXPECT_EQ(NoticeLines(run.output), 1) << run.output;
}

// A TPM that stops answering while the first calls wait for their key:
// the one talking to it waits for it (swtpm's own start does, without a
// limit; the kernel's device times its commands out), and every other ends
// with null after TpmWaitMillis rather than waiting on.
TEST_F(TpmKeyTest, CallsWaitingForAnUnsealThatHangsGiveNull)
{
    const auto tpm = StartTpm("tpm");
    WriteSealedKey(RandomKey().data());
    ASSERT_EQ(kill(tpm->Pid(), SIGSTOP), 0);
    const pid_t stopped = tpm->Pid();
    constexpr int Threads = 4;
    const ChildExit run = RunInChild([&] {
        std::atomic<int> sealed{0};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                if (Seal(Text(t)).ok)
                    sealed.fetch_add(1);
                done.fetch_add(1);
            });
        // All but the one talking to the TPM give up; then it answers again.
        while (done.load() < Threads - 1) {
            const timespec pause{0, 10000000};
            nanosleep(&pause, nullptr);
        }
        const bool waitedOut = sealed.load() == 0;
        kill(stopped, SIGCONT);
        for (std::thread& thread : threads)
            thread.join();
        return waitedOut && sealed.load() == 1 ? 0 : 1;
    }, 60);
    kill(tpm->Pid(), SIGCONT);
    EXPECT_EQ(run.Code(), 0) << run.output;
    EXPECT_NE(run.output.find("waited 10 seconds for the TPM"), std::string::npos) << run.output;
    EXPECT_EQ(NoticeLines(run.output), 1) << run.output;
}

// The ring beside a sealed key holds sealed keys too: each is unsealed
// once, when a text first needs it, and kept, so that texts that no key
// opens cost no session however many keys the ring holds.
TEST_F(TpmKeyTest, SealedRetiredKeysAreUnsealedOnceHoweverManyTextsFail)
{
    const auto tpm = StartTpm("tpm");
    const std::vector<std::string> retired = {"20260101T000000Z", "20260601T000000Z"};
    const fs::path ring = KeyPath("machine").string() + ".retired";
    fs::create_directory(ring);
    fs::permissions(ring, fs::perms::owner_all);
    std::vector<Bytes> blobs;
    // Each key's text sealed under a plain copy of it, at a path of its own.
    for (std::size_t i = 0; i <= retired.size(); ++i) {
        const Bytes key = RandomKey();
        const std::string name = "plain" + std::to_string(i);
        Folder(name);
        WriteFile(KeyPath(name), key, PrivateMode);
        setenv(MachineKeyVariable, KeyPath(name).c_str(), 1);
        blobs.push_back(MustSeal(Text(static_cast<int>(i))));
        WriteSealedKey(key.data());
        if (i < retired.size())
            fs::rename(KeyPath("machine"), ring / retired[i]);
    }
    setenv(MachineKeyVariable, KeyPath("machine").c_str(), 1);
    const std::uint64_t before = TpmUnsealCount();
    for (std::size_t i = 0; i < blobs.size(); ++i)
        EXPECT_EQ(Open(blobs[i]).plain, Text(static_cast<int>(i)));
    EXPECT_EQ(TpmUnsealCount() - before, blobs.size()) << "one session a sealed key";
    Bytes damaged = blobs[0];
    damaged.back() ^= 1;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Open(damaged).ok);
    EXPECT_EQ(TpmUnsealCount() - before, blobs.size()) << "a text no key opens costs no session";
}

} // namespace
