#pragma once

#include <string>

namespace velantra::utils {

// Whether `version` (a release version: one to three digit groups, an
// optional "-" prerelease and "+" metadata) satisfies every ","-separated
// piece of `constraint` (operators none, "=", "!=", ">", "<", ">=", "<=",
// "~>"). An empty constraint holds for anything; a version of another form
// does not satisfy any other. A malformed piece is a fatal stop
// ("Malformed constraint: <piece>").
bool CheckSemVersionConstraints(const std::string& version, const std::string& constraint);

}  // namespace velantra::utils
