// pelmorth with a fault provoked right after start-up, for the tests of its
// fatal ends: VELANTRA_PELMORTH_TEST_FAULT names the fault, "throw" (an
// exception escaping the entry) or "fatal" (a FATAL log entry). Built only
// with the tests.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/azure/go/entry.h"

int main(int argc, char** argv) {
  return velantra::kavix::cloud::azure::go::PelmorthMain(argc, argv, [] {
    const char* fault = std::getenv("VELANTRA_PELMORTH_TEST_FAULT");
    const std::string f = fault != nullptr ? fault : "";
    if (f == "throw") throw std::runtime_error("injected fault");
    if (f == "fatal") LOG(FATAL) << "injected fatal entry";
  });
}
