/*
 * Defines the descriptors through which the model code creates protobuf messages without naming
 * their C++ types. Each one pairs the type's spelled name with a function that returns its default
 * instance, from which the reader makes new messages and the writer takes an empty one. The
 * environment enum is handed out as a descriptor, so names can be turned into numbers at run time.
 */
#include "qa/lib/swaggerConnector/models/messages.h"

#include "brevast/base/credentials.pb.h"
#include "brevast/base/entities/acropolis.pb.h"
#include "brevast/base/entities/agent.pb.h"
#include "brevast/base/entities/azure.pb.h"
#include "brevast/base/entities/generic_nas.pb.h"
#include "brevast/base/entities/hyperv.pb.h"
#include "brevast/base/entities/netapp.pb.h"
#include "brevast/base/entities/physical.pb.h"
#include "brevast/base/entities/san_entity.pb.h"
#include "brevast/base/entities/sql.pb.h"
#include "brevast/base/entities/view.pb.h"
#include "brevast/base/entities/vmware.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/enums.pb.h"
#include "brevast/base/brevast.pb.h"
#include "kavix/cloud/base/credentials.pb.h"

namespace velantra::qa::swagger::models {

// #type turns the argument into text, so the qualified C++ name is also the stored name. The
// lambda puts off default_instance() until it is called. The constants have external linkage only
// because messages.h declares them extern first.
#define VELANTRA_MODEL_MESSAGE(ident, type) \
  const MessageType ident{#type, []() -> const google::protobuf::Message& { return type::default_instance(); }};

VELANTRA_MODEL_MESSAGE(kBrevastEntityProtoMessage, brevast::EntityProto)
VELANTRA_MODEL_MESSAGE(kBrevastRestoreObjectMessage, brevast::RestoreObject)
VELANTRA_MODEL_MESSAGE(kBrevastNasMountCredentialsMessage, brevast::NasMountCredentials)
VELANTRA_MODEL_MESSAGE(kBrevastVmwareEntityMessage, brevast::vmware::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastSqlEntityMessage, brevast::sql::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastViewEntityMessage, brevast::view::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastPhysicalEntityMessage, brevast::physical::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastSanEntityMessage, brevast::san::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastAzureEntityMessage, brevast::azure::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastNetappEntityMessage, brevast::netapp::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastAgentEntityMessage, brevast::agent::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastHypervEntityMessage, brevast::hyperv::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastNasEntityMessage, brevast::nas::Entity)
VELANTRA_MODEL_MESSAGE(kBrevastAcropolisEntityMessage, brevast::acropolis::Entity)
VELANTRA_MODEL_MESSAGE(kKavixCloudCredentialsMessage, kavix::cloud::Credentials)

#undef VELANTRA_MODEL_MESSAGE

const google::protobuf::EnumDescriptor* EnvironmentTypeDescriptor() {
  // The descriptor belongs to the generated code, so callers must not delete it.
  return brevast::Environment::Type_descriptor();
}

}  // namespace velantra::qa::swagger::models
