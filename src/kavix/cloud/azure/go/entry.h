#pragma once

#include <ostream>
#include <string>

namespace velantra::kavix::cloud::azure::go {

// The program entry of the cluster creator; returns the exit status.
int PelmorthMain(int argc, char** argv);

// The usage text as printed (final newline included).
std::string UsageText();

}  // namespace velantra::kavix::cloud::azure::go
