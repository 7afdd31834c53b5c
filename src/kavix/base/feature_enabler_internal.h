#pragma once

// Helpers shared by the feature enabler's sources.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include "tolvane/client/client_interface.h"

namespace velantra::kavix {

// Fatal unless `field` is a bool feature that defaults to false.
void CheckFeatureField(const google::protobuf::FieldDescriptor* field);
// False for the two bookkeeping maps of FeatureListProto.
bool IsFeatureField(const google::protobuf::FieldDescriptor* field);
// Map entries in key order, so that equal records give equal bytes.
tolvane::client::ClientInterface::Value SerializeDeterministic(
    const google::protobuf::Message& message);

}  // namespace velantra::kavix
