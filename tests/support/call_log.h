// One log of the calls that the code under test makes out, to the fake JVM,
// the fake sealing service and the Wine host's watched imports alike, so
// that tests can check their order. It serves one thread at a time: a test
// that calls from several threads gives each FakeJni a log of its own.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string>& CallLog()
{
    static std::vector<std::string> log;
    return log;
}
