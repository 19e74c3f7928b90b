// The ring of retired keys beside the machine key: a text sealed under any
// key of the ring opens, a retired key that fails the trust rule is skipped
// with its notice, and a key retired while a process runs is found by it as
// soon as it has seen the key that replaced it.
#include "platform/linux/key_ring.h"

#include "tests/sealing/key_in_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class KeyRingTest : public SealingFaults {
protected:
    fs::path key;  // the machine key's path
    fs::path ring; // its ring's folder

    void SetUp() override
    {
        SealingFaults::SetUp();
        key = Folder("ring") / "machine.key";
        ring = key.string() + RetiredKeysSuffix;
        fs::create_directory(ring);
        fs::permissions(ring, Mode(0700));
    }

    // A retired key of these bytes under that name, mode 0600.
    void Retire(const std::string& name, const Bytes& bytes) const { WriteFile(ring / name, bytes, PrivateMode); }

    // Opens every blob in one child under the key; whether each opened.
    std::vector<bool> OpenedInOneChild(const std::vector<Bytes>& blobs, std::string* output = nullptr)
    {
        const ChildExit run = RunInChild([&] {
            setenv(MachineKeyVariable, key.c_str(), 1);
            int opened = 0;
            for (std::size_t i = 0; i < blobs.size(); ++i)
                if (Open(blobs[i]).ok)
                    opened |= 1 << i;
            return opened;
        });
        EXPECT_GE(run.Code(), 0) << HowItEnded(run.status) << run.output;
        if (output != nullptr)
            *output = run.output;
        std::vector<bool> opened;
        for (std::size_t i = 0; i < blobs.size(); ++i)
            opened.push_back((run.Code() >> i & 1) != 0);
        return opened;
    }
};

TEST_F(KeyRingTest, TextsOfEveryKeyOfTheRingOpen)
{
    const Bytes current = Pattern(MachineKeyBytes, 1);
    const Bytes newer = Pattern(MachineKeyBytes, 2);
    const Bytes older = Pattern(MachineKeyBytes, 3);
    WriteFile(key, current, PrivateMode);
    Retire("20260101T000000Z", older);
    Retire("20260601T000000Z", newer);
    // A name that begins with a dot is the rotation's, never a key.
    Retire(".copy-1234", Pattern(MachineKeyBytes, 4));
    const std::vector<Bytes> blobs = {SealedUnder(current), SealedUnder(newer), SealedUnder(older),
                                      SealedUnder(Pattern(MachineKeyBytes, 4)),
                                      SealedUnder(Pattern(MachineKeyBytes, 5))};
    std::string output;
    EXPECT_EQ(OpenedInOneChild(blobs, &output), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(output, "") << "a text that no key opens is no key's problem";
}

// The ring is bounded: past MaxRetiredKeys, the oldest names are not tried.
TEST_F(KeyRingTest, OnlyTheNewestKeysOfAnOverfullRingAreTried)
{
    const Bytes current = Pattern(MachineKeyBytes, 1);
    WriteFile(key, current, PrivateMode);
    std::vector<Bytes> retired;
    for (unsigned i = 0; i <= MaxRetiredKeys; ++i) {
        retired.push_back(Pattern(MachineKeyBytes, static_cast<std::uint8_t>(10 + i)));
        char name[32];
        std::snprintf(name, sizeof name, "2026%02u01T000000Z", 1 + i);
        Retire(name, retired.back());
    }
    const std::vector<bool> opened = OpenedInOneChild({SealedUnder(retired.front()), SealedUnder(retired[1]),
                                                       SealedUnder(retired.back())});
    EXPECT_EQ(opened, (std::vector<bool>{false, true, true}));
}

// A retired key that fails the trust rule is skipped, said once, and the
// texts that need it give null; the other keys of the ring still serve.
TEST_F(KeyRingTest, ARefusedRetiredKeyIsSkippedWithItsNotice)
{
    struct Case {
        const char* name;
        const char* expected; // in the notice, after the retired key's path
        bool asRoot;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"readable by others", "group or others can write", false,
         [](const fs::path& file) { fs::permissions(file, Mode(0644)); }},
        {"owned by another user", "is owned by a user other than root or this one", true,
         [](const fs::path& file) { ASSERT_EQ(chown(file.c_str(), OtherUser, OtherUser), 0); }},
        {"not 32 bytes", "is neither a 32-byte key nor a key sealed to a TPM", false,
         [](const fs::path& file) { fs::resize_file(file, MachineKeyBytes + 7); }},
        {"a link", "is not a regular file", false,
         [](const fs::path& file) {
             const fs::path target = file.parent_path().parent_path() / ("target-" + file.filename().string());
             fs::rename(file, target);
             fs::create_symlink(target, file);
         }},
    };
    const Bytes current = Pattern(MachineKeyBytes, 1);
    WriteFile(key, current, PrivateMode);
    const Bytes good = Pattern(MachineKeyBytes, 2);
    Retire("20260101T000000Z", good);
    const Bytes goodBlob = SealedUnder(good);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.asRoot && geteuid() != 0) {
            std::printf("skipped row \"%s\": only root can give a file to another user\n", row.name);
            continue;
        }
        const std::string name = "20260601T00000" + std::to_string(&row - cases) + "Z";
        const Bytes spoilt = Pattern(MachineKeyBytes, static_cast<std::uint8_t>(20 + (&row - cases)));
        Retire(name, spoilt);
        row.spoil(ring / name);
        std::string output;
        EXPECT_EQ(OpenedInOneChild({SealedUnder(spoilt), goodBlob, SealedUnder(spoilt)}, &output),
                  (std::vector<bool>{false, true, false}));
        const std::string lead = "ornwick: skipped the retired key " + (ring / name).string() + ": ";
        EXPECT_EQ(output.compare(0, lead.size(), lead), 0) << output;
        EXPECT_NE(output.find(row.expected), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "said more than once: " << output;
        std::error_code ignored;
        fs::remove(ring / name, ignored);
    }
}

// The ring's folder is under the folder rule: one others can write spoils
// every key in it.
TEST_F(KeyRingTest, ARingFolderOthersCanWriteIsRefused)
{
    const Bytes current = Pattern(MachineKeyBytes, 1);
    WriteFile(key, current, PrivateMode);
    const Bytes retired = Pattern(MachineKeyBytes, 2);
    Retire("20260101T000000Z", retired);
    fs::permissions(ring, Mode(0777));
    std::string output;
    EXPECT_EQ(OpenedInOneChild({SealedUnder(retired)}, &output), (std::vector<bool>{false}));
    EXPECT_NE(output.find("ornwick: skipped the retired key " + (ring / "20260101T000000Z").string()),
              std::string::npos)
        << output;
}

// A key shared with a group, as the README shares it (root's, mode 0640),
// has its ring shared the same way: a member of the group who is not root
// opens the texts of its retired keys.
TEST_F(KeyRingTest, TheGroupOfASharedKeyOpensTheTextsOfItsRetiredKeys)
{
    if (geteuid() != 0 || !CanDropPrivileges())
        GTEST_SKIP() << "needs root, to share a key of root's with the user nobody's group";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const Bytes current = Pattern(MachineKeyBytes, 1);
    const Bytes retired = Pattern(MachineKeyBytes, 2);
    WriteFile(key, current, Mode(0640));
    Retire("20260101T000000Z", retired);
    fs::permissions(ring / "20260101T000000Z", Mode(0640));
    fs::permissions(ring, Mode(0750));
    for (const fs::path& shared : {key, ring, ring / "20260101T000000Z"})
        ASSERT_EQ(chown(shared.c_str(), 0, nobody->pw_gid), 0);
    const Bytes blob = SealedUnder(retired);
    const ChildRun run = InChild(key, true, [&](Outcome& outcome) { OpenInto(outcome, blob, PlainBytes()); });
    ASSERT_TRUE(ExitedCleanly(run)) << run.output;
    EXPECT_EQ(run.outcome.droppedPrivileges, 1);
    EXPECT_EQ(run.outcome.unprotectResult, TRUE) << run.output;
    EXPECT_TRUE(run.outcome.plaintextMatches);
    EXPECT_EQ(run.output, "");
}

// The ring is listed at most once a second under one key: a key retired
// beside a running process by hand (no rotation, the key unchanged) is
// found once a second has passed.
TEST_F(KeyRingTest, TheRingIsListedAgainOnceASecond)
{
    const Bytes current = Pattern(MachineKeyBytes, 1);
    const Bytes retired = Pattern(MachineKeyBytes, 2);
    WriteFile(key, current, PrivateMode);
    const Bytes strangerBlob = SealedUnder(Pattern(MachineKeyBytes, 3));
    const Bytes retiredBlob = SealedUnder(retired);
    struct Found {
        int soon = -1; // opened before a second had passed: 1, or 0; -1 not known in time
        int later = -1;
    };
    // A key changed within the last second or so is read again at each
    // failed open, and the ring listed again with it (key_file.h).
    usleep(2100000);
    const ChildResult<Found> run = RunInChild<Found>([&](Found& found) {
        setenv(MachineKeyVariable, key.c_str(), 1);
        const auto listed = std::chrono::steady_clock::now();
        if (Open(strangerBlob).ok) // lists the empty ring
            return;
        WriteFile(ring / "20260101T000000Z", retired, PrivateMode);
        const bool soon = Open(retiredBlob).ok;
        if (std::chrono::steady_clock::now() - listed < std::chrono::milliseconds(800))
            found.soon = soon ? 1 : 0;
        usleep(1100000);
        found.later = Open(retiredBlob).ok ? 1 : 0;
    });
    ASSERT_TRUE(run.reported) << run.output;
    if (run.report.soon >= 0) {
        EXPECT_EQ(run.report.soon, 0) << "the ring was listed again within the second";
    }
    EXPECT_EQ(run.report.later, 1) << "the ring was not listed again after a second";
}

// A process that listed the ring (a text no key opened) and then sees the
// key replaced by a rotation opens a text of the retired key at once: the
// listing made under the old key is not used under the new one.
TEST_F(KeyRingTest, AKeyRetiredWhileAProcessRunsIsFoundOnceItSeesTheNewKey)
{
    const Bytes before = Pattern(MachineKeyBytes, 1);
    const Bytes after = Pattern(MachineKeyBytes, 2);
    WriteFile(key, before, PrivateMode);
    const Bytes oldBlob = SealedUnder(before);
    const Bytes strangerBlob = SealedUnder(Pattern(MachineKeyBytes, 3));
    const Bytes newBlob = SealedUnder(after);
    const ChildRun run = InChild(key, false, [&](Outcome& outcome) {
        if (Open(strangerBlob).ok || !Open(oldBlob).ok) // lists the empty ring, keeps the old key
            return;
        // The rotation: the old key retired first, then replaced.
        WriteFile(ring / "20270101T000000Z", before, PrivateMode);
        const fs::path next = key.string() + ".next";
        WriteFile(next, after, PrivateMode);
        fs::rename(next, key);
        OpenInto(outcome, newBlob, PlainBytes()); // reads the new key at once
        if (outcome.unprotectResult != TRUE)
            return;
        OpenInto(outcome, oldBlob, PlainBytes());
    });
    ASSERT_TRUE(ExitedCleanly(run)) << run.output;
    EXPECT_EQ(run.outcome.unprotectResult, TRUE);
    EXPECT_TRUE(run.outcome.plaintextMatches);
    EXPECT_EQ(run.outcome.fdsLeaked, 0);
}

} // namespace
