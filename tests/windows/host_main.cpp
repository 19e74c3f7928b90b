// ornwick_host <OrnwickJava.dll>: loads the DLL as a JVM would, then runs the
// tests against it.
#include "tests/support/host_library.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ornwick_host <path of OrnwickJava.dll>\n");
        return 2;
    }
    std::string error;
    if (!LoadOrnwick(argv[1], TheOrnwickLibrary(), error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
