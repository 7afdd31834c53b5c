/*
 * Blanks credentials out of text bound for a log. The text is cut into lines, each line whose
 * header name is on the secret list loses its value, and the rejoined text then passes through the
 * URL signature masker.
 */
#include "util/net/curl/curl_log_masking.h"

#include <strings.h>

#include <cctype>

#include "util/misc/secret_masking.h"

namespace velantra::util::net {
namespace {

constexpr const char* kSecretHeaders[] = {
    "Authorization", "Proxy-Authorization", "X-Auth-Token", "Cookie",
    "Set-Cookie",
};

constexpr char kMasked[] = "<masked>";

// Masks the value of a "Name: value" line when the name is a secret one.
void MaskHeaderLine(std::string* line) {
  const size_t colon = line->find(':');
  if (colon == std::string::npos) return;
  size_t start = 0;
  // Leading blanks are skipped so that an indented header name still matches.
  while (start < colon && isspace(static_cast<unsigned char>((*line)[start]))) {
    ++start;
  }
  if (!IsSecretHeaderName(line->substr(start, colon - start))) return;
  size_t end = line->size();
  // The terminator stays outside the replaced range. For "Cookie: a=1\r\n" the colon is at 6 and
  // end drops from 13 to 11, giving "Cookie: <masked>\r\n".
  while (end > colon + 1 && ((*line)[end - 1] == '\r' || (*line)[end - 1] == '\n')) {
    --end;
  }
  line->replace(colon + 1, end - colon - 1, std::string(" ") + kMasked);
}

}  // namespace

bool IsSecretHeaderName(const std::string& name) {
  for (const char* secret : kSecretHeaders) {
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  }
  return false;
}

std::string MaskSecretsForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // The newline stays with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(begin, end - begin);
    MaskHeaderLine(&line);
    out += line;
    begin = end;
  }
  return misc::MaskUrlSignatures(std::move(out));
}

}  // namespace velantra::util::net
