// One session of our coordination client for the benchmarks, set up
// before it is handed out.
#pragma once

#include <glog/logging.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "latch.h"
#include "tolvane/client/client_interface.h"

namespace velantra::bench {

// A client of the server at `endpoint` (host:port), named `client_name`.
// `*up` tells whether its session was established within 60 s; the client
// is returned either way, since its threads may still call back.
// `on_master_lookup` runs after each master lookup of the client.
// `construct_ms`, when given, gets the time the client took to be made,
// before its set-up's calls.
inline tolvane::client::ClientInterface::Ptr OpenSession(
    const std::string& endpoint, const std::string& client_name, bool* up,
    std::function<void()> on_master_lookup = nullptr, double* construct_ms = nullptr) {
  auto params = tolvane::client::ClientInterface::GetParamsForEndpoint(endpoint);
  params.client_name = client_name;
  params.mastership_change_callback = std::move(on_master_lookup);
  // Shared with the callbacks, which may come after the wait gave up.
  auto latch = std::make_shared<Latch>(1);
  params.session_established_cb = [latch](int64_t) { latch->Signal(); };
  params.session_establishment_error_cb = [latch] { latch->Signal(); };
  params.session_expiry_cb = [](int64_t id) { LOG(ERROR) << "session " << id << " expired"; };
  const auto start = std::chrono::steady_clock::now();
  auto c = tolvane::client::ClientInterface::CreatePtr(params);
  if (construct_ms) {
    *construct_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  *up = latch->Wait(std::chrono::seconds(60)) && c->SessionId() >= 0;
  return c;
}

}  // namespace velantra::bench
