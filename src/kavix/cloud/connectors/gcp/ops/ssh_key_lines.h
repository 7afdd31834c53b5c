#pragma once

// Reading an "ssh-keys" metadata value: lines split at "\n", each trimmed,
// empty ones skipped; a line's user and key are its first two ":" pieces
// read the same way. Read in place: a value may hold many thousands of
// key lines.

#include <cctype>
#include <string>
#include <string_view>

namespace velantra::kavix::cloud::gcp {

// Calls `fn` with every trimmed, non-empty piece of `text` between
// `delimiter`s; `fn` returns false to stop.
template <typename Fn>
void ForEachPiece(std::string_view text, char delimiter, Fn&& fn) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    size_t b = start, e = end;
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    if (e > b && !fn(text.substr(b, e - b))) return;
    start = end + 1;
  }
}

// The user and key pieces of one line (empty when it has none).
struct SshKeyLine {
  std::string_view user;
  std::string_view key;
};
inline SshKeyLine ReadSshKeyLine(std::string_view line) {
  SshKeyLine out;
  int n = 0;
  ForEachPiece(line, ':', [&](std::string_view piece) {
    (n == 0 ? out.user : out.key) = piece;
    return ++n < 2;
  });
  return out;
}

// Why `username` and `public_key` cannot make one key line ("" when they
// can): a line break would add key lines of other users, a ":" in the name
// would make the line another user's.
inline std::string SshKeyLineRefusal(std::string_view username, std::string_view public_key) {
  const auto has_control = [](std::string_view text) {
    for (const unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
  };
  if (has_control(username) || username.find(':') != std::string_view::npos) {
    return "The user name must not hold a ':' or a control character";
  }
  if (has_control(public_key)) return "The public key must not hold a control character";
  return "";
}

}  // namespace velantra::kavix::cloud::gcp
