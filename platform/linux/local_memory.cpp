// The memory functions of the Windows API that go with the sealing layer:
// its buffers come from malloc, and wiping must survive the optimiser (wipe.h).
#include "platform/linux/dpapi.h"

#include "platform/linux/wipe.h"

#include <cstdlib>

extern "C" HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

extern "C" void SecureZeroMemory(void* ptr, std::size_t cnt)
{
    WipeBytes(ptr, cnt);
}
