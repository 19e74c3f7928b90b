// The layer's trust rules, row by row from tests/support/trust_rules.table
// (which the loader's own check reads too): what FolderRefusal makes of a
// folder on the way, KeyFolderRefusal of the key's own folder, and
// KeyRefusalOf of the key's file.
#include "platform/linux/key_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TrustRow {
    int line;
    std::string type, mode, sticky, owner, links, onTheWay, keyFolder, keyFile;
};

std::vector<TrustRow> TrustRows()
{
    std::vector<TrustRow> rows;
    std::ifstream table(ORNWICK_TRUST_RULES);
    std::string text;
    for (int line = 1; std::getline(table, text); ++line) {
        std::istringstream columns(text);
        TrustRow row{line, {}, {}, {}, {}, {}, {}, {}, {}};
        std::string ownFolder;
        if (!(columns >> row.type) || row.type[0] == '#')
            continue;
        if (columns >> row.mode >> row.sticky >> row.owner >> row.links >> row.onTheWay >> row.keyFolder >> row.keyFile
            >> ownFolder)
            rows.push_back(row);
        else
            ADD_FAILURE() << ORNWICK_TRUST_RULES << ":" << line << " has fewer than 9 columns: " << text;
    }
    return rows;
}

// What stat would tell: a key-sized file, or a folder.
struct stat StatOf(const TrustRow& row)
{
    struct stat info {};
    const uid_t caller = geteuid();
    info.st_mode = (row.type == "folder" ? S_IFDIR : S_IFREG) | std::stoul(row.mode, nullptr, 8)
                   | (row.sticky == "yes" ? S_ISVTX : 0);
    info.st_uid = row.owner == "root" ? 0 : row.owner == "caller" ? caller : caller == 65534 ? 65533 : 65534;
    info.st_nlink = std::stoul(row.links);
    info.st_size = MachineKeyBytes;
    return info;
}

// The table's word for what a check gave.
std::string VerdictOf(const std::map<std::string, KeyRefusal>& verdicts, KeyRefusal refusal)
{
    for (const auto& [verdict, its] : verdicts) {
        if (its == refusal)
            return verdict;
    }
    return "refusal " + std::to_string(static_cast<int>(refusal));
}

TEST(TrustRules, EachRowGetsItsVerdictFromTheFolderAndTheKeyChecks)
{
    const std::map<std::string, KeyRefusal> folder = {{"ok", KeyRefusal::None},
                                                      {"type", KeyRefusal::NotAFolder},
                                                      {"owner", KeyRefusal::FolderOwner},
                                                      {"mode", KeyRefusal::FolderMode}};
    const std::map<std::string, KeyRefusal> key = {{"ok", KeyRefusal::None},
                                                   {"type", KeyRefusal::NotAFile},
                                                   {"owner", KeyRefusal::KeyOwner},
                                                   {"mode", KeyRefusal::KeyMode}};
    const std::map<std::string, KeyRefusal> keyFolder = {{"ok", KeyRefusal::None},
                                                         {"type", KeyRefusal::NotAFolder},
                                                         {"owner", KeyRefusal::FolderOwner},
                                                         {"mode", KeyRefusal::KeyFolderMode}};
    const std::vector<TrustRow> rows = TrustRows();
    ASSERT_GT(rows.size(), 10u) << "read from " << ORNWICK_TRUST_RULES;
    for (const TrustRow& row : rows) {
        SCOPED_TRACE(std::string(ORNWICK_TRUST_RULES ":") + std::to_string(row.line));
        const struct stat info = StatOf(row);
        EXPECT_EQ(VerdictOf(folder, FolderRefusal(info)), row.onTheWay);
        EXPECT_EQ(VerdictOf(keyFolder, KeyFolderRefusal(info)), row.keyFolder);
        EXPECT_EQ(VerdictOf(key, KeyRefusalOf(info)), row.keyFile);
    }
}

} // namespace
