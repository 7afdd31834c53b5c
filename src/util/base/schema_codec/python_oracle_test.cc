// Debian's Python protobuf runtime decodes what the codec writes.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/python_oracle_testing.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {
namespace {

using namespace codec_sample;

using namespace python_oracle;

// Runs after kLoadSchemas, which defines sys, d, text_format and classes. Each name serves both as
// the class to look up and as the file to read in the directory. Printing unknown fields makes a
// field that Python can't match to the schema show up in the output instead of vanishing.
constexpr char kScript[] = R"(
for name in sys.argv[2:]:
    m = classes[name]()
    m.ParseFromString(open(d + "/" + name, "rb").read())
    print(name + " " + text_format.MessageToString(m, as_one_line=True, print_unknown_fields=True))
)";

TEST(PythonOracleTest, DecodesSamples) {
  if (const std::string missing = Missing(); !missing.empty()) GTEST_SKIP() << missing;
  RegisterSampleSchemas();
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir_template[] = "/tmp/schema_codec_oracle.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;

  google::protobuf::FileDescriptorSet set;
  std::set<std::string> seen;
  // Starting from the extension's file brings in its imports too, each placed ahead of the files
  // that need it.
  AddWithImports(ext::VMwareSnapshot::descriptor()->file(), &seen, &set);
  // The unnamed streams close at the end of their statements, so the files are complete before
  // Python opens them.
  std::ofstream(dir + "/schemas.pb") << set.SerializeAsString();
  std::ofstream(dir + "/script.py") << kLoadSchemas << kScript;

  BackupJobProto job;
  job.set_job_id(9007199254740993);
  job.set_name("job");
  job.add_source_ids(-2);
  job.add_source_ids(3);
  job.set_deletion_status(BackupJobProto::kDeleted);
  job.add_exclusion_ranges()->set_start_time(10);
  job.mutable_snapshot()->MutableExtension(ext::VMwareSnapshot::vmware_snapshot)->set_moref("vm-9");
  job.MutableExtension(ext::JobExtras::job_extras)->set_level(4);
  job.SetExtension(ext::JobExtras::extra_count, -5);
  Credentials credentials;
  credentials.set_username("u");
  // The length is needed because the first byte is NUL; without it the string would end up empty.
  credentials.set_encrypted_password(std::string("\x00\xff", 2));
  BrevastObjectId id;
  id.set_job_id(1);
  id.set_job_instance_id(2);
  auto* uid = id.mutable_job_uid();
  uid->set_cluster_id(3);
  uid->set_cluster_incarnation_id(4);
  uid->set_object_id(5);

  std::string names;
  for (const google::protobuf::Message* m :
       std::initializer_list<const google::protobuf::Message*>{&job, &credentials, &id}) {
    std::string wire;
    ASSERT_TRUE(Encode(*m, &wire).ok());
    std::ofstream(dir + "/" + m->GetDescriptor()->full_name()) << wire;
    // Every name brings its own leading space, so the list can be appended straight after the
    // directory in the command.
    names += " " + m->GetDescriptor()->full_name();
  }
  // Only standard output comes back. A script that fails prints less than expected, and the
  // comparison below catches it.
  const std::string out = Output(std::string(kPython) + " " + dir + "/script.py " + dir + names);
  std::filesystem::remove_all(dir);

  // Python prints in field-number order.
  EXPECT_EQ(out,
            "velantra.codec_sample.BackupJobProto job_id: 9007199254740993 name: \"job\" "
            "exclusion_ranges { start_time: 10 } deletion_status: kDeleted source_ids: -2 "
            "source_ids: 3 snapshot { [velantra.codec_sample.ext.VMwareSnapshot.vmware_snapshot] "
            "{ moref: \"vm-9\" } } [velantra.codec_sample.ext.JobExtras.job_extras] { level: 4 } "
            "[velantra.codec_sample.ext.JobExtras.extra_count]: -5\n"
            "velantra.codec_sample.Credentials username: \"u\" encrypted_password: \"\\000\\377\"\n"
            "velantra.codec_sample.BrevastObjectId job_id: 1 job_instance_id: 2 "
            "job_uid { cluster_id: 3 cluster_incarnation_id: 4 object_id: 5 }\n");
}

}  // namespace
}  // namespace velantra::schema_codec
