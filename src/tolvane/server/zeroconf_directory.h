// A zeroconf client whose "network" is a directory: each published
// instance is one file, so every process pointed at the same directory
// sees the others' records. Used where no zeroconf daemon can be relied
// on (tests, single-host clusters). Records are hints, as on the wire:
// readers must tolerate anything another writer left there.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "util/net/zeroconf_interface.h"

namespace velantra::tolvane::server {

class DirectoryZeroconfClient : public net::ZeroconfClientInterface {
 public:
  explicit DirectoryZeroconfClient(std::string dir);
  ~DirectoryZeroconfClient() override;

  void Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
               const TxtRecords& txt_records) override;
  bool Revoke(const std::string& service_name, int64_t instance_id) override;
  ResolveAllResult ResolveAll(const std::string& service_name, bool skip_link_local) override;
  ResolveResult Resolve(const std::string& service_name, int64_t instance_id,
                        bool skip_link_local) override;
  // While disconnected nothing is published or resolved.
  void Disconnect() override;
  void Reconnect() override;

  // Writes one record as another host would: `address` is the resolved
  // address text (written as given, so malformed ones can be staged).
  static void WriteRecord(const std::string& dir, const std::string& service_name,
                          int64_t instance_id, const std::string& address, uint16_t port,
                          const TxtRecords& txt_records);
  // Writes raw file content under an instance name (for damaged records).
  static void WriteRawRecord(const std::string& dir, const std::string& instance_name,
                             const std::string& content);

  // The address Publish announces; "127.0.0.1" by default.
  void set_own_address(std::string address);

 private:
  const std::string dir_;
  std::mutex mu_;
  std::string own_address_ = "127.0.0.1";
  bool connected_ = true;
};

}  // namespace velantra::tolvane::server
