// The sample schemas of the codec tests, registered once per process with
// the JSON rules a schema file would give.
#pragma once

#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/testdata/codec_sample.pb.h"
#include "util/base/schema_codec/testdata/codec_sample_ext.pb.h"

namespace velantra::schema_codec {

inline constexpr char kSampleFile[] = "util/base/schema_codec/testdata/codec_sample.proto";

inline void RegisterSampleSchemas() {
  static const bool kDone = [] {
    JsonFileRules rules;
    rules.keys["velantra.codec_sample.BackupJobProto.tags"] = "labelList";
    rules.enums_by_name.insert("velantra.codec_sample.SubnetType.Type");
    SetJsonFileRules(kSampleFile, std::move(rules));
    SchemaRegistry::Global().RegisterFile(
        codec_sample::ext::VMwareSnapshot::descriptor()->file());
    return true;
  }();
  (void)kDone;
}

// Done before main, so no test uses a sample record before the rules are
// set (rules set after a use stop the process).
inline const bool kSampleSchemasRegistered = (RegisterSampleSchemas(), true);

}  // namespace velantra::schema_codec
