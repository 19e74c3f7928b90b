// The one line an operator reads on standard error when the machine key
// can't be had: the key's path, the check that failed and where, and what
// mends it. Printed once per process for each path and refusal, so that a
// long-running service that keeps failing says it once. And the line that
// announces a key the layer made, so that a key made under a misspelt path
// is seen the first time.
#pragma once

#include "platform/linux/key_file.h"

#include <cstddef>

// Writes the line for problem at path into text (size bytes, cut short if
// need be), without a newline; returns its length as snprintf does. The
// path and the place in it are shown as ShownForNotice shows them.
int KeyNoticeText(char* text, std::size_t size, const char* path, const KeyProblem& problem);

// Writes length bytes as a notice shows them into text, as KeyNoticeText
// writes its line: each byte below 0x20, 0x7f and each byte not part of valid
// UTF-8 as \xNN (lowercase hex), so that no name can start a line of its own
// or send a terminal an escape. The rule, which the loader's lines keep too,
// is tests/support/notice_escapes.table.
int ShownForNotice(char* text, std::size_t size, const char* bytes, std::size_t length);

// Prints that line, with a newline, in one write, unless it was printed in
// this process (or the one it was forked from) before. After 64 lines it
// prints one that says no more will be printed, and then none. From any
// thread; it takes no lock. Returns whether it printed.
bool NoticeKeyProblem(const char* path, const KeyProblem& problem);

// The line for a key just made at path, as KeyNoticeText writes its own.
int NewKeyNoticeText(char* text, std::size_t size, const char* path);

// Prints that line, with a newline, in one write: every time a key is made.
bool NoticeNewKey(const char* path);

// As NoticeKeyProblem, for a retired key of the ring (key_ring.h) that was
// refused and skipped: the line says so and names the key; none for a
// retired key that was removed, which is how a key is retired for good.
bool NoticeRetiredKeyProblem(const char* path, const KeyProblem& problem);
