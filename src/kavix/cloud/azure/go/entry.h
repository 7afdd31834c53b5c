#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace velantra::kavix::cloud::azure::go {

// The program entry of the cluster creator; returns the exit status.
// `after_start` runs once the command line is read and logging is set up
// (test programs provoke faults there).
int PelmorthMain(int argc, char** argv, const std::function<void()>& after_start = {});

// The usage text as printed (final newline included).
std::string UsageText();

}  // namespace velantra::kavix::cloud::azure::go
