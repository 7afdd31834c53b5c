#include "util/utils/flag_parser.h"

#include <algorithm>
#include <vector>

#include <gflags/gflags.h>

namespace velantra::utils {
namespace {

bool IsHelpName(const std::string& n) {
  return n == "h" || n == "help" || n == "helpfull" || n == "helpshort" || n == "helpxml" ||
         n == "helppackage" || n == "helpon" || n == "helpmatch";
}

bool FindFlag(const std::string& name, gflags::CommandLineFlagInfo* info) {
  return gflags::GetCommandLineFlagInfo(name.c_str(), info);
}

}  // namespace

bool ParseStrictBool(const std::string& t, bool* value) {
  static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* s : kTrue) {
    if (t == s) return *value = true, true;
  }
  for (const char* s : kFalse) {
    if (t == s) return *value = false, true;
  }
  return false;
}

FlagParseResult ParseFlagsStrict(int argc, char** argv) {
  FlagParseResult r;
  auto fail = [&r](std::string e) {
    r.ok = false;
    r.error = std::move(e);
    return r;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') return fail("unexpected argument: " + arg);
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
    std::string name = body, value;
    bool has_value = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    if (IsHelpName(name)) {
      r.help = true;
      return fail("help requested");
    }
    gflags::CommandLineFlagInfo info;
    if (!FindFlag(name, &info)) {
      gflags::CommandLineFlagInfo neg;
      if (!has_value && name.starts_with("no") && FindFlag(name.substr(2), &neg) &&
          neg.type == "bool") {
        gflags::SetCommandLineOption(neg.name.c_str(), "false");
        continue;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (info.type == "bool") {
      bool b = true;
      if (has_value && !ParseStrictBool(value, &b)) {
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      }
      gflags::SetCommandLineOption(name.c_str(), b ? "true" : "false");
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) return fail("flag needs an argument: -" + name);
      value = argv[++i];
    }
    if (gflags::SetCommandLineOption(name.c_str(), value.c_str()).empty()) {
      return fail("invalid value \"" + value + "\" for flag -" + name + ": parse error");
    }
  }
  return r;
}

std::string FlagSummary(const std::string& program) {
  std::vector<gflags::CommandLineFlagInfo> flags;
  gflags::GetAllFlags(&flags);
  std::sort(flags.begin(), flags.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : flags) {
    out += "  -" + f.name + " " + f.type + "\n    \t" + f.description;
    if (f.type == "string") {
      out += " (default \"" + f.default_value + "\")";
    } else {
      out += " (default " + f.default_value + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace velantra::utils
