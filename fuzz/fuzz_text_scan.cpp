// The scan of a plaintext, with its word-at-a-time steps, against a reading
// of the same bytes a character at a time from the rule
// (tests/support/text_rule.h): the same form, UTF-16 count and Latin-1 flag,
// and for text the same UTF-16 units. The input is libFuzzer's exact-size
// copy, so a read past its end is caught too.
#include "bridge/text_scan.h"
#include "tests/support/text_rule.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_text_scan: %s\n", why);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const TextByTheRule rule = ReadTextByTheRule(text, size);
    const TextScan scan = ScanText(text, size);
    if (scan.form != rule.scan.form)
        Fail("the form differs from the rule's");
    if (scan.utf16Length != rule.scan.utf16Length)
        Fail("the UTF-16 count differs from the rule's");
    if (scan.form == TextForm::NotText)
        return 0;
    if (scan.latin1 != rule.scan.latin1)
        Fail("the Latin-1 flag differs from the rule's");

    // Exactly as many units as the scan counted, so that writing one more is caught.
    std::vector<jchar> units(static_cast<std::size_t>(scan.utf16Length));
    TextToUtf16(text, size, units.data());
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i] != rule.units[i])
            Fail("the UTF-16 units differ from the rule's");
    return 0;
}
