#include "qa/lib/swaggerConnector/client/backup_jobs/backup_jobs.h"

#include <vector>

namespace velantra::qa::swagger::client::backup_jobs {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "backup_jobs";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "ActivateBackupJob", .method = "ActivateBackupJob", .http = "POST", .path = "/activateBackupJob/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "ChangeBackupJobActivationParam", .responses = {Ok("BackupJobWrapper")}},
      {.tag = kTag, .id = "CreateBackupJob", .method = "CreateBackupJob", .http = "POST", .path = "/backupjobs",
       .params = {}, .body = BodyKind::kModel, .body_model = "CreateBackupJobArg", .responses = {Created("BackupJobWrapper")}},
      {.tag = kTag, .id = "DeactivateBackupJob", .method = "DeactivateBackupJob", .http = "POST", .path = "/deactivateBackupJob/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "ChangeBackupJobActivationParam", .responses = {Ok("BackupJobWrapper")}},
      {.tag = kTag, .id = "DeleteBackupJob", .method = "DeleteBackupJob", .http = "DELETE", .path = "/backupjobs/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kBool, .responses = {OkNone()}},
      {.tag = kTag, .id = "DeleteBackupJobRun", .method = "DeleteBackupJobRun", .http = "DELETE", .path = "/backupjobruns",
       .params = {}, .body = BodyKind::kModel, .body_model = "DeleteBackupJobRunsParam", .responses = {OkNone()}},
      {.tag = kTag, .id = "GetBackupJobAudit", .method = "GetBackupJobAudit", .http = "GET", .path = "/backupjobaudit/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkList("BackupJobAudit")}},
      {.tag = kTag, .id = "GetBackupJobById", .method = "GetBackupJobByID", .http = "GET", .path = "/backupjobs/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkList("BackupJobWrapper")}},
      {.tag = kTag, .id = "GetBackupJobHistory", .method = "GetBackupJobHistory", .http = "GET", .path = "/backupjobhistory/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkList("BackupJobWrapper")}},
      {.tag = kTag, .id = "GetBackupJobRuns", .method = "GetBackupJobRuns", .http = "GET", .path = "/backupjobruns",
       .params = {Opt("endTimeUsecs", Kind::kI64), Opt("entityId", Kind::kI64), Opt("exactMatchStartTimeUsecs", Kind::kI64), Opt("excludeErrorRuns", Kind::kBool), Opt("excludeNonRestoreableRuns", Kind::kBool), Opt("excludeTasks", Kind::kBool), Opt("id", Kind::kI64), Opt("numRuns", Kind::kI64), List("runTypes", Kind::kTexts), Opt("startTimeUsecs", Kind::kI64)}, .responses = {OkList("BackupJobRunsWrapper")}},
      {.tag = kTag, .id = "GetBackupJobs", .method = "GetBackupJobs", .http = "GET", .path = "/backupjobs",
       .params = {List("envTypes", Kind::kI64s), List("ids", Kind::kI64s), Opt("isActive", Kind::kBool), Opt("isDeleted", Kind::kBool), List("names", Kind::kTexts), List("policyIds", Kind::kTexts)}, .responses = {OkList("BackupJobWrapper")}},
      {.tag = kTag, .id = "GetBackupJobsSummary", .method = "GetBackupJobsSummary", .http = "GET", .path = "/backupjobssummary",
       .params = {Opt("endTimeUsecs", Kind::kI64), List("envTypes", Kind::kI64s), Opt("excludeTasks", Kind::kBool), List("ids", Kind::kI64s), Opt("includeJobsWithoutRun", Kind::kBool), Opt("isActive", Kind::kBool), Opt("isDeleted", Kind::kBool), Opt("maxRuns", Kind::kI64), Opt("minRuns", Kind::kI64), List("names", Kind::kTexts), Opt("onlyReturnBasicSummary", Kind::kBool), Opt("outputFormat", Kind::kText), List("policyIds", Kind::kTexts), List("sourceIds", Kind::kI64s), Opt("startTimeUsecs", Kind::kI64), List("statuses", Kind::kTexts), List("viewPoolIds", Kind::kI64s)}, .responses = {Ok("BackupJobSummaryWrapper")}},
      {.tag = kTag, .id = "UpdateBackupJob", .method = "UpdateBackupJob", .http = "PUT", .path = "/backupjobs/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "BackupJobWrapper", .responses = {Ok("BackupJobWrapper")}},
  };
  return rows;
}

rest::Reply Client::ActivateBackupJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "ActivateBackupJob"), p); }
rest::Reply Client::CreateBackupJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateBackupJob"), p); }
rest::Reply Client::DeactivateBackupJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeactivateBackupJob"), p); }
rest::Reply Client::DeleteBackupJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteBackupJob"), p); }
rest::Reply Client::DeleteBackupJobRun(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteBackupJobRun"), p); }
rest::Reply Client::GetBackupJobAudit(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobAudit"), p); }
rest::Reply Client::GetBackupJobByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobById"), p); }
rest::Reply Client::GetBackupJobHistory(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobHistory"), p); }
rest::Reply Client::GetBackupJobRuns(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobRuns"), p); }
rest::Reply Client::GetBackupJobs(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobs"), p); }
rest::Reply Client::GetBackupJobsSummary(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupJobsSummary"), p); }
rest::Reply Client::UpdateBackupJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateBackupJob"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::backup_jobs
