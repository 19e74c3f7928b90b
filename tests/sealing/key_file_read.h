// The key file read (and made) straight through ReadKeyFile, for the cases of
// refusals and of making a key that look at what one read gives, and the
// mode of what it leaves.
#pragma once

#include "platform/linux/key_file.h"

#include <filesystem>

#include <sys/stat.h>

inline unsigned ModeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

struct ReadOutcome {
    bool read;
    KeyProblem problem;
};

inline ReadOutcome Read(const std::filesystem::path& path, KeyCreation creation)
{
    static KeyFileRead file; // a KeyProblem is a path long: off the stack
    ReadKeyFile(path.c_str(), creation, &file);
    return {file.read, file.problem};
}
