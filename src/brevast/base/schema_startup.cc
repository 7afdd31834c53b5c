// Start-up of the schema library: the JSON rules of its files, then every
// file's enumerations and extensions in the registry, each file after the
// files it imports. Runs before main in every program that links the
// library (the link pulls this object in, see velantra_schema_library).

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_message_reflection.h>

#include <glog/logging.h>

#include "marvend/schema_dialects.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"

// One line per schema file of the library, generated at configure time.
#define VELANTRA_SCHEMA_FILE(id) \
  extern const ::google::protobuf::internal::DescriptorTable descriptor_table_##id;
#include "brevast_schema_files.inc"
#undef VELANTRA_SCHEMA_FILE

// Named by the link options of the library so that the linker keeps this
// object, which nothing else refers to.
extern "C" {
extern const char velantra_brevast_schema_startup;
const char velantra_brevast_schema_startup = 1;
}

namespace velantra::brevast {
namespace {

using schema_codec::JsonFileRules;

// Enumerations the records write to JSON by name, by schema file. No field
// of these files has a key other than the one the key rule gives.
void SetJsonRules() {
  const struct {
    const char* file;
    std::vector<std::string> by_name;
  } kFiles[] = {
      {"brevast/base/enums.proto", {"velantra.brevast.PublicTaskStatus.Type"}},
      {"brevast/base/policy.proto", {"velantra.brevast.SchedulingPolicyProto.Periodicity"}},
      {"brevast/base/env_params.proto",
       {"velantra.brevast.FileUptieringParams.FileSelectPolicy",
        "velantra.brevast.FileUptieringParams.FileSizePolicy",
        "velantra.brevast.FileStubbingParams.FileSelectPolicy",
        "velantra.brevast.FileStubbingParams.FileSizePolicy"}},
      {"brevast/base/brevast.proto", {"velantra.brevast.ExchangeRestoreType.Type"}},
      {"kavix/cloud/base/credentials.proto", {"velantra.kavix.cloud.SubscriptionType"}},
      {"brevast/base/entities/exchange.proto",
       {"velantra.brevast.exchange.Entity.Type", "velantra.brevast.exchange.ExchangeServer.Type",
        "velantra.brevast.exchange.ExchangeServer.AgentSupportedStatus.Type",
        "velantra.brevast.exchange.ExchangeDatabase.ExchangeDatabaseState.Type"}},
      {"brevast/base/entities/ad.proto", {"velantra.brevast.ad.Entity.Type"}},
      {"brevast/api/worm.proto", {"velantra.brevast.api.WormRetentionProto.WormPolicyType"}},
      {"brevast/base/entities/s3.proto", {"velantra.brevast.s3.Versioning"}},
      {"brevast/base/entities/aws.proto", {"velantra.brevast.aws.AWSFleetParams.FleetSubnetType"}},
      {"brevast/base/entities/gcp.proto",
       {"velantra.brevast.gcp.GCPAttributes.TagType", "velantra.brevast.gcp.FleetNetworkParams.FleetSubnetType",
        "velantra.brevast.gcp.FleetNetworkParams.FleetSubnetPriority"}},
  };
  for (const auto& f : kFiles) {
    JsonFileRules rules;
    rules.enums_by_name.insert(f.by_name.begin(), f.by_name.end());
    schema_codec::SetJsonFileRules(f.file, std::move(rules));
  }
}

void RegisterFiles() {
  static const ::google::protobuf::internal::DescriptorTable* const kTables[] = {
#define VELANTRA_SCHEMA_FILE(id) &descriptor_table_##id,
#include "brevast_schema_files.inc"
#undef VELANTRA_SCHEMA_FILE
  };
  for (const auto* table : kTables) {
    // Adds the file (and its imports) to the generated pool whatever order
    // the objects' own start-up runs in.
    ::google::protobuf::internal::AssignDescriptors(table);
    const auto* file =
        ::google::protobuf::DescriptorPool::generated_pool()->FindFileByName(table->filename);
    CHECK(file != nullptr) << "schema file " << table->filename << " is not linked in";
    schema_codec::SchemaRegistry::Global().RegisterFile(file);
  }
}

const bool kStarted = [] {
  SetJsonRules();
  marvend::SetServiceSchemaJsonRules();
  RegisterFiles();
  return true;
}();

}  // namespace
}  // namespace velantra::brevast
