// The Linux sealing layer itself, under real keys in fresh folders.
#include "platform/linux/dpapi.h"
#include "platform/linux/sealed_blob.h"

#include "tests/support/exact_buffer.h"
#include "tests/platform/key_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

const WCHAR Description[] = u"W2KDummy";
constexpr DWORD MachineFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

Bytes Of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

struct CallShape {
    DWORD flags = MachineFlags;
    bool entropy = false;
    bool reserved = false;
    bool prompt = false;
};

// Seals an exact-size heap copy of plain; false when the layer refuses.
bool Seal(const Bytes& plain, Bytes* blob, LPCWSTR description = Description, const CallShape& shape = {})
{
    const auto input = ExactBytes(plain);
    DATA_BLOB DataIn = {static_cast<DWORD>(plain.size()), input.get()};
    DATA_BLOB DataOut = {0, nullptr};
    std::uint8_t extra = 0;
    DATA_BLOB entropy = {1, &extra};
    if (!CryptProtectData(&DataIn, description, shape.entropy ? &entropy : nullptr, shape.reserved ? &extra : nullptr,
                          shape.prompt ? reinterpret_cast<CRYPTPROTECT_PROMPTSTRUCT*>(&extra) : nullptr, shape.flags,
                          &DataOut))
        return false;
    blob->assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
    LocalFree(DataOut.pbData);
    return true;
}

Bytes Seal(const Bytes& plain)
{
    Bytes blob;
    EXPECT_TRUE(Seal(plain, &blob));
    return blob;
}

struct Opened {
    bool ok = false;
    Bytes plain;
    std::u16string description;
};

// Opens an exact-size heap copy of the first size bytes of blob. A refusal
// must leave both outputs as they were.
Opened Open(const Bytes& blob, std::size_t size, const CallShape& shape = {})
{
    const auto input = ExactCopy<std::uint8_t>(blob.data(), size);
    DATA_BLOB DataIn = {static_cast<DWORD>(size), input.get()};
    std::uint8_t untouched = 0;
    WCHAR untouchedDescription = 0;
    DATA_BLOB DataOut = {12345, &untouched};
    LPWSTR strDesc = &untouchedDescription;
    std::uint8_t extra = 0;
    DATA_BLOB entropy = {1, &extra};
    Opened opened;
    opened.ok = CryptUnprotectData(&DataIn, &strDesc, shape.entropy ? &entropy : nullptr,
                                   shape.reserved ? &extra : nullptr,
                                   shape.prompt ? reinterpret_cast<CRYPTPROTECT_PROMPTSTRUCT*>(&extra) : nullptr,
                                   shape.flags, &DataOut)
        != FALSE;
    if (!opened.ok) {
        EXPECT_EQ(DataOut.cbData, 12345u);
        EXPECT_EQ(DataOut.pbData, &untouched);
        EXPECT_EQ(strDesc, &untouchedDescription);
        return opened;
    }
    EXPECT_NE(DataOut.pbData, nullptr);
    EXPECT_NE(strDesc, nullptr);
    opened.plain.assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
    for (LPCWSTR unit = strDesc; unit != nullptr && *unit != 0; ++unit)
        opened.description.push_back(*unit);
    LocalFree(strDesc);
    LocalFree(DataOut.pbData);
    return opened;
}

Opened Open(const Bytes& blob, const CallShape& shape = {})
{
    return Open(blob, blob.size(), shape);
}

bool IsRegularFileOfMode0600(const std::filesystem::path& path, std::uintmax_t size)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600
        && static_cast<std::uintmax_t>(info.st_size) == size;
}

} // namespace

using SealingTest = KeyFolderTest;

TEST_F(SealingTest, RoundTripCreatesAPrivateKey)
{
    const Bytes plain = Of(std::string("secret\0", 7));
    const Opened opened = Open(Seal(plain));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.plain, plain);
    EXPECT_TRUE(IsRegularFileOfMode0600(KeyPath("machine"), MachineKeyBytes));
}

TEST_F(SealingTest, EmptyPlaintextRoundTrips)
{
    const Opened opened = Open(Seal(Bytes{}));
    ASSERT_TRUE(opened.ok);
    EXPECT_TRUE(opened.plain.empty());
}

TEST_F(SealingTest, DescriptionComesBackAsANewString)
{
    // Plain ASCII, empty, and characters beyond one byte and beyond the BMP.
    const std::u16string descriptions[] = {u"W2KDummy", u"", u"\u00e9t\u00e9 \U0001F600"};
    for (const std::u16string& description : descriptions) {
        SCOPED_TRACE(description.size());
        Bytes blob;
        ASSERT_TRUE(Seal(Of("x"), &blob, description.c_str()));
        const Opened opened = Open(blob);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.description, description);
    }
    // No description at all reads back as the empty one.
    Bytes blob;
    ASSERT_TRUE(Seal(Of("x"), &blob, nullptr));
    EXPECT_EQ(Open(blob).description, u"");
}

TEST_F(SealingTest, EveryChangedByteIsRefused)
{
    const Bytes blob = Seal(Of(std::string("secret\0", 7)));
    for (std::size_t i = 0; i < blob.size(); ++i) {
        for (const std::uint8_t flip : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
            Bytes changed = blob;
            changed[i] ^= flip;
            EXPECT_FALSE(Open(changed).ok);
        }
    }
}

TEST_F(SealingTest, EveryTruncationAndAnExtraByteAreRefused)
{
    const Bytes blob = Seal(Of(std::string("secret\0", 7)));
    for (std::size_t size = 0; size < blob.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(Open(blob, size).ok);
    }
    Bytes longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(Open(longer).ok);
}

TEST_F(SealingTest, BlobOfAnotherKeyIsRefused)
{
    const Bytes ours = Seal(Of("secret"));
    UseKey("other");
    const Bytes theirs = Seal(Of("secret"));
    EXPECT_FALSE(Open(ours).ok);
    EXPECT_TRUE(Open(theirs).ok);
    UseKey("machine");
    EXPECT_FALSE(Open(theirs).ok);
    EXPECT_TRUE(Open(ours).ok);
}

TEST_F(SealingTest, UnsealingNeverCreatesAKey)
{
    const Bytes blob = Seal(Of("secret"));
    UseKey("fresh");
    EXPECT_FALSE(Open(blob).ok);
    EXPECT_FALSE(std::filesystem::exists(KeyPath("fresh").parent_path()));
}

// Only machine scope, without entropy or a reserved pointer, is sealed;
// anything else is refused rather than sealed under rules the layer can't keep.
TEST_F(SealingTest, OnlyTheMachineScopeCallIsServed)
{
    struct ShapeCase {
        const char* name;
        CallShape shape;
        bool served;
    };
    const ShapeCase cases[] = {
        {"machine scope, no user interface", {MachineFlags}, true},
        {"machine scope", {CRYPTPROTECT_LOCAL_MACHINE}, true},
        {"a prompt structure, which is never shown", {MachineFlags, false, false, true}, true},
        {"user scope", {CRYPTPROTECT_UI_FORBIDDEN}, false},
        {"no flags", {0}, false},
        {"an unknown flag beside machine scope", {MachineFlags | 0x10}, false},
        {"optional entropy", {MachineFlags, true}, false},
        {"a reserved pointer", {MachineFlags, false, true}, false},
    };
    const Bytes blob = Seal(Of("secret"));
    for (const ShapeCase& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes sealed;
        EXPECT_EQ(Seal(Of("secret"), &sealed, Description, row.shape), row.served);
        EXPECT_EQ(Open(blob, row.shape).ok, row.served);
    }
}

// Processes that seal at once on a fresh machine race to create the key; all
// of them must end up using the one that won, left alone in its folder.
TEST_F(SealingTest, ProcessesSealingAtOnceShareOneKey)
{
    constexpr int Processes = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race" + std::to_string(round);
        UseKey(name);

        // The children wait for the pipe to close, so that they start together.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int child = 0; child < Processes; ++child) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char ignored;
                while (read(start[0], &ignored, 1) < 0) {
                }
                Bytes blob;
                const bool sealed = Seal(Of("child " + std::to_string(child)), &blob);
                const std::string out = (folder / (name + "-blob" + std::to_string(child))).string();
                std::FILE* file = sealed ? std::fopen(out.c_str(), "wb") : nullptr;
                const bool written = file != nullptr && std::fwrite(blob.data(), 1, blob.size(), file) == blob.size();
                const bool closed = file != nullptr && std::fclose(file) == 0;
                _exit(sealed && written && closed ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        for (int child = 0; child < Processes; ++child) {
            SCOPED_TRACE(child);
            std::ifstream in(folder / (name + "-blob" + std::to_string(child)), std::ios::binary);
            const Bytes blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const Opened opened = Open(blob);
            ASSERT_TRUE(opened.ok);
            EXPECT_EQ(opened.plain, Of("child " + std::to_string(child)));
        }
        EXPECT_TRUE(IsRegularFileOfMode0600(KeyPath(name), MachineKeyBytes));
        const auto entries = std::distance(std::filesystem::directory_iterator(KeyPath(name).parent_path()),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, 1) << "a temporary key file was left behind";
    }
}

namespace {

// The nonce of a blob: after the tag, the description's length and the description.
Bytes NonceOf(const Bytes& blob)
{
    const std::size_t units = blob[4] | blob[5] << 8 | blob[6] << 16 | static_cast<std::size_t>(blob[7]) << 24;
    const auto start = blob.begin() + static_cast<long>(8 + 2 * units);
    return Bytes(start, start + SealedBlobNonceBytes);
}

// The ways a process can be copied: fork runs the fork handlers, _Fork and
// a raw clone run none, so only the kernel can tell the copy it is one.
struct ChildMaker {
    const char* name;
    pid_t (*make)();
};

pid_t RawClone()
{
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

const ChildMaker ChildMakers[] = {
    {"fork", fork},
    {"_Fork", _Fork},
    {"raw clone", RawClone},
};

} // namespace

// Nonces are drawn once per thread and counted from there, so they must stay
// unique across calls, threads, and any copy of the process that copies a
// thread's state: the same plaintext sealed in parent and child must never
// give the same blob.
TEST_F(SealingTest, NoncesNeverRepeatAcrossCallsThreadsAndChildren)
{
    std::set<Bytes> nonces;
    for (int i = 0; i < 200; ++i)
        nonces.insert(NonceOf(Seal(Of("same"))));

    std::vector<Bytes> fromThreads[4];
    std::vector<std::thread> threads;
    for (auto& sink : fromThreads)
        threads.emplace_back([&sink] {
            for (int i = 0; i < 200; ++i) {
                Bytes blob;
                if (Seal(Of("same"), &blob))
                    sink.push_back(NonceOf(blob));
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& sink : fromThreads) {
        ASSERT_EQ(sink.size(), 200u);
        nonces.insert(sink.begin(), sink.end());
    }

    for (const ChildMaker& maker : ChildMakers) {
        SCOPED_TRACE(maker.name);
        // The child seals as this thread's copy; it sends its nonces back.
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t pid = maker.make();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(channel[0]);
            bool ok = true;
            for (int i = 0; i < 3 && ok; ++i) {
                Bytes blob;
                ok = Seal(Of("same"), &blob)
                    && write(channel[1], NonceOf(blob).data(), SealedBlobNonceBytes) == SealedBlobNonceBytes;
            }
            _exit(ok ? 0 : 1);
        }
        close(channel[1]);
        std::uint8_t nonce[SealedBlobNonceBytes];
        int fromChild = 0;
        while (read(channel[0], nonce, sizeof nonce) == static_cast<ssize_t>(sizeof nonce)) {
            EXPECT_TRUE(nonces.insert(Bytes(nonce, nonce + sizeof nonce)).second) << "the child repeated a nonce";
            ++fromChild;
        }
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(fromChild, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(nonces.insert(NonceOf(Seal(Of("same")))).second) << "the parent repeated its child's nonce";
    }

    EXPECT_EQ(nonces.size(), 200u + 4 * 200u + std::size(ChildMakers) * (3 + 3));
}

// A key that couldn't be had is not kept: once sealing has made it, it is used.
TEST_F(SealingTest, MissingKeyIsSeenOnceMade)
{
    UseKey("later");
    std::uint8_t ignored[64] = {};
    EXPECT_FALSE(Open(Bytes(ignored, ignored + sizeof ignored)).ok);
    EXPECT_FALSE(std::filesystem::exists(KeyPath("later")));
    const Bytes blob = Seal(Of("made"));
    EXPECT_TRUE(IsRegularFileOfMode0600(KeyPath("later"), MachineKeyBytes));
    EXPECT_TRUE(Open(blob).ok);
}
