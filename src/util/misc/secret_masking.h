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
// ("--name=value", "--name value" or a plain "NAME=value") and URL
// signatures masked.
std::string RedactCommandLine(const std::vector<std::string>& argv);

// A shell command line with the same masking, shown as its words with the
// shell's quoting taken off (so a quoted option or value is still seen).
std::string RedactShellCommand(const std::string& command);

}  // namespace velantra::util::misc
