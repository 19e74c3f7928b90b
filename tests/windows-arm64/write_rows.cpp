// write_rows: prints the shared tables' rows as C data for the C host of the
// win-arm64 tree, which has no C++ runtime to run the tables themselves.
// Built and run on the build machine; its output is host_rows.c (declared in
// host_rows.h), so each row keeps its one home in tests/support.
#include "tests/support/fault_table.h"
#include "tests/support/foreign_plaintexts.h"
#include "tests/support/host_cases.h"

#include <cstdio>
#include <string>

namespace {

// A C string literal of any bytes: printable ASCII as it is, every other
// byte as an octal escape of three digits, which no following digit joins.
std::string Literal(const std::string& bytes)
{
    std::string literal = "\"";
    for (const unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
            literal += static_cast<char>(byte);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        }
    }
    return literal + "\"";
}

const char* DamageName(Damage damage)
{
    switch (damage) {
    case Damage::None:
        return "DamageNone";
    case Damage::LastGroupCut:
        return "DamageLastGroupCut";
    case Damage::CutInHalf:
        return "DamageCutInHalf";
    case Damage::OneCharacterChanged:
        return "DamageOneCharacterChanged";
    case Damage::WrappedAt76:
        return "DamageWrappedAt76";
    }
    return "";
}

// An array of HostText rows as struct TextRow, and its count.
void PrintTexts(const char* name, const std::vector<HostText>& texts)
{
    std::printf("const struct TextRow %s[] = {\n", name);
    for (const HostText& row : texts)
        std::printf("    {%s, %s, %zu},\n", Literal(row.what).c_str(), Literal(row.utf).c_str(), row.utf.size());
    std::printf("};\nconst int %sCount = %zu;\n\n", name, texts.size());
}

const char* CallName(CallOut call)
{
    switch (call) {
    case CallOut::GetStringUTFChars:
        return "CallGetStringUTFChars";
    case CallOut::CodecAllocation:
        return "CallCodecAllocation";
    case CallOut::CryptProtectData:
        return "CallCryptProtectData";
    case CallOut::CryptUnprotectData:
        return "CallCryptUnprotectData";
    case CallOut::CopyAllocation:
        return "CallCopyAllocation";
    case CallOut::NewStringUTF:
        return "CallNewStringUTF";
    }
    return "";
}

} // namespace

int main()
{
    std::printf("// Written by write_rows from tests/support/foreign_plaintexts.h,\n"
                "// tests/support/fault_table.h and tests/support/host_cases.h; not to be edited.\n"
                "#include \"host_rows.h\"\n\n");
    PrintTexts("RoundTripTextRows", RoundTripTexts());
    PrintTexts("TextsCrypt32OpensRows", TextsCrypt32Opens());
    std::printf("const struct DamagedRow DamagedRows[] = {\n");
    for (const DamagedText& row : DamagedTexts)
        std::printf("    {%s, %s, %s},\n", Literal(row.what).c_str(), DamageName(row.damage),
                    row.text != nullptr ? Literal(row.text).c_str() : "0");
    std::printf("};\nconst int DamagedRowCount = %zu;\n\n", sizeof DamagedTexts / sizeof DamagedTexts[0]);
    std::printf("const struct SealedByCrypt32Row SealedByCrypt32Rows[] = {\n");
    for (const SealedByCrypt32& row : SealedByCrypt32Rows())
        std::printf("    {%s, %s, %zu, %s, %zu},\n", Literal(row.what).c_str(), Literal(row.sealed).c_str(),
                    row.sealed.size(), Literal(row.text).c_str(), row.text.size());
    std::printf("};\nconst int SealedByCrypt32RowCount = %zu;\n\n", SealedByCrypt32Rows().size());
    std::printf("const struct ForeignRow ForeignRows[] = {\n");
    for (const ForeignPlaintext& row : ForeignPlaintexts())
        std::printf("    {%s, %s, %zu, %d, %s, %zu},\n", Literal(row.what).c_str(), Literal(row.sealed).c_str(),
                    row.sealed.size(), row.opens ? 1 : 0, Literal(row.string).c_str(), row.string.size());
    std::printf("};\nconst int ForeignRowCount = %zu;\n\n", ForeignPlaintexts().size());
    for (const FaultTable& table : FaultTables) {
        std::printf("static const struct FaultRow %sSteps[] = {\n", table.name);
        for (int i = 0; i < table.count; ++i)
            std::printf("    {%s, %s, %d},\n", CallName(table.steps[i].call), Literal(table.steps[i].name).c_str(),
                        table.steps[i].logged ? 1 : 0);
        std::printf("};\n");
    }
    std::printf("const struct FaultTableRows FaultTableRows[] = {\n");
    for (const FaultTable& table : FaultTables)
        std::printf("    {%d, %s, %sSteps, %d},\n", table.entry == EntryPoint::Protect ? 1 : 0,
                    Literal(table.name).c_str(), table.name, table.count);
    std::printf("};\nconst int FaultTableCount = %zu;\n", sizeof FaultTables / sizeof FaultTables[0]);
    return 0;
}
