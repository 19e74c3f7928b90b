// A fresh, empty folder for the machine key of one test, named to the sealing
// layer through ORNWICK_MACHINE_KEY and removed afterwards. Every test gets
// paths of its own, so no key from an earlier test is ever seen.
#pragma once

#include "platform/linux/machine_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

class KeyFolderTest : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ornwick-key-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
        UseKey("machine");
    }

    void TearDown() override
    {
        unsetenv(MachineKeyVariable);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The key file of that name, in a folder of its own that doesn't exist yet.
    std::filesystem::path KeyPath(const std::string& name) const { return folder / name / "machine.key"; }

    // Makes the sealing layer use that key from now on.
    void UseKey(const std::string& name) { setenv(MachineKeyVariable, KeyPath(name).c_str(), 1); }
};
