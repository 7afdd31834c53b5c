/*
 * Gathers project ids over the pages of a listing and appends them to the vector the caller
 * supplied in the params. ReadPage filters each page into found_, and Complete copies found_ out
 * in one step, so a listing that fails midway adds nothing.
 */
#include "kavix/cloud/connectors/gcp/ops/list_projects_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

// This is a label key. ReadPage looks it up among a project's labels and ignores the label's
// value.
DEFINE_string(velantra_backup_project_tag, "velantra-skip-project",
              "Label present on Velantra-owned GCP projects.");

namespace velantra::kavix::cloud::gcp {

ListProjectsOp::ListProjectsOp(Params params) : GcpQueryOp(params), params_(std::move(params)) {}

void ListProjectsOp::StartImpl() {
  progress_reporter_("Listing projects");
  StartQuery("Fetch projects");
}

void ListProjectsOp::BeforeRequest() {
  TraceStep("ListProjects");
  VLOG(1) << " Listing projects ";
  if (!next_page_token().empty()) VLOG(1) << "Fetching next set of projects.";
}

bool ListProjectsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                              std::string* next) {
  ListProjectsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& project : page.projects()) {
    // A project whose answer carries no state is skipped too, since it does not compare equal to
    // ACTIVE.
    if (project.lifecycle_state() != ACTIVE) {
      LOG(INFO) << "Skipping project " << project.project_id()
                << " because it is not in ACTIVE state.";
      continue;
    }
    if (project.labels_map().count(FLAGS_velantra_backup_project_tag)) continue;
    found_.push_back(project.project_id());
  }
  *next = page.next_page_token();
  return true;
}

// Appends after whatever the vector already holds, in listing order. params_.projects must point
// to a vector.
void ListProjectsOp::Complete() {
  params_.projects->insert(params_.projects->end(), found_.begin(), found_.end());
  FinishOnRunner();
}

std::string ListProjectsOp::FailureText(const std::string& type) {
  return "Fetching projects failed with error " + type;
}

void ListProjectsOp::ReportRetry(int32_t count) {
  LOG(INFO) << "Retry attempt: " << count;
  progress_reporter_("Retry attempt: " + std::to_string(count));
}

}  // namespace velantra::kavix::cloud::gcp
