// The release record of the unit tests' fakes: the fake JVM, the fake
// sealing service and the allocation hooks, after one call.
#pragma once

#include "tests/support/release_contract.h"

// Plaintext is what unsealing hands out, and each allocation but the first
// (the decoded blob) of an unprotect call.
ReleaseRecord ReleasesOfFakes(const FakeJni& jni, bool unprotect);
