// Every release string the system knows, in order, and the selection of
// releases by version constraint.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::hal {

// The development branches that count as release strings.
extern const std::vector<std::string> teamBranches;
// The 103 release strings followed by the team branches.
extern const std::vector<std::string> kAllVersionStrings;

// The release versions of kAllVersionStrings, in order, that satisfy
// `constraint` (all of them for ""); a malformed constraint is the error.
std::pair<std::vector<std::string>, utils::Err> getVersions(const std::string& constraint);
// kAllVersionStrings without the exact texts of `exclusions`.
std::vector<std::string> getAllVersionsExcept(const std::vector<std::string>& exclusions);
std::vector<std::string> copyStrs(const std::vector<std::string>& list);

}  // namespace velantra::hal
