// Typed access to the EntityProto model, which is a protobuf message as well:
// its getters and its compact protobuf text form. Every function takes an
// absent record (nullptr) as well as a record.
#pragma once

#include <string>

#include "brevast/base/entities/agent.pb.h"
#include "brevast/base/entities/azure.pb.h"
#include "brevast/base/entities/netapp.pb.h"
#include "brevast/base/entities/physical.pb.h"
#include "brevast/base/entities/san_entity.pb.h"
#include "brevast/base/entities/sql.pb.h"
#include "brevast/base/entities/view.pb.h"
#include "brevast/base/entities/vmware.pb.h"
#include "brevast/base/enums.pb.h"
#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::swagger::models::entity_proto {

// kVMware when the record or the member is absent.
brevast::Environment::Type GetType(const Record* r);
const brevast::vmware::Entity* GetVmwareEntity(const Record* r);
const brevast::sql::Entity* GetSqlEntity(const Record* r);
const brevast::view::Entity* GetViewEntity(const Record* r);
const brevast::physical::Entity* GetPhysicalEntity(const Record* r);
const brevast::san::Entity* GetPureEntity(const Record* r);
const brevast::azure::Entity* GetAzureEntity(const Record* r);
const brevast::netapp::Entity* GetNetappEntity(const Record* r);
const brevast::agent::Entity* GetAgentEntity(const Record* r);
int64_t GetId(const Record* r);
int64_t GetParentId(const Record* r);

// Single-line protobuf text: "name:value " per set member in member order,
// messages in angle brackets, unrecognised fields last by number; "<nil>"
// for an absent record.
std::string String(const Record* r);

}  // namespace velantra::qa::swagger::models::entity_proto
