#pragma once

// Lists the project's global custom images, all of them or those whose
// names begin with a prefix, following the pages of the listing; or reads
// the one image of an exact name, which a prefix cannot single out ("img-1"
// also selects "img-10").

#include <memory>
#include <set>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

namespace velantra::kavix::cloud::gcp {

class ListImagesOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Empty: every image of the project.
    std::string name_prefix;
    // Set: only the image of this name, read by name; its absence is an
    // empty list. `name_prefix` is then not looked at.
    std::string image_name;
  };

  explicit ListImagesOp(Params params);
  ~ListImagesOp() override;

  // The images of every page, without a page token; set once a success
  // answer has arrived.
  const std::shared_ptr<ListImagesResult>& result() const { return result_; }

  // The listing URL of one page (`page_token` empty: the first).
  static std::string ListUrl(const std::string& url_prefix, const std::string& name_prefix,
                             const std::string& page_token);

 protected:
  void StartImpl() override;

 private:
  void ListImages();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void Fail(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, int32_t type);

  Params params_;
  std::shared_ptr<ListImagesResult> result_;
  // Items of the pages read so far.
  ListImagesResult gathered_;
  // The page being read: kept until that page has been read, so a resend
  // asks for the same page again.
  std::string page_token_;
  std::set<std::string> tokens_seen_;
};

}  // namespace velantra::kavix::cloud::gcp
