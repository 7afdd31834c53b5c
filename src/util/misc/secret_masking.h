#pragma once

// Forms of texts that are safe to log.

#include <string>
#include <vector>

namespace velantra::util::misc {

// `text` with the values of "sig=" parameters (SAS signatures) replaced by
// "<masked>".
std::string MaskUrlSignatures(std::string text);

// Whether an option name (without leading dashes) names a secret: it holds
// "password", "passwd", "secret", "token", "key" or "credential".
bool IsSecretOptionName(const std::string& name);

// The arguments joined by blanks, with the values of secret options
// ("--name=value" or "--name value") and URL signatures masked.
std::string RedactCommandLine(const std::vector<std::string>& argv);

}  // namespace velantra::util::misc
