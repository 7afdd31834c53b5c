// A strict command-line parser over the registered flags: every argument
// must name a registered flag; booleans take only 1, 0, t, f, true, false
// (lower, upper or capitalised); other values must pass the flag's own
// parser and validator. Help requests and errors are reported, not acted
// on, so the caller chooses the exit status.
#pragma once

#include <string>

namespace velantra::utils {

struct FlagParseResult {
  bool ok = true;
  bool help = false;   // a help flag was given
  std::string error;   // what was refused
};

// Forms accepted: "-name=value" and "--name=value"; "-name" for a boolean
// (true) and "-noname" (false); "-name value" for a non-boolean. "--" ends
// the flags; any other argument that is not a flag is refused.
FlagParseResult ParseFlagsStrict(int argc, char** argv);

// "Usage of <program>:" and every registered flag with its type, help text
// and default.
std::string FlagSummary(const std::string& program);

// Parses a boolean text in the accepted forms.
bool ParseStrictBool(const std::string& text, bool* value);

}  // namespace velantra::utils
