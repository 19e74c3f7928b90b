// Linked into a copy of the Linux library together with the C++ runtime,
// which the check of what the library needs must refuse.
#include <cstddef>
#include <string>

extern "C" std::size_t OrnwickCxxRuntime(const char* text)
{
    return std::string(text).size();
}
