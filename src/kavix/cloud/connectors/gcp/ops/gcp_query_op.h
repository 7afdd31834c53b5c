#pragma once

// The shape every GCP query operation shares: one GET per attempt, resent
// on what the base operation's retry rule grants, every page of a listing
// followed by its "nextPageToken" (the token kept until its page was read,
// so a resent page is that page again), and the result handed over only
// once the last page was read.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace velantra::kavix::cloud::gcp {

class GcpQueryOp : public GcpConnectorBaseOp {
 public:
  ~GcpQueryOp() override;

  // https://<host>/v1beta1 and https://<host>/v1 of the Serverless VPC
  // Access and Cloud Functions endpoints; the Resource Manager project list.
  static std::string ServerlessVpcUrlPrefix();
  static std::string CloudFunctionsUrlPrefix();
  static std::string ListProjectsUrl();

  // The page token of the page still to be read ("" on the first).
  const std::string& next_page_token() const { return next_page_token_; }

 protected:
  explicit GcpQueryOp(const BaseParams& params);

  // AutoRefresh with `label` (none when empty), then the first request.
  void StartQuery(const std::string& label);

  // A non-empty answer refuses the request before anything is sent.
  virtual std::string CheckInput() { return ""; }
  // The request's URL without the page token.
  virtual std::string Url() = 0;
  virtual bool Paged() const { return true; }
  // Whether a page that was read gives back the retry budget.
  virtual bool ResetRetriesPerPage() const { return true; }
  // Log lines and progress texts of each attempt.
  virtual void BeforeRequest() {}
  // An answer that ends the query on its status alone (true: finish).
  virtual bool TakeStatus(int http_status) { return false; }
  // Reads one page into the operation's staging; false when it did not
  // parse (the error is then set). `next_token` receives the page's
  // "nextPageToken".
  virtual bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                        std::string* next_token) = 0;
  // After the last page: hands the result over and finishes.
  virtual void Complete() { FinishOnRunner(); }
  // The outcome's detail for a failed attempt, from the type's name.
  virtual std::string FailureText(const std::string& type_name) = 0;
  // Whether that detail goes on with ". error detail: " and the body.
  virtual bool FailureHasBody() const { return false; }
  // The opening of the final ERROR line.
  virtual std::string FinalLine() = 0;
  virtual void ReportRetry(int32_t count) = 0;

  // The two report styles of retries.
  void ReportRetryTrace(const std::string& info_text, int32_t count);
  void ReportRetryProgress(const std::string& text, int32_t count);
  void TraceStep(const char* name);
  // Ends with `type` and `detail`, logged at ERROR.
  void Fail(int32_t type, std::string detail);

 private:
  void Send();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  std::string next_page_token_;
};

}  // namespace velantra::kavix::cloud::gcp
