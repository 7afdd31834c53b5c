// The zeroconf client: announces service instances on the local network
// (mDNS/DNS-SD) and finds those of other nodes. An instance is a service
// name plus an instance id, written on the wire as "<service>-<id>".
//
// Answers come from any host of the local network and are not
// authenticated: treat resolved endpoints as hints and authenticate the
// peer at the connection (RPC/TLS) layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "open_util/net/transport_endpoint.h"

namespace velantra::net {

class ZeroconfClientInterface {
 public:
  using TxtRecords = std::unordered_map<std::string, std::string>;
  // (interface index, endpoint, TXT records).
  using ResolveResult =
      std::vector<std::tuple<int, std::shared_ptr<const TcpEndpoint>, TxtRecords>>;
  // (instance id, interface index, endpoint, TXT records).
  using ResolveAllResult =
      std::vector<std::tuple<int64_t, int, std::shared_ptr<const TcpEndpoint>, TxtRecords>>;

  // Longest service name for which every non-negative instance id keeps the
  // instance name within 62 characters.
  static constexpr int kServiceNameLengthLimit = 42;
  static constexpr size_t kInstanceNameLengthLimit = 62;

  virtual ~ZeroconfClientInterface() = default;

  virtual void Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
                       const TxtRecords& txt_records) = 0;
  virtual bool Revoke(const std::string& service_name, int64_t instance_id) = 0;
  virtual ResolveAllResult ResolveAll(const std::string& service_name,
                                      bool skip_link_local) = 0;
  virtual ResolveResult Resolve(const std::string& service_name, int64_t instance_id,
                                bool skip_link_local) = 0;
  virtual void Disconnect() = 0;
  virtual void Reconnect() = 0;

  // The process-wide client: the in-memory one while flag
  // zeroconf_use_in_memory_impl is set, else the one over the Avahi daemon.
  static ZeroconfClientInterface* GetInstance();

  // "<service_name>-<instance_id>"; fatal beyond 62 characters.
  static std::string ConstructAvahiServiceName(const std::string& service_name,
                                               int64_t instance_id) {
    char id[24];
    snprintf(id, sizeof(id), "%ld", static_cast<long>(instance_id));
    std::string avahi_service_name = service_name + "-" + id;
    CHECK(avahi_service_name.length() <= 62ULL)
        << "Avahi service name " << avahi_service_name << " is too long. Consider shortening the "
        << "service_name passed to Publish().";
    return avahi_service_name;
  }

  // Inverse of ConstructAvahiServiceName: the id is the decimal text after
  // the last hyphen. Names from the network that do not fit give nullopt.
  static std::optional<std::pair<std::string, int64_t>> ParseServiceName(
      const std::string& name) {
    const size_t dash = name.rfind('-');
    const std::string id_text = dash == std::string::npos ? name : name.substr(dash + 1);
    int64_t id = 0;
    if (!ParseId(id_text, &id)) {
      LOG(WARNING) << "Error parsing instance id from the last token of " << name;
      return std::nullopt;
    }
    return std::make_pair(dash == std::string::npos ? std::string() : name.substr(0, dash), id);
  }

 private:
  // The forms ToInteger accepts: leading blanks and a sign, then decimal
  // digits to the end; empty reads as 0.
  static bool ParseId(const std::string& s, int64_t* out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) {
      *out = 0;
      return i == 0;  // empty text; a lone sign is not a number
    }
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      const uint64_t d = s[i] - '0';
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
  }
};

}  // namespace velantra::net
