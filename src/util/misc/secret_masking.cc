/*
 * Turns command lines and URLs into text for the log with secret values replaced by a fixed mark.
 * RedactShellCommand splits a shell line into words and hands them to RedactCommandLine, which
 * masks values by option name and passes the other words through MaskUrlSignatures. The functions
 * work on copies and keep no state.
 */
#include "util/misc/secret_masking.h"

#include <cctype>

namespace velantra::util::misc {
namespace {

constexpr char kMasked[] = "<masked>";

bool IsValueEnd(char c) {
  return c == '&' || c == '"' || c == '\'' || c == '<' ||
         isspace(static_cast<unsigned char>(c));
}

// Letters, digits, '_' and '-': the name part of a NAME=value word.
bool IsAssignmentName(const std::string& name) {
  // An empty name passes, so the caller checks for that itself. A URL with a query fails at its
  // ':' or '/', and goes on to the signature masking instead.
  for (const char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string MaskUrlSignatures(std::string text) {
  size_t pos = 0;
  while ((pos = text.find("sig=", pos)) != std::string::npos) {
    // "sig=" at the end of a longer name such as "mysig=" is not a match, while one after '?', '&'
    // or '_' is.
    const bool at_param_start =
        pos == 0 || !isalnum(static_cast<unsigned char>(text[pos - 1]));
    pos += 4;
    if (!at_param_start) continue;
    size_t end = pos;
    while (end < text.size() && !IsValueEnd(text[end])) ++end;
    text.replace(pos, end - pos, kMasked);
    // Goes on after the mark, 8 characters without the terminating NUL, so the search does not
    // scan the inserted text.
    pos += sizeof(kMasked) - 1;
  }
  return text;
}

bool IsSecretOptionName(const std::string& name) {
  std::string lower;
  for (const char c : name) lower.push_back(static_cast<char>(tolower(c)));
  for (const char* word :
       {"password", "passwd", "secret", "token", "key", "credential"}) {
    // A match anywhere in the name counts, so "ivra_password" and "API_KEY" are both secret.
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string RedactCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  bool mask_next = false;
  for (const std::string& arg : argv) {
    if (!out.empty()) out.push_back(' ');
    // Tested before anything else, so the word after a secret option is masked even if it starts
    // with '-'.
    if (mask_next) {
      out += kMasked;
      mask_next = false;
      continue;
    }
    const size_t eq = arg.find('=');
    if (arg.size() > 1 && arg[0] == '-') {
      const size_t name_start = arg.find_first_not_of('-');
      // For "--api_key=x" the name starts at 2 and '=' is at 9, which gives the 7 characters
      // "api_key".
      const std::string name =
          arg.substr(name_start, eq == std::string::npos ? std::string::npos
                                                         : eq - name_start);
      if (IsSecretOptionName(name)) {
        if (eq == std::string::npos) {
          out += arg;
          mask_next = true;
        } else {
          out += arg.substr(0, eq + 1) + kMasked;
        }
        continue;
      }
    } else if (eq != std::string::npos && eq > 0 &&
               IsAssignmentName(arg.substr(0, eq)) &&
               IsSecretOptionName(arg.substr(0, eq))) {
      // NAME=value: an environment prefix of a shell line or a tool's
      // name=value argument.
      out += arg.substr(0, eq + 1) + kMasked;
      continue;
    }
    // Options whose name is not secret arrive here too, so a signature inside "--url=..." is still
    // masked.
    out += MaskUrlSignatures(arg);
  }
  return out;
}

std::string RedactShellCommand(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Blanks inside quotes stay in the word. If --password="a b" were split there, only "a" would
    // be masked and "b" would be shown.
    if (quote == 0 && isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // Set by an opening quote as well, so '' counts as an empty word. After "--password ''" it
    // takes the mask, which would otherwise fall on the next word.
    in_word = true;
    if (quote == 0 && c == '\\' && i + 1 < command.size()) {
      word.push_back(command[++i]);
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else {
      word.push_back(c);
    }
  }
  // The last word has no blank after it to push it.
  if (in_word) words.push_back(std::move(word));
  return RedactCommandLine(words);
}

}  // namespace velantra::util::misc
