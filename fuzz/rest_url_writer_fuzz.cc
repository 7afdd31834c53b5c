// The path and query writer over random values: the URL it makes, parsed by
// libcurl, gives back the same segment and the same names and values.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qa/lib/restRuntime/rest_runtime.h"

namespace rest = velantra::qa::rest;

namespace {

// Undoes form encoding: a plus becomes a space and "%41" becomes "A". A percent sign with fewer
// than two characters after it is copied as it stands.
std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pieces split at 0xff: the path value, then query name/value pairs.
  std::vector<std::string> pieces(1);
  // Bytes 61 ff 62 ff 63 give the path value "a" and the query pair b=c; two 0xff in a row give an
  // empty piece.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff) pieces.emplace_back();
    else pieces.back().push_back(char(data[i]));
  }
  const std::string& value = pieces[0];
  auto path = rest::BuildPath("/base", "/x/{name}", {{"name", value}});
  if (!path) {
    // Only these values may be refused: a URL parser resolves dot segments away, and an empty
    // value leaves no segment.
    if (!(value.empty() || value == "." || value == "..")) std::abort();
    return 0;
  }
  std::map<std::string, std::vector<std::string>> query;
  // A last name without a value is dropped; a repeated name collects its values in input order.
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) query[pieces[i]].push_back(pieces[i + 1]);
  const std::string encoded = rest::EncodeQuery(query);
  const std::string url = "https://host" + *path + (encoded.empty() ? "" : "?" + encoded);

  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) std::abort();
  char* p = nullptr;
  if (curl_url_get(u, CURLUPART_PATH, &p, 0) != CURLUE_OK) std::abort();
  const std::string got_path = p;
  curl_free(p);
  // The value stays one segment, and unescaped it is the value.
  if (got_path != *path) std::abort();
  char* d = nullptr;
  // libcurl refuses to decode a path that holds control bytes, so a failure here is skipped, not
  // fatal.
  if (curl_url_get(u, CURLUPART_PATH, &d, CURLU_URLDECODE) == CURLUE_OK) {
    if (std::string(d) != "/base/x/" + value) std::abort();
    curl_free(d);
  }
  char* q = nullptr;
  std::map<std::string, std::vector<std::string>> back;
  // Fetched undecoded, so that an escaped & or = inside a name or value can't be taken for a
  // separator. Without a query the get fails and back stays empty.
  if (curl_url_get(u, CURLUPART_QUERY, &q, 0) == CURLUE_OK) {
    std::string_view rest_q = q;
    while (!rest_q.empty()) {
      const size_t amp = rest_q.find('&');
      const std::string_view pair = rest_q.substr(0, amp);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos) std::abort();
      back[FormDecode(pair.substr(0, eq))].push_back(FormDecode(pair.substr(eq + 1)));
      rest_q = amp == std::string_view::npos ? std::string_view() : rest_q.substr(amp + 1);
    }
    curl_free(q);
  }
  curl_url_cleanup(u);
  std::map<std::string, std::vector<std::string>> want;
  for (auto& [k, v] : query)
    if (!v.empty()) want[k] = v;
  // Values under one name must come back in the same order; the maps sort the names.
  if (back != want) std::abort();
  return 0;
}
