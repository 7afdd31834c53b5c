// Tag client of `backup_jobs` (root member `BackupJobs`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::backup_jobs {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply ActivateBackupJob(rest::Params* params = nullptr) const;
  rest::Reply CreateBackupJob(rest::Params* params = nullptr) const;
  rest::Reply DeactivateBackupJob(rest::Params* params = nullptr) const;
  rest::Reply DeleteBackupJob(rest::Params* params = nullptr) const;
  rest::Reply DeleteBackupJobRun(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobAudit(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobByID(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobHistory(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobRuns(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobs(rest::Params* params = nullptr) const;
  rest::Reply GetBackupJobsSummary(rest::Params* params = nullptr) const;
  rest::Reply UpdateBackupJob(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::backup_jobs
