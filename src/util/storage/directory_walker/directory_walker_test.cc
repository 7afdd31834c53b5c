// Walked-entity records: defaults, declaration against number order, and the
// extension range that starts at 100.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "util/storage/directory_walker/directory_walker.pb.h"

namespace velantra::storage::dir_walker {
namespace {


// Pins what readers see for fields that were never set, including defaults other than zero such as
// the hard link count of 1.
TEST(DirectoryWalkerTest, EmptyEntityDefaults) {
  const EntityMetadata empty;
  EXPECT_EQ(empty.type(), EntityMetadata::kFile);
  EXPECT_EQ(empty.num_hardlinks(), 1u);
  EXPECT_EQ(empty.protocol(), brevast::NasProtocol::kNoProtocol);
  EXPECT_FALSE(empty.follow_nas_target());
  // Joining the two strings checks in one comparison that both are empty.
  EXPECT_EQ(empty.root_dir() + empty.path(), "");
  EXPECT_FALSE(empty.has_error());
  EXPECT_FALSE(empty.has_reparse_point_info());
  // Reading an unset submessage gives its default instance; has_error above stays false.
  EXPECT_EQ(empty.error().type(), storage::ErrorProto::kNoError);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(empty, &json).ok());
  // Defaults are not written out, so a reader of the JSON has to supply them.
  EXPECT_EQ(json, "{}");
}

// The setters run in yet another order, so neither output can follow the order of assignment.
TEST(DirectoryWalkerTest, TextInDeclarationOrderWireInNumberOrder) {
  EntityMetadata entity;
  entity.set_path("p");
  entity.set_root_dir("r");
  entity.set_type(EntityMetadata::kSocket);
  EXPECT_EQ(schema_codec::TextForm(entity), R"(root_dir: "r" path: "p" type: kSocket )");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(entity, &wire).ok());
  // Each group is a tag and its value: 0a is field 1 (path), 10 is field 2 (type, 6) and 7a is
  // field 15 (root_dir), since 15 * 8 + 2 = 122 = 0x7a.
  EXPECT_EQ(wire, schema_codec::FromHex("0a0170 1006 7a0172"));
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(entity, &json).ok());
  // The two strings appear in base64, "r" as "cg==" and "p" as "cA==", and the enum as its number.
  EXPECT_EQ(json, R"({"rootDir":"cg==","path":"cA==","type":6})");
}

// The tag of field 100 is 100 * 8 = 800, encoded as a0 06; field 99 gives 792, encoded as 98 06.
// The middle case is the largest field number protobuf allows, 2^29 - 1.
TEST(DirectoryWalkerTest, ExtensionRangeStartsAt100) {
  const struct {
    const char* hex;  // one varint field set to 1
    int number;
    bool extension;
  } kCases[] = {
      {"a00601", 100, true},
      {"f8ffffff0f01", 536870911, true},
      {"980601", 99, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(EntityMetadata::descriptor()->IsExtensionNumber(c.number), c.extension);
    EntityMetadata entity;
    ASSERT_TRUE(schema_codec::Decode(schema_codec::FromHex(c.hex), &entity).ok());
    // Only field 99 may show up as unknown bytes in the text form; numbers in the extension range
    // must not.
    const bool counted_unknown =
        schema_codec::TextForm(entity).find("unknown bytes") != std::string::npos;
    EXPECT_EQ(counted_unknown, !c.extension);
    std::string again;
    ASSERT_TRUE(schema_codec::Encode(entity, &again).ok());
    // Whether or not the number is an extension, its bytes must survive decoding and encoding
    // unchanged.
    EXPECT_EQ(again, schema_codec::FromHex(c.hex));
  }
}

// The first row expects the bare digit for number 0, the other rows a name.
TEST(DirectoryWalkerTest, Enumerations) {
  schema_enum_testing::ExpectNames({
      {"velantra.storage.dir_walker.EntityMetadata_EntityType", 0, "0"},
      {"velantra.storage.dir_walker.EntityMetadata_EntityType", 6, "kSocket"},
      {"velantra.storage.dir_walker.EntityMetadata_EntityType", 7, "kPipe"},
      {"velantra.storage.dir_walker.SiblingOrderType_Type", 1, "kFileFirst"},
      {"velantra.storage.dir_walker.TraversalType_Type", 2, "kLevelOrder"},
  });
}

}  // namespace
}  // namespace velantra::storage::dir_walker
