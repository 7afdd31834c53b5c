// The indexing master's cracked-file index handle and its release request,
// carried as work-item extension 301 with the requests it embeds.

#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "brevast/base/schema_fill_testing.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/master/stub/zolt_rpc_args.pb.h"

namespace velantra::zolt::master::stub {
namespace {

using schema_codec::Decode;
using schema_codec::Encode;

// Sets just the two ids, which is enough for Encode to succeed; clearing instance_id from the
// result makes it fail again.
PutCrackedFileIndexHandle Handle() {
  PutCrackedFileIndexHandle handle;
  brevast::schema_testing::Filler(1).Fill(handle.mutable_object_id());
  brevast::schema_testing::Filler(1).Fill(handle.mutable_instance_id());
  return handle;
}

TEST(ZoltRpcArgsTest, DefaultsAndRequiredFields) {
  EXPECT_EQ(CrackedFileIndexMetadata().version_id(), 1);
  const PutCrackedFileIndexHandle empty;
  // Getters on unset fields return the schema defaults, so these values appear although nothing
  // was assigned.
  EXPECT_TRUE(empty.restore_cfile_index_supported());
  EXPECT_EQ(empty.backup_type(), brevast::Environment::kVMware);
  EXPECT_EQ(empty.cluster_partition_id(), 0);
  std::string wire;
  EXPECT_FALSE(Encode(empty, &wire).ok());
  EXPECT_TRUE(Encode(Handle(), &wire).ok());
  PutCrackedFileIndexHandle no_instance = Handle();
  no_instance.clear_instance_id();
  EXPECT_FALSE(Encode(no_instance, &wire).ok());

  ReleasePutCrackedFileIndexArg release;
  EXPECT_TRUE(release.should_commit());
  *release.mutable_cfile_handle() = Handle();
  // The getter reads true, yet Encode still fails: a default does not count as presence for a
  // required field. The handle is already complete, so setting should_commit is all that the
  // successful encode below adds.
  EXPECT_FALSE(Encode(release, &wire).ok());
  release.set_should_commit(false);
  ASSERT_TRUE(Encode(release, &wire).ok());
  ReleasePutCrackedFileIndexArg back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  // Presence and value are both checked because a dropped false would read back as the default,
  // true.
  EXPECT_TRUE(back.has_should_commit());
  EXPECT_FALSE(back.should_commit());

  // Number 0 has no name in this enum, so NameOf gives its digits.
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.zolt.master.stub.CrackedFileArchiveDoc_CFileOp", 0), "0");
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.zolt.master.stub.CrackedFileArchiveDoc_CFileOp", 3), "kCopy");
}

TEST(ZoltRpcArgsTest, ReleaseCarriedAsWorkItem) {
  const std::string* name =
      schema_codec::SchemaRegistry::Global().FindExtension("velantra.zolt.util.WorkItem", 301);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, "velantra.zolt.master.stub.ReleasePutCrackedFileIndexArg.work_ext");

  ReleasePutCrackedFileIndexArg release;
  brevast::schema_testing::Filler(3).Fill(&release);
  // Filler must have added at least one aux_db entry, since index 0 is not created here. The
  // explicit length 3 keeps the bytes after the leading NUL; without it the string would be empty.
  release.mutable_aux_db(0)->set_value(std::string("\0\xff\xfe", 3));
  util::WorkItem item;
  *item.MutableExtension(ReleasePutCrackedFileIndexArg::work_ext) = release;
  std::string wire;
  ASSERT_TRUE(Encode(item, &wire).ok());
  util::WorkItem back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  const auto& got = back.GetExtension(ReleasePutCrackedFileIndexArg::work_ext);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, release));
  // Equals would also pass if both sides lacked this submessage, so its presence is checked
  // separately.
  EXPECT_TRUE(got.has_add_snapshot_arg());
  EXPECT_EQ(got.aux_db(0).value(), std::string("\0\xff\xfe", 3));
}

}  // namespace
}  // namespace velantra::zolt::master::stub
