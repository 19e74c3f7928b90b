// Linked into a copy of the DLL to give it one import too many, which the
// check of the import table must refuse.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" void OrnwickExtraImport()
{
    MessageBeep(MB_OK);
}
