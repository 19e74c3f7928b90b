// The ways the codec can run, for the codec itself and for tests that compare
// them. Every path gives the same bytes for every input: a vector path only
// takes the bulk of the input, and the scalar code does the rest by the rules.
#pragma once

#include <cstdint>

enum class Base64Path : std::uint8_t {
    Scalar, // the scalar code alone; runs everywhere
    Ssse3, // x86: 16 characters a step
    Avx2, // x86: 32 characters a step, 16 for the last
    Neon, // AArch64: 64 characters a step
};
inline constexpr Base64Path Base64AllPaths[] = {Base64Path::Scalar, Base64Path::Ssse3, Base64Path::Avx2,
                                                Base64Path::Neon};

// Whether this processor and its system run the path.
bool Base64PathRuns(Base64Path path);

// The fastest path that runs here: on x86 found on the first call and kept (a
// relaxed load afterwards), elsewhere known when the codec is compiled.
Base64Path Base64FastestPath();

// Base64Encode and Base64Decode on the given path, which must be one that
// runs here.
char* Base64EncodeOn(Base64Path path, const std::uint8_t* bytes, std::uint32_t count);
std::uint8_t* Base64DecodeOn(Base64Path path, const char* text, std::uint32_t length, std::uint32_t* count);
