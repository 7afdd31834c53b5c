#pragma once

#include <string>

namespace velantra::util::net::curl {

// Prefix of every HTTP status line.
inline constexpr char kHttp[] = "HTTP/";

// Whether `line` is a status line (begins with "HTTP/").
bool IsHttpStatusHeader(const std::string& line);

// Reads the status number of a status line; false for a malformed line.
bool ExtractHttpStatus(const std::string& line, int* status_out);

}  // namespace velantra::util::net::curl
