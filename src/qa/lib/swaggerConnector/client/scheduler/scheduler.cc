#include "qa/lib/swaggerConnector/client/scheduler/scheduler.h"

#include <vector>

namespace velantra::qa::swagger::client::scheduler {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "scheduler";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateSchedulerJob", .method = "CreateSchedulerJob", .http = "POST", .path = "/public/scheduler",
       .params = {}, .body = BodyKind::kModel, .body_model = "SchedulerProtoSchedulerJob", .responses = {Ok("SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter"), Created("SchedulerProtoSchedulerJob")}},
      {.tag = kTag, .id = "DeleteSchedulerJobs", .method = "DeleteSchedulerJobs", .http = "DELETE", .path = "/public/scheduler",
       .params = {}, .body = BodyKind::kI64Array, .responses = {NoContent()}},
      {.tag = kTag, .id = "GetSchedulerJobs", .method = "GetSchedulerJobs", .http = "GET", .path = "/public/scheduler",
       .params = {}, .responses = {Ok("SchedulerProto")}},
      {.tag = kTag, .id = "UpdateSchedulerJob", .method = "UpdateSchedulerJob", .http = "PUT", .path = "/public/scheduler",
       .params = {}, .body = BodyKind::kModel, .body_model = "SchedulerProtoSchedulerJob", .responses = {Ok("SchedulerProtoSchedulerJob")}},
  };
  return rows;
}

rest::Reply Client::CreateSchedulerJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateSchedulerJob"), p); }
rest::Reply Client::DeleteSchedulerJobs(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteSchedulerJobs"), p); }
rest::Reply Client::GetSchedulerJobs(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetSchedulerJobs"), p); }
rest::Reply Client::UpdateSchedulerJob(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateSchedulerJob"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::scheduler
