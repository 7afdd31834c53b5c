#pragma once

#include <string>
#include <utility>

#include "util/utils/err.h"

namespace velantra::utils {

// Reads a secret from `path`: a regular file (not a link) that neither group
// nor others may read; trailing line breaks are dropped; empty is an error.
std::pair<std::string, Err> ReadSecretFile(const std::string& path);

// The secret of a setting: `flag_value` when not empty, else the content of
// `file` when named, else the environment variable `env_name`, else
// `built_in`.
std::pair<std::string, Err> ResolveSecret(const std::string& flag_value, const std::string& file,
                                          const char* env_name, const std::string& built_in);

}  // namespace velantra::utils
