// One log of the calls that the bridge makes out, to the fake JVM and the fake
// sealing service alike, so that tests can check their order.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& CallLog();
