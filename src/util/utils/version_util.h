#pragma once

#include <string>
#include <utility>

#include "util/utils/err.h"

namespace velantra::utils {

// Whether `version` (a release version: one to three digit groups, an
// optional "-" prerelease and "+" metadata) satisfies every ","-separated
// piece of `constraint` (operators none, "=", "!=", ">", "<", ">=", "<=",
// "~>"). An empty constraint holds for anything; a version of another form
// does not satisfy any other. A malformed piece is a fatal stop
// ("Malformed constraint: <piece>").
bool CheckSemVersionConstraints(const std::string& version, const std::string& constraint);
// One to three digit groups (each within 32 bits), an optional "-"
// prerelease and "+" metadata, nothing else.
bool IsReleaseVersion(const std::string& version);
// The same test, with a malformed piece (or a digit group beyond 32 bits)
// given back as the error instead of a fatal stop: for constraints that do
// not come from our own tables.
std::pair<bool, Err> TryCheckSemVersionConstraints(const std::string& version,
                                                   const std::string& constraint);

}  // namespace velantra::utils
