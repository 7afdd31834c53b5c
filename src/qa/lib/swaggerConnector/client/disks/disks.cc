#include "qa/lib/swaggerConnector/client/disks/disks.h"

#include <vector>

namespace velantra::qa::swagger::client::disks {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "disks";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetDiskById", .method = "GetDiskByID", .http = "GET", .path = "/disks/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkList("Disk")}},
      {.tag = kTag, .id = "GetDiskStats", .method = "GetDiskStats", .http = "GET", .path = "/diskStats",
       .params = {Opt("fetchStats", Kind::kBool), List("ids", Kind::kI64s), Opt("includeMarkedForRemoval", Kind::kBool), List("nodeIds", Kind::kI64s)}, .responses = {OkList("DiskStats")}},
      {.tag = kTag, .id = "GetDisks", .method = "GetDisks", .http = "GET", .path = "/disks",
       .params = {Opt("fetchStats", Kind::kBool), List("ids", Kind::kI64s), Opt("includeMarkedForRemoval", Kind::kBool), List("nodeIds", Kind::kI64s)}, .responses = {OkList("Disk")}},
      {.tag = kTag, .id = "MarkDiskForRemoval", .method = "MarkDiskForRemoval", .http = "DELETE", .path = "/disks/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {AcceptedNone()}},
      {.tag = kTag, .id = "UpdateDisk", .method = "UpdateDisk", .http = "PUT", .path = "/disks/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "Disk", .responses = {Ok("Disk")}},
      {.tag = kTag, .id = "UpdatePelvaneDiskReservation", .method = "UpdatePelvaneDiskReservation", .http = "PUT", .path = "/updatePelvaneDiskReservation",
       .params = {}, .body = BodyKind::kModel, .body_model = "UpdatePelvaneDiskReservationParam", .responses = {OkList("Disk")}},
  };
  return rows;
}

rest::Reply Client::GetDiskByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetDiskById"), p); }
rest::Reply Client::GetDiskStats(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetDiskStats"), p); }
rest::Reply Client::GetDisks(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetDisks"), p); }
rest::Reply Client::MarkDiskForRemoval(rest::Params* p) const { return Call(rest::RowById(Rows(), "MarkDiskForRemoval"), p); }
rest::Reply Client::UpdateDisk(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateDisk"), p); }
rest::Reply Client::UpdatePelvaneDiskReservation(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdatePelvaneDiskReservation"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::disks
