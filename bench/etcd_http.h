// etcd's v3 JSON gateway from the coordination benchmarks: keys and values
// travel base64 in JSON bodies, one blocking libcurl request at a time.
// The program calls curl_global_init before any thread starts.
#pragma once

#include <curl/curl.h>
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "util/misc/base64_escape.h"

namespace velantra::bench {

inline std::string Base64(const std::string& s) {
  std::string out;
  googleapis::strings::Base64Escape(reinterpret_cast<const unsigned char*>(s.data()),
                                    static_cast<int>(s.size()), &out, true);
  return out;
}

// libcurl write callback: appends to the std::string in CURLOPT_WRITEDATA.
inline size_t AppendToString(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One request to completion, a POST of the JSON `body` (a GET when it is
// empty); false on a transport error or a status other than 200.
inline bool HttpPost(const std::string& url, const std::string& body, long timeout_ms,
                     std::string* response = nullptr) {
  std::string sink;
  CURL* e = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No 100-continue round trip before bodies above 1 KiB.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (!body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, response ? response : &sink);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  return rc == CURLE_OK && status == 200;
}

// False when `text` is not one JSON value.
inline bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// `v` on one line.
inline std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// POST http://endpoint/path; false on a transport error, a status other
// than 200 or a body that does not parse.
inline bool PostJson(const std::string& endpoint, const std::string& path,
                     const std::string& body, long timeout_ms, Json::Value* out) {
  std::string response;
  return HttpPost("http://" + endpoint + path, body, timeout_ms, &response) &&
         ParseJson(response, out);
}

// The gateway sends 64-bit integers as strings.
inline int64_t JsonInt(const Json::Value& v) {
  if (v.isString()) return std::strtoll(v.asCString(), nullptr, 10);
  return v.isIntegral() ? v.asInt64() : 0;
}

}  // namespace velantra::bench
