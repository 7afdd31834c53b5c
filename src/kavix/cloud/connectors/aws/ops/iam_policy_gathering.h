#pragma once

// What the IAM policy operations share: one IAM call at a time on the
// operation's runner, listings followed over every page, and the walk that
// gathers a principal's inline and attached policy documents.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class IamPolicyGatheringOp : public AwsConnectorBaseOp {
 public:
  using Entries = std::vector<std::map<std::string, std::string>>;

  // The URL-decoded documents, in the order gathered.
  const std::vector<std::string>& policy_documents() const { return policy_documents_; }

  // The steps of a principal's walk: its request parameter, the actions and
  // the detail format of each failed call, the progress text after each.
  struct Walk {
    std::string param_name;  // "RoleName", "UserName", "GroupName"
    std::string param_value;
    std::string list_inline;
    std::string get_inline;
    std::string list_attached;
    const char* list_inline_failed;
    const char* get_inline_failed;
    const char* list_attached_failed;
    std::vector<std::string> progress;  // after each of the three stages; empty: none
    // Sees the attached listing's entries (PolicyName, PolicyArn) when set.
    std::function<void(const Entries&)> on_attached;
  };

 protected:
  using AwsConnectorBaseOp::AwsConnectorBaseOp;
  ~IamPolicyGatheringOp() override;

  // Sends `request`; a failure finishes the operation with the IAM error and
  // `failed_format` filled with its type's number and the message.
  void Call(Aws::IAM::IamRequest request, const char* failed_format,
            std::function<void(const Aws::IAM::IamResult&)> then);
  // Every page of a listing, the entries in order.
  void ListAll(Aws::IAM::IamRequest request, const char* failed_format,
               std::function<void(Entries)> then);

  // The principal's inline documents (in reverse listing order) into
  // `policy_documents_`, then its attached policy ARNs appended to
  // `attached_arns_` (each once).
  void GatherPrincipal(std::shared_ptr<const Walk> walk, std::function<void()> then);
  // The default-version document of every ARN of `attached_arns_`, the last
  // first; the version ids are all learned before the first document.
  void GatherAttachedDocuments(const char* get_policy_failed, const char* get_version_failed,
                               const std::string& versions_progress,
                               const std::string& documents_progress, std::function<void()> then);

  void Report(const std::string& text) {
    if (!text.empty()) progress_reporter_(text);
  }
  void AppendDocument(const std::string& encoded);

  std::shared_ptr<Aws::IAM::IAMClient> iam_client_;
  std::vector<std::string> policy_documents_;
  std::vector<std::string> attached_arns_;

 private:
  void ListFrom(Aws::IAM::IamRequest request, const std::string& marker,
                const char* failed_format, std::shared_ptr<Entries> entries,
                std::function<void(Entries)> then);
  void InlineDocuments(std::shared_ptr<const Walk> walk, std::vector<std::string> names,
                       std::function<void()> then);
  void Versions(size_t index, std::shared_ptr<std::vector<std::string>> versions,
                const char* get_policy_failed, const char* get_version_failed,
                const std::string& versions_progress, const std::string& documents_progress,
                std::function<void()> then);
  void Documents(std::shared_ptr<std::vector<std::string>> versions,
                 const char* get_version_failed, const std::string& documents_progress,
                 std::function<void()> then);
};

// The fields of an ARN (split at ':', empty fields kept).
std::vector<std::string> ArnFields(const std::string& arn);

}  // namespace velantra::kavix::cloud::aws
