#pragma once

// Lists the persistent disks of one zone (filtered by a name prefix) and
// then, with a region, the regional disks of that region, following every
// page; optionally gathers each disk's size by name.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class ListDisksResult;

class ListDisksOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string disk_name_prefix;
    std::string zone;
    std::string region;
    std::string project_id;
    bool collect_disk_sizes = false;
  };
  using SizeMap = std::unordered_map<std::string, int64_t>;

  explicit ListDisksOp(Params params);
  ~ListDisksOp() override;

  // The disks of every page read, in order; null before the first page.
  const std::shared_ptr<ListDisksResult>& result() const { return result_; }
  const std::shared_ptr<SizeMap>& disk_size_map() const { return disk_size_map_; }

  // Adds one read page to what was gathered: the first page becomes
  // `*result`, later pages' disks are appended in order and their token
  // replaces its; with `sizes`, each disk's size goes in unless its name is
  // there already. Gives the page's next-page token.
  static std::string AddPage(std::shared_ptr<ListDisksResult> page,
                             std::shared_ptr<ListDisksResult>* result, SizeMap* sizes);

  // The URL of one request; `page_token` empty for a first page.
  static std::string ListUrl(const std::string& prefix, const std::string& zone,
                             const std::string& region, const std::string& disk_name_prefix,
                             const std::string& page_token);

 protected:
  void StartImpl() override;

 private:
  void ListDisks();
  void ListRegionalDisks();
  void Send(bool regional);
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, bool regional);

  Params params_;
  std::shared_ptr<ListDisksResult> result_;
  std::shared_ptr<SizeMap> disk_size_map_;
  // The tokens the current listing has followed: one given again would
  // walk the same pages for ever.
  std::unordered_set<std::string> tokens_followed_;
  // The token of the page to read next; kept until that page has been
  // read, so a resent request asks for the same page.
  std::string page_token_;
};

}  // namespace velantra::kavix::cloud::gcp
