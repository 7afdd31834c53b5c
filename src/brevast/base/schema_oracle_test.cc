// Debian's Python protobuf runtime reads filled records of the schema
// library as the codec writes them: every field under its declared type
// (nothing left unrecognised, extensions included), and what Python writes
// back decodes to the same record.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/python_oracle_testing.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;

using namespace schema_codec::python_oracle;

// Run as `script DIR NAME=TYPE...`: prints "NAME fields=N unknown=U" per
// record read from DIR/NAME and writes it back to NAME.py.
constexpr char kScript[] = R"(
def walk(m, counts):
    counts[1] += len(m.UnknownFields())
    for f, v in m.ListFields():
        counts[0] += 1
        if f.message_type is None:
            continue
        for sub in (v if f.label == f.LABEL_REPEATED else [v]):
            walk(sub, counts)
for arg in sys.argv[2:]:
    name, cls = arg.split("=")
    m = classes[cls]()
    m.ParseFromString(open(d + "/" + name, "rb").read())
    counts = [0, 0]
    walk(m, counts)
    print("%s fields=%d unknown=%d" % (name, counts[0], counts[1]))
    open(d + "/" + name + ".py", "wb").write(m.SerializeToString())
)";

// Counts the way walk in kScript does, so that both sides print the same number: a set field adds
// one, a repeated field also adds one however many elements it has, and a message value adds the
// count of its own fields. A repeated message field of two elements, both with one scalar set,
// gives 1 + 1 + 1 = 3. A change to either function needs the same change in the other.
int CountSet(const pb::Message& m) {
  std::vector<const pb::FieldDescriptor*> fields;
  // ListFields yields set extensions along with ordinary set fields, which is how the contents of
  // the extended records below get counted.
  m.GetReflection()->ListFields(m, &fields);
  int n = 0;
  for (const auto* f : fields) {
    ++n;
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int i = 0; i < m.GetReflection()->FieldSize(m, f); ++i) n += CountSet(m.GetReflection()->GetRepeatedMessage(m, f, i));
    } else {
      n += CountSet(m.GetReflection()->GetMessage(m, f));
    }
  }
  return n;
}

TEST(SchemaOracle, PythonReadsFilledRecords) {
  if (const std::string missing = Missing(); !missing.empty()) GTEST_SKIP() << missing;
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char dir_template[] = "/tmp/brevast_schema_oracle.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;

  pb::FileDescriptorSet set;
  std::set<std::string> seen;
  for (const auto* f : schema_testing::LibraryFiles()) AddWithImports(f, &seen, &set);
  std::ofstream(dir + "/schemas.pb") << set.SerializeAsString();
  // kLoadSchemas goes first because kScript uses sys, d and classes without defining them.
  std::ofstream(dir + "/script.py") << kLoadSchemas << kScript;

  // EntityProto also as the extension of the compact entity record; the
  // protection job's records declare no extension range, so a sub-task
  // record carries the two extensions that two other files declare on it.
  auto entity = schema_testing::NewRecord("velantra.brevast.EntityProto");
  auto credentials = schema_testing::NewRecord("velantra.brevast.Credentials");
  auto internal = schema_testing::NewRecord("velantra.brevast.entity.InternalEntityProto");
  auto job = schema_testing::NewRecord("velantra.brevast.BackupJobProto");
  auto sub_task = schema_testing::NewRecord("velantra.brevast.SubTaskInfo");
  schema_testing::Filler(3).Fill(entity.get());
  schema_testing::Filler(4).Fill(credentials.get());
  schema_testing::Filler(2).Fill(internal.get());
  schema_testing::Filler(3).Fill(job.get());
  schema_testing::Filler(2).Fill(sub_task.get());
  // Sets one message extension by its full name: a copy of value or, with a null value, a record
  // filled in place. The lambda returns nothing because ASSERT_NE needs a void function; a failed
  // lookup leaves the lambda, not the test.
  auto set_extension = [](pb::Message* m, const char* name, const pb::Message* value) {
    const auto* ext = pb::DescriptorPool::generated_pool()->FindExtensionByName(name);
    ASSERT_NE(ext, nullptr) << name;
    pb::Message* held = m->GetReflection()->MutableMessage(m, ext);
    value != nullptr ? held->CopyFrom(*value) : schema_testing::Filler(2).Fill(held);
  };
  set_extension(internal.get(), "velantra.brevast.EntityProto.v1_entity_proto", entity.get());
  set_extension(sub_task.get(), "velantra.brevast.standby.LogApplyRestoreSubTaskInfo.log_apply_restore_sub_task_info",
                nullptr);
  set_extension(sub_task.get(), "velantra.brevast.cdp.CDPSubTaskInfo.cdp_sub_task_info", nullptr);
  // A generic entity record holding three kinds, each filled deeper.
  auto mixed = schema_testing::NewRecord("velantra.brevast.EntityProto");
  for (const char* kind : {"vmware_entity", "aws_entity", "physical_entity"}) {
    const auto* f = mixed->GetDescriptor()->FindFieldByName(kind);
    ASSERT_NE(f, nullptr) << kind;
    schema_testing::Filler(5).Fill(mixed->GetReflection()->MutableMessage(mixed.get(), f));
  }
  // A name here serves as file name, script argument and start of the output line, so it can hold
  // no blank and no "=". The pointers are borrowed from the unique_ptrs above.
  const struct {
    std::string name;
    const pb::Message* m;
  } records[] = {{"entity", entity.get()}, {"credentials", credentials.get()}, {"internal", internal.get()},
                 {"job", job.get()},       {"sub_task", sub_task.get()},       {"mixed_entity", mixed.get()}};

  std::string names;
  std::ostringstream expected;
  for (const auto& r : records) {
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*r.m, &wire).ok()) << r.name;
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the script runs.
    std::ofstream(dir + "/" + r.name, std::ios::binary) << wire;
    names += " " + r.name + "=" + r.m->GetTypeName();
    expected << r.name << " fields=" << CountSet(*r.m) << " unknown=0\n";
  }
  // names starts with a blank, which separates it from the directory argument. Arguments and
  // expected lines are built in the same loop, so their order matches and the whole output
  // compares as one string.
  EXPECT_EQ(Output(std::string(kPython) + " " + dir + "/script.py " + dir + names), expected.str());
  for (const auto& r : records) {
    std::ifstream in(dir + "/" + r.name + ".py", std::ios::binary);
    const std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<pb::Message> back(r.m->New());
    ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok()) << r.name;
    // Compares records and not bytes, because protobuf does not promise that two serialisers order
    // fields alike.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *r.m)) << r.name;
  }
  // Reached unless an ASSERT ended the test earlier; in that case the directory stays with
  // whatever was written to it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velantra::brevast
