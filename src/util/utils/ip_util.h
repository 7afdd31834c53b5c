#pragma once

#include <optional>
#include <string>

namespace velantra::utils {

// A parsed IP address (no zone): the 16-byte form, IPv4 held IPv4-mapped.
struct ParsedIp {
  unsigned char bytes[16];
  bool is_v4;  // plain or IPv4-mapped
};

// Parses dotted IPv4 or IPv6 text; a zone ("%eth0"), brackets or a host
// name give nothing.
std::optional<ParsedIp> ParseIp(const std::string& text);

// Canonical text of a parsed address (IPv4 and IPv4-mapped dotted, other
// IPv6 compressed lower case); "<nil>" when the text does not parse.
std::string CanonicalizeIp(const std::string& text);

// The form of an address that can stand before ":port": dotted IPv4
// (canonical) for a text without ":", the text unchanged when it does not
// parse, otherwise the text itself in square brackets.
std::string PrepareIpForUrlFormatting(const std::string& text);

// True when the node path `path` names an existing regular file (links
// followed).
bool RegularFileExists(const std::string& path);

}  // namespace velantra::utils
