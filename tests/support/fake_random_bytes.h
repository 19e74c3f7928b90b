// The kernel's random bytes as the sealing layer draws them
// (platform/linux/random_bytes.h), linked in its place: real bytes from the
// getrandom system call, each draw recorded, and any one of them made to
// fail, so that a test sees what each seal drew and what its failure does.
#pragma once

#include <cstdint>
#include <vector>

// One call of DrawRandomBytes: the bytes it gave, or none when it failed.
struct RandomDraw {
    std::vector<std::uint8_t> bytes;
    bool given;
};

// Makes the nth draw from now fail (1: the next one); 0 fails none.
void FailRandomDraw(unsigned long nth);

// The draws made since the last call, oldest first, from any thread.
std::vector<RandomDraw> TakeRandomDraws();
