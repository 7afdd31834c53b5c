// Change-event records: sequencers at their high field numbers, data events
// with extensions, epochs, and the service's enumerations.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "pexor/base/event.pb.h"
#include "pexor/base/pexor.pb.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::pexor {
namespace {

using schema_codec::ToHex;
using schema_enum_testing::NameOf;

TEST(PexorTest, SequencersAndEpochs) {
  Sequencer sequencer;
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(sequencer, &wire).ok());
  EXPECT_EQ(wire, "");
  // Merely asking for the mutable submessage marks it present, so the encoding is no longer empty
  // although no field inside is set.
  sequencer.mutable_vmware_sequencer();
  ASSERT_TRUE(schema_codec::Encode(sequencer, &wire).ok());
  // The bytes a2 06 are the varint 802, which is field 100 (802 >> 3) with wire type 2; 00 is the
  // length of the empty submessage.
  EXPECT_EQ(ToHex(wire), "a20600");
  sequencer.mutable_vmware_sequencer()->set_io_num(7);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(sequencer, &json).ok());
  EXPECT_EQ(json, R"({"vmwareSequencer":{"ioNum":7}})");

  const EpochProto epoch;
  EXPECT_EQ(epoch.epoch_id(), 0);
  EXPECT_EQ(epoch.vendrel_version(), 0);

  // Extension data of an event is kept through the wire form, never in JSON.
  DataEvent event;
  // 08 01 sets field 1 to 1. The bytes a0 06 are the varint 800, field 100 with wire type 0, and
  // 05 is its value.
  ASSERT_TRUE(schema_codec::Decode(schema_codec::FromHex("0801 a00605"), &event).ok());
  ASSERT_TRUE(schema_codec::Encode(event, &wire).ok());
  DataEvent back;
  ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
  EXPECT_EQ(back.data_size(), 1);
  // The extension appears under its number, 100, while the declared field has its name.
  EXPECT_EQ(schema_codec::TextForm(back), "data_size: 1 100: 5 ");
  ASSERT_TRUE(schema_codec::WriteJson(back, &json).ok());
  EXPECT_EQ(json, R"({"dataSize":1})");
}

// The same number is looked up under several enumerations, so a mix-up of tables would show: 1 is
// kRetry in one ErrorProto_Type and kTransportError in the other. A number without a name comes
// back as its decimal text, as 7 does for the mongodb DataType.
TEST(PexorTest, EnumerationTables) {
  const struct {
    const char* joined;
    int number;
    const char* name;
  } kCases[] = {
      {"velantra.pexor.vmware.DataType", 7, "kStorageMigration"},
      {"velantra.pexor.mongodb.DataType", 7, "7"},
      {"velantra.pexor.SourceType", 2, "kMongoDB"},
      {"velantra.pexor.ErrorProto_Type", 1, "kRetry"},
      {"velantra.marvend.ErrorProto_Type", 1, "kTransportError"},
      {"velantra.pexor.ErrorProto_Type", 20, "kEpochSwitchInProgress"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joined) + " " + std::to_string(c.number));
    EXPECT_EQ(NameOf(c.joined, c.number), c.name);
  }
}

}  // namespace
}  // namespace velantra::pexor
