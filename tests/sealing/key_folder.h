// The one fixture of the sealing layer's tests: a fresh folder for the keys
// of one test, removed afterwards, with the file helpers its cases share.
// Every test gets paths of its own, so no key from an earlier test, nor one
// the layer keeps in memory for a path, is ever seen.
#pragma once

#include "platform/linux/machine_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::filesystem::perms PrivateMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
// 0755: anyone, the user nobody too, may read and enter it; only its owner may write.
inline constexpr std::filesystem::perms OpenToRead = std::filesystem::perms::owner_all
    | std::filesystem::perms::group_read | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
    | std::filesystem::perms::others_exec;

inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes, std::filesystem::perms mode)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(path, mode);
}

// The names in folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A regular file (not a link to one) of mode 0600 and that size.
inline bool IsPrivateFileOfSize(const std::filesystem::path& path, std::uintmax_t size)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))
        && std::filesystem::status(path, error).permissions() == PrivateMode
        && std::filesystem::file_size(path, error) == size;
}

class KeyFolderTest : public ::testing::Test {
protected:
    std::filesystem::path root; // this test's folder

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ornwick-key-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        // Enterable by the user nobody, for the cases that drop privileges.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec
                                               | std::filesystem::perms::others_exec);
        UseKey("machine");
    }

    void TearDown() override
    {
        unsetenv(MachineKeyVariable);
        // Cases take rights away from their folders; give them back to remove them.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    // The key file of that name, in a folder of its own.
    std::filesystem::path KeyPath(const std::string& name) const { return root / name / "machine.key"; }

    // Makes the sealing layer of this process use that key from now on,
    // making its folder (the layer makes none) but not the key.
    void UseKey(const std::string& name)
    {
        Folder(name);
        setenv(MachineKeyVariable, KeyPath(name).c_str(), 1);
    }

    // A fresh folder of that name, OpenToRead.
    std::filesystem::path Folder(const std::string& name) const
    {
        const std::filesystem::path made = root / name;
        std::filesystem::create_directories(made);
        std::filesystem::permissions(made, OpenToRead);
        return made;
    }
};
