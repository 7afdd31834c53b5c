// The plain-libcurl peer of the REST benchmarks: one easy handle per
// thread, kept across turns as our HTTP client keeps its executors, each
// thread sending its share of one request in a loop.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velantra::bench {

struct CurlPeer {
  std::vector<CURL*> handles;
  std::vector<curl_slist*> lists;
  ~CurlPeer() {
    for (CURL* h : handles) curl_easy_cleanup(h);
    for (curl_slist* l : lists) curl_slist_free_all(l);
  }

  // Each of the threads sends `per_thread` requests; returns when all have.
  void Run(int per_thread) {
    std::vector<std::thread> threads;
    for (CURL* h : handles) {
      threads.emplace_back([h, per_thread] {
        for (int i = 0; i < per_thread; ++i) curl_easy_perform(h);
      });
    }
    for (auto& t : threads) t.join();
  }
};

// `threads` handles for GET `url` with `headers` ("Name: value"), reaching
// the stand-in through its connect-to list (comma-separated) and CA file.
inline std::shared_ptr<CurlPeer> NewCurlPeer(const std::string& connect_to,
                                             const std::string& ca_file, const std::string& url,
                                             const std::vector<std::string>& headers,
                                             int threads) {
  auto peer = std::make_shared<CurlPeer>();
  for (int t = 0; t < threads; ++t) {
    CURL* h = curl_easy_init();
    curl_slist* resolve = nullptr;
    for (size_t pos = 0; pos <= connect_to.size();) {
      size_t end = connect_to.find(',', pos);
      if (end == std::string::npos) end = connect_to.size();
      resolve = curl_slist_append(resolve, connect_to.substr(pos, end - pos).c_str());
      pos = end + 1;
    }
    curl_slist* header_list = nullptr;
    for (const auto& line : headers) header_list = curl_slist_append(header_list, line.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, resolve);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t s, size_t n, void*) { return s * n; });
    peer->handles.push_back(h);
    peer->lists.push_back(resolve);
    peer->lists.push_back(header_list);
  }
  return peer;
}

}  // namespace velantra::bench
