// The tag that the codec and the bridge hand operator new to ask for its
// non-throwing form, for the DLL, which links no C++ runtime. libsupc++
// defines it beside the new-handler, which would bring that handler's
// writable pointer and an .eh_frame section with it (a name too long for
// the DLL's section headers); the tag is an empty object, read by no one.
#include <new>

const std::nothrow_t std::nothrow{};
