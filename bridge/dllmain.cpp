// The module entry. The library keeps no state, so there is nothing to set up
// or tear down for the process or for any thread.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
