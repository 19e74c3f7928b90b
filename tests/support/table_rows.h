// Tables of cases under GoogleTest: a row's name as a test name, and the
// rows of a table that can't run here, which make the case a skip once the
// others have run.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <string>

// "in a folder of mode 0777" -> "in_a_folder_of_mode_0777": a row's name as
// a parameterised case's name, which takes letters, digits and '_' alone.
inline std::string RowTestName(const std::string& name)
{
    std::string made;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            made += c;
        else if (!made.empty() && made.back() != '_')
            made += '_';
    }
    while (!made.empty() && made.back() == '_')
        made.pop_back();
    return made;
}

// The rows of one case that could not run here, and why.
struct SkippedRows {
    std::string reasons;

    void Add(const std::string& row, const std::string& why)
    {
        std::cout << "not run here: " << row << ": " << why << "\n";
        reasons += (reasons.empty() ? "" : "; ") + row + ": " + why;
    }
};

// Called last in a case: skipped when a row could not run, naming each;
// a row that ran and failed still fails the case.
inline void SkipIfRowsSkipped(const SkippedRows& rows)
{
    if (!rows.reasons.empty())
        GTEST_SKIP() << "rows not run: " << rows.reasons;
}
