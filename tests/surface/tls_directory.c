/* A fault for the arm64 surface check, which has no C runtime start-up to
 * link: a TLS directory of our own, as the runtime's would give the DLL (the
 * linker points the header at the symbol _tls_used). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

ULONG _tls_index = 0;
__attribute__((section(".tls$AAA"))) char _tls_start = 0;
__attribute__((section(".tls$ZZZ"))) char _tls_end = 0;
const IMAGE_TLS_DIRECTORY _tls_used = {(ULONG_PTR)&_tls_start, (ULONG_PTR)&_tls_end, (ULONG_PTR)&_tls_index, 0, 0, 0};
