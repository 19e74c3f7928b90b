// Random bytes from the kernel, drawn so that their absence is a result:
// libsodium's own randombytes_buf ends the process when it finds no source,
// and the process is a JVM.
#pragma once

#include <cstddef>

// Fills out with size random bytes from getrandom or, where that system
// call is missing or refused (a kernel before 3.17, a seccomp profile), from
// the kernel's /dev/urandom; false when neither gives them. No descriptor
// is kept open.
bool DrawRandomBytes(void* out, std::size_t size);
