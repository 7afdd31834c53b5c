/*
 * Pages through KMS ListAliases and fills the caller's result with one alias name for each key id.
 * StartImpl sends the first request; OnPage stores each answer and then asks for the next page,
 * retries or finishes. Requests go one at a time, and `marker_` holds the position between them,
 * so a next page and a retry both go through FetchKMSKeyAliases.
 */
#include "kavix/cloud/connectors/aws/ops/fetch_kms_key_aliases_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base class is initialised before `params_`, so it reads `params` before the move empties it.
FetchKMSKeyAliasesOp::FetchKMSKeyAliasesOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.result);
  // An empty region is refused when started, not here.
  if (!params_.region.empty()) kms_client_ = GetKMSClient(params_.region);
}

// The handlers capture a bare `this`, so they are muted and waited for before the members go.
FetchKMSKeyAliasesOp::~FetchKMSKeyAliasesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

void FetchKMSKeyAliasesOp::StartImpl() {
  if (!kms_client_) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = "AWS region is not provided";
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  FetchKMSKeyAliases();
}

void FetchKMSKeyAliasesOp::FetchKMSKeyAliases() {
  LOG(INFO) << "FetchKMSKeyAliases";
  Aws::KMS::ListAliasesResponseReceivedHandler handler =
      [this](const Aws::KMS::KMSClient*, const Aws::KMS::ListAliasesRequest&,
             const Aws::KMS::ListAliasesOutcome& outcome) { OnPage(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  Aws::KMS::ListAliasesRequest request;
  request.KeyId = params_.key_id;
  request.Marker = marker_;
  kms_client_->ListAliasesAsync(request, handler);
}

void FetchKMSKeyAliasesOp::OnPage(const Aws::KMS::ListAliasesOutcome& outcome) {
  MaybeRefreshOperationId(30, false);
  if (outcome.IsSuccess()) {
    const auto& page = outcome.GetResult();
    if (VLOG_IS_ON(1) || FLAGS_mem_tracer_kavix_verbosity > 0) {
      LOG(INFO) << "Fetched " << page.Aliases.size() << " key aliases";
    }
    for (const auto& alias : page.Aliases) {
      // Aliases without a target key would otherwise all land under the empty key.
      if (alias.TargetKeyId.empty()) continue;
      // When several aliases name one key, the one listed last wins.
      params_.result->aliases[alias.TargetKeyId] = alias.AliasName;
    }
    // The marker alone says whether a page follows.
    marker_ = page.NextMarker;
    if (!marker_.empty()) {
      FetchKMSKeyAliases();
      return;
    }
    Finish();
    return;
  }
  const auto& error = outcome.GetError();
  error_ = ConvertAwsServiceError(AwsErrorService::kKMS, error);
  error_detail_ = StringPrintf("Error in fetching key aliases. Error: %d msg: %s", error_,
                               error.GetMessage().c_str());
  LOG(ERROR) << error_detail_;
  // Nothing here resets the retry count after a good page, so the budget covers the whole listing.
  if (!ShouldRetry()) {
    Finish();
    return;
  }
  MaybeRefreshOperationId(30, false);
  progress_reporter_("Retrying FetchKMSKeyAliases");
  // The same page again: `marker_` is unchanged and earlier entries stay.
  std::function<void()> again = [this] { FetchKMSKeyAliases(); };
  muter_.Wrap(&again);
  runner()->Add(std::move(again), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
}

}  // namespace velantra::kavix::cloud::aws
