// Memory that the kernel zeroes in every child process, however the child
// was made (fork, _Fork, a raw clone): pages marked MADV_WIPEONFORK. State
// kept there reads as all zero in a child, so "all zero" must mean "start
// afresh" to whoever keeps it.
#pragma once

#include <cstddef>

// One page, zero-filled, wiped in every child and left out of core dumps;
// null when the kernel can't wipe it (before Linux 4.14) or no memory is
// left. Released by UnmapForkWipedPage.
void* MapForkWipedPage();
void UnmapForkWipedPage(void* page);

// The size of one.
std::size_t ForkWipedPageBytes();
