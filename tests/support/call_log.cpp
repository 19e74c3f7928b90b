/*
 * Keeps the log in a function-local static, built on first use.
 */
#include "tests/support/call_log.h"

std::vector<std::string>& CallLog()
{
    static std::vector<std::string> log;
    return log;
}
