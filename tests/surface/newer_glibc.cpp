// Linked into a copy of the Linux library to make it need glibc 2.36
// (arc4random), newer than the library may need, which the check must refuse.
#include <stdlib.h>

extern "C" unsigned OrnwickNewerGlibc()
{
    return arc4random();
}
