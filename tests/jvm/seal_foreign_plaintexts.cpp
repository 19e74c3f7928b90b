// Seals the foreign plaintexts as another program would, through the Linux
// sealing layer under $ORNWICK_MACHINE_KEY, for ForeignPlaintextTest to open
// in a real JVM. Writes one line a row to the file given:
//   what <TAB> protected text <TAB> the string's modified UTF-8 in hex, or "null"
#include "tests/support/foreign_plaintexts.h"
#include "tests/support/sealed_elsewhere.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <libgen.h>
#include <sys/stat.h>

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

} // namespace

int main(int argc, char** argv)
{
    const char* key = std::getenv("ORNWICK_MACHINE_KEY");
    if (argc != 2 || key == nullptr || key[0] != '/') {
        std::fprintf(stderr, "usage: ORNWICK_MACHINE_KEY=/absolute/machine.key %s out-file\n", argv[0]);
        return 2;
    }
    // The key's folder private to this user.
    std::string folder = key;
    if (mkdir(dirname(&folder[0]), 0700) != 0 && errno != EEXIST) {
        std::perror("key folder");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (const ForeignPlaintext& row : ForeignPlaintexts()) {
        const std::string text = SealedElsewhere(row.sealed);
        if (text.empty()) {
            std::fprintf(stderr, "could not seal: %s\n", row.what.c_str());
            return 1;
        }
        out << row.what << '\t' << text << '\t' << (row.opens ? Hex(row.string) : "null") << '\n';
    }
    return out.good() ? 0 : 1;
}
