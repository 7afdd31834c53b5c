/*
 * Gathers IAM policy documents through a chain of asynchronous calls, each started from the
 * continuation of the one before. Call is the single gateway to the client: on success it runs the
 * next step, and on failure it finishes the operation and drops the rest of the chain.
 * GatherPrincipal stores inline documents and collects attached policy ARNs;
 * GatherAttachedDocuments then turns those ARNs into documents and empties the list. A derived
 * operation has to set `iam_client_` before the first call.
 */
#include "kavix/cloud/connectors/aws/ops/iam_policy_gathering.h"

#include <algorithm>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using Aws::IAM::IamRequest;
using Aws::IAM::IamResult;

// Empty fields hold their place, so positions stay fixed: "arn:aws:iam::aws:policy/P" gives six
// fields, the fourth of them empty.
std::vector<std::string> ArnFields(const std::string& arn) { return Split(arn, ":"); }

// The pending handlers use `this` and the members of this class, so they are silenced before those
// members are destroyed.
IamPolicyGatheringOp::~IamPolicyGatheringOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

// `failed_format` is kept as a bare pointer until the answer arrives, so it must outlive the call,
// as a string literal does. It must take an integer and then a string, in that order. After a
// failure `then` is never run, so callers must not rely on it for cleanup.
void IamPolicyGatheringOp::Call(IamRequest request, const char* failed_format,
                                std::function<void(const IamResult&)> then) {
  Aws::IAM::IamResponseReceivedHandler handler =
      [this, failed_format, then = std::move(then)](const Aws::IAM::IAMClient*,
                                                    const IamRequest&,
                                                    const Aws::IAM::IamOutcome& outcome) {
        if (outcome.IsSuccess()) {
          then(outcome.GetResult());
          return;
        }
        const auto& error = outcome.GetError();
        error_ = ConvertAwsServiceError(AwsErrorService::kIAM, error);
        error_detail_ = StringPrintf(failed_format, error_, error.GetMessage().c_str());
        LOG(ERROR) << error_detail_;
        Finish();
      };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  iam_client_->CallAsync(request, handler);
}

void IamPolicyGatheringOp::ListAll(IamRequest request, const char* failed_format,
                                   std::function<void(Entries)> then) {
  ListFrom(std::move(request), "", failed_format, std::make_shared<Entries>(), std::move(then));
}

// Fetches one page and calls itself for the next. `request` is passed on without a marker and only
// the copy `page` gets one, so a third page carries its own marker and not the second's as well.
// `entries` is shared by all steps and grows page by page.
void IamPolicyGatheringOp::ListFrom(IamRequest request, const std::string& marker,
                                    const char* failed_format, std::shared_ptr<Entries> entries,
                                    std::function<void(Entries)> then) {
  IamRequest page = request;
  if (!marker.empty()) page.Params.emplace_back("Marker", marker);
  Call(std::move(page), failed_format,
       [=, this](const IamResult& result) {
         entries->insert(entries->end(), result.Members.begin(), result.Members.end());
         // A truncated page names where the next begins.
         if (result.IsTruncated && !result.Marker.empty()) {
           ListFrom(request, result.Marker, failed_format, entries, then);
           return;
         }
         // This is the last use of the shared list, so its contents can be moved out.
         then(std::move(*entries));
       });
}

void IamPolicyGatheringOp::AppendDocument(const std::string& encoded) {
  std::string decoded;
  // A document that is not percent-encoded is kept as it came.
  if (!Aws::IAM::DecodePolicyDocument(encoded, &decoded)) decoded = encoded;
  policy_documents_.push_back(std::move(decoded));
}

// Three stages run strictly in turn: list the inline policies, fetch their documents, list the
// attached policies. Each continuation holds `walk`, which keeps the names, formats and callback
// alive until the last answer. May be called for several principals in a row, as both result lists
// are only appended to.
void IamPolicyGatheringOp::GatherPrincipal(std::shared_ptr<const Walk> walk,
                                           std::function<void()> then) {
  IamRequest list{walk->list_inline, {{walk->param_name, walk->param_value}}};
  ListAll(list, walk->list_inline_failed, [this, walk, then](Entries entries) {
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e[""]);
    // Each text is guarded by the size of the list, so a walk may give fewer than three, or none.
    if (walk->progress.size() > 0) Report(walk->progress[0]);
    InlineDocuments(walk, std::move(names), [this, walk, then] {
      if (walk->progress.size() > 1) Report(walk->progress[1]);
      IamRequest attached{walk->list_attached, {{walk->param_name, walk->param_value}}};
      ListAll(attached, walk->list_attached_failed, [this, walk, then](Entries entries) {
        // The callback sees the full listing, including policies that the loop below skips as
        // already known.
        if (walk->on_attached) walk->on_attached(entries);
        for (auto& e : entries) {
          const std::string& arn = e["PolicyArn"];
          // The search also covers ARNs from earlier walks, so a policy attached to both a user
          // and a group is fetched once.
          if (std::find(attached_arns_.begin(), attached_arns_.end(), arn) == attached_arns_.end()) {
            attached_arns_.push_back(arn);
          }
        }
        if (walk->progress.size() > 2) Report(walk->progress[2]);
        then();
      });
    });
  });
}

// Takes one name off the back per call, so a listing of a, b, c is stored as c, b, a. The
// shortened list travels in the closure, and with no names left `then` runs at once without a
// request.
void IamPolicyGatheringOp::InlineDocuments(std::shared_ptr<const Walk> walk,
                                           std::vector<std::string> names,
                                           std::function<void()> then) {
  if (names.empty()) {
    then();
    return;
  }
  const std::string name = names.back();
  names.pop_back();
  IamRequest get{walk->get_inline, {{walk->param_name, walk->param_value}, {"PolicyName", name}}};
  Call(get, walk->get_inline_failed,
       [this, walk, names = std::move(names), then](const IamResult& result) {
         AppendDocument(result.Field("PolicyDocument"));
         InlineDocuments(walk, names, then);
       });
}

void IamPolicyGatheringOp::GatherAttachedDocuments(const char* get_policy_failed,
                                                   const char* get_version_failed,
                                                   const std::string& versions_progress,
                                                   const std::string& documents_progress,
                                                   std::function<void()> then) {
  // The two phases share `versions`, which starts empty and is filled in step with the ARNs. With
  // no ARNs both progress texts are still reported and `then` runs without any call.
  Versions(0, std::make_shared<std::vector<std::string>>(), get_policy_failed,
           get_version_failed, versions_progress, documents_progress, std::move(then));
}

// Appends one version id per ARN, so versions[i] belongs to attached_arns_[i]. The ARN list must
// not change until this phase is over, or the pairs no longer fit.
void IamPolicyGatheringOp::Versions(size_t index,
                                    std::shared_ptr<std::vector<std::string>> versions,
                                    const char* get_policy_failed, const char* get_version_failed,
                                    const std::string& versions_progress,
                                    const std::string& documents_progress,
                                    std::function<void()> then) {
  if (index == attached_arns_.size()) {
    Report(versions_progress);
    Documents(versions, get_version_failed, documents_progress, std::move(then));
    return;
  }
  // Capturing by value copies the two progress strings, though they came in as references, so
  // they're still there when the answer arrives.
  Call({"GetPolicy", {{"PolicyArn", attached_arns_[index]}}}, get_policy_failed,
       [=, this](const IamResult& result) {
         versions->push_back(result.Field("Policy.DefaultVersionId"));
         Versions(index + 1, versions, get_policy_failed, get_version_failed, versions_progress,
                  documents_progress, then);
       });
}

// Takes an ARN and its version off the back together, which keeps the remaining pairs aligned.
// ARNs A, B yield B's document and then A's. The list ends up empty, ready for another gathering.
void IamPolicyGatheringOp::Documents(std::shared_ptr<std::vector<std::string>> versions,
                                     const char* get_version_failed,
                                     const std::string& documents_progress,
                                     std::function<void()> then) {
  if (attached_arns_.empty()) {
    Report(documents_progress);
    then();
    return;
  }
  // Copied, because pop_back destroys the element.
  const std::string arn = attached_arns_.back();
  const std::string version = versions->back();
  attached_arns_.pop_back();
  versions->pop_back();
  Call({"GetPolicyVersion", {{"PolicyArn", arn}, {"VersionId", version}}}, get_version_failed,
       [=, this](const IamResult& result) {
         AppendDocument(result.Field("PolicyVersion.Document"));
         Documents(versions, get_version_failed, documents_progress, then);
       });
}

}  // namespace velantra::kavix::cloud::aws
