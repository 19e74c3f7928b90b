// Protected text of bytes sealed by crypt32 itself, as another program on
// the machine would seal them: exactly those bytes, no zero byte added.
#pragma once

#include <string>

// Seals bytes for the machine and writes the blob as one line of Base64;
// empty when either step fails.
std::string SealAndEncodeWithCrypt32(std::string bytes);
