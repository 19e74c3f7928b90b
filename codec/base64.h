// Base64 (RFC 4648, standard alphabet, "=" padding) for protected text.
//
// Both routines allocate their result with the non-throwing operator new and
// hand it to the caller, who owns it and releases it with operator delete.
// The bytes are always followed by a zero byte. A null result means only that
// the buffer could not be allocated; no input is ever rejected.
#pragma once

#include <cstdint>

// Encodes count bytes as zero-terminated text of 4 * ceil(count / 3)
// characters, on one line. bytes is not read when count is 0.
char* Base64Encode(const std::uint8_t* bytes, std::uint32_t count);

// Decodes exactly length characters of text, leniently: a character outside
// the alphabet counts as 0 where it stands, "=" in the third or fourth place
// of a group ends the text, and missing padding is accepted. *count receives
// the number of decoded bytes (0 when the result is null) on every call.
std::uint8_t* Base64Decode(const char* text, std::uint32_t length, std::uint32_t* count);
