// The management service's errors, certificates and scheduled jobs, and its
// proxy file, whose imports are registered in their declared order.

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivra/base/error.pb.h"
#include "ivra/base/ivra_proxy.pb.h"
#include "ivra/base/scheduler.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::ivra {
namespace {


const std::vector<std::string>& ProxyImports() {
  static const auto* const kImports = new std::vector<std::string>{
      "strelon/base/strelon_base.proto",
      "marvend/s3_portal/base/s3_metadata.proto",
      "marvend/view_keeper/list_smb_active_opens.proto",
      "marvend/view_keeper/list_nlm_locks.proto",
      "marvend/view_keeper/get_fld_info_result.proto",
      "marvend/view_keeper/view_metadata.proto",
      "marvend/view_keeper/view_smb_permissions.proto",
      "marvend/view_keeper/view_usage.proto",
      "marvend/stub/rpc_service.proto",
      "marvend/snap_fs/stub/rpc_service.proto",
      "marvend/snap_fs/entity_handle.proto",
      "marvend/snap_fs/snap_fs_metadata.proto",
      "marvend/base/cloud.proto",
      "marvend/quota/quota_tree_metadata.proto",
      "configs/cluster_config.proto",
      "ivra/base/error.proto",
      "ivra/base/tenants.proto",
      "ivra/base/liveness.proto",
      "bextor/base/bextor.proto",
      "zolt/audit/cluster_audit_document.proto",
      "zolt/master/stub/zolt_rpc_args.proto",
      "configs/uda/uda_configs.proto",
  };
  return *kImports;
}

TEST(IvraProxyTest, ImportsRegisteredInDeclaredOrder) {
  const auto* proxy = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
      "ivra/base/ivra_proxy.proto");
  ASSERT_NE(proxy, nullptr);
  std::vector<std::string> declared;
  for (int i = 0; i < proxy->dependency_count(); ++i) declared.push_back(proxy->dependency(i)->name());
  EXPECT_EQ(declared, ProxyImports());

  // Alone in a registry, the proxy registers its imports in that order,
  // each after its own imports and at most once (a file that an earlier
  // import already brought in is not registered again), and itself last.
  std::vector<std::string> expected;
  std::set<std::string> seen;
  const std::function<void(const google::protobuf::FileDescriptor*)> visit =
      [&](const google::protobuf::FileDescriptor* f) {
        if (!seen.insert(f->name()).second) return;
        for (int i = 0; i < f->dependency_count(); ++i) visit(f->dependency(i));
        expected.push_back(f->name());
      };
  visit(proxy);
  schema_codec::SchemaRegistry fresh;
  fresh.RegisterFile(proxy);
  EXPECT_EQ(fresh.file_names(), expected);
  ASSERT_FALSE(fresh.file_names().empty());
  EXPECT_EQ(fresh.file_names().back(), "ivra/base/ivra_proxy.proto");
  // The first import comes before everything of the second, and so on.
  const auto pos = [&](const std::string& f) {
    return std::find(expected.begin(), expected.end(), f) - expected.begin();
  };
  EXPECT_LT(pos("strelon/base/strelon_base.proto"), pos("marvend/s3_portal/base/s3_metadata.proto"));
  EXPECT_LT(pos("ivra/base/error.proto"), pos("ivra/base/tenants.proto"));
  EXPECT_LT(pos("ivra/base/liveness.proto"), pos("bextor/base/bextor.proto"));
  EXPECT_LT(pos("zolt/master/stub/zolt_rpc_args.proto"), pos("configs/uda/uda_configs.proto"));
  // Nothing of its own.
  EXPECT_EQ(proxy->message_type_count() + proxy->enum_type_count(), 0);
}

TEST(IvraProxyTest, Enumerations) {
  schema_enum_testing::ExpectNames({
      {"velantra.ivra.base.ErrorProto_Type", 64, "kMachineAccountNeedFixing"},
      {"velantra.ivra.base.ErrorProto_Type", 12, "kAdNotReachable"},
      {"velantra.ivra.base.ErrorProto_Type", 65, "65"},
      {"velantra.ivra.CertificateInfo_HostType", 2, "kSapHana"},
      {"velantra.ivra.SchedulerProto_SchedulerJob_SchedulerJobType", 1, "kSchedulerJobReport"},
      {"velantra.ivra.SchedulerProto_SchedulerJob_ScheduleJobParameters_ReportJobParameter_Report_ReportType", 0,
       "0"},
      {"velantra.ivra.SchedulerProto_SchedulerJob_ScheduleJobParameters_ReportJobParameter_Report_ReportType", 23,
       "kArchivalSummaryReport"},
      {"velantra.configs.form.FormField_FieldType", 5, "KPassword"},
      {"velantra.configs.uda.HostOSType", 0, "0"},
      {"velantra.configs.ResourcePool", 1, "kMarketplace"},
  });
  const auto* errors = schema_codec::SchemaRegistry::Global().FindEnum("velantra.ivra.base.ErrorProto_Type");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->by_number.size(), 65u);
  // The directory-service group is declared after kKeystoneValidationError.
  EXPECT_EQ(base::ErrorProto::Type_descriptor()->value(0)->name(), "kNoError");
  EXPECT_EQ(base::ErrorProto::Type_descriptor()->FindValueByNumber(12)->index(),
            base::ErrorProto::Type_descriptor()->FindValueByNumber(50)->index() + 1);
  EXPECT_NE(schema_codec::SchemaRegistry::Global().FindEnum("velantra.calvix.ErrorProto_Type"), nullptr);

  schema_enum_testing::ExpectJsonReads({
      {SchedulerProto::SchedulerJob::SchedulerJobType_descriptor(), R"("kSCHEDULER_JOB_REPORT")", 1, ""},
      {SchedulerProto::SchedulerJob::SchedulerJobType_descriptor(), R"("kSchedulerJobReport")", 1, ""},
      {google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(
           "velantra.configs.form.FormField.FieldType"),
       R"("kString")", 0, R"(unrecognized enum FormField_FieldType value "kString")"},
  });
  std::string json;
  ASSERT_TRUE(schema_codec::WriteEnumJson(SchedulerProto::SchedulerJob::SchedulerJobType_descriptor(), 1, &json).ok());
  EXPECT_EQ(json, "1");
}

}  // namespace
}  // namespace velantra::ivra
