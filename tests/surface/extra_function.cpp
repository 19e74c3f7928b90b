// Linked into a copy of the DLL to give it one more function from a DLL it
// already imports from, which the check of the import table must refuse.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" DWORD OrnwickExtraFunction()
{
    return GetTickCount();
}
