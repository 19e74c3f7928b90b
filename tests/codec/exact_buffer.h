// The exact-size buffers live in tests/support/exact_buffer.h; the sealing
// tests still include them by this name.
#pragma once

#include "tests/support/exact_buffer.h"
