// The protobuf messages and enum that model members hold, each with its own
// JSON codec.
#pragma once

#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::swagger::models {

// Without extern, a const at namespace scope would be private to each file that includes this
// header. Each name here needs its matching definition in messages.cc, or linking fails where it
// is used.
extern const MessageType kBrevastEntityProtoMessage;
extern const MessageType kBrevastRestoreObjectMessage;
extern const MessageType kBrevastNasMountCredentialsMessage;
extern const MessageType kBrevastVmwareEntityMessage;
extern const MessageType kBrevastSqlEntityMessage;
extern const MessageType kBrevastViewEntityMessage;
extern const MessageType kBrevastPhysicalEntityMessage;
extern const MessageType kBrevastSanEntityMessage;
extern const MessageType kBrevastAzureEntityMessage;
extern const MessageType kBrevastNetappEntityMessage;
extern const MessageType kBrevastAgentEntityMessage;
extern const MessageType kBrevastHypervEntityMessage;
extern const MessageType kBrevastNasEntityMessage;
extern const MessageType kBrevastAcropolisEntityMessage;
// Adding a message takes both a declaration here and a macro line there, with the same identifier.
extern const MessageType kKavixCloudCredentialsMessage;

// velantra.brevast.Environment.Type
const google::protobuf::EnumDescriptor* EnvironmentTypeDescriptor();

}  // namespace velantra::qa::swagger::models
