// Enumerations of the utility, storage-engine error, index library, key
// store, epoch and blob-store files: names, numbers and their JSON reading.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "tezmar/base/error.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/cbt_delta.pb.h"

namespace velantra {
namespace {

using schema_enum_testing::kNoName;
using schema_enum_testing::NameOf;
using schema_enum_testing::NumberOf;

// Looks up each row's number in the enumeration called by its joined name, in which nested types
// are linked by underscores after the package. Rows that expect digits pin down gaps:
// DiskFormat_Type has a name for 20 but none for 0 or 5, so zero cannot be assumed to be named.
TEST(ServiceEnumsTest, NamesOfNumbers) {
  const struct {
    const char* joined;
    int number;
    const char* name;  // digits: no name
  } kCases[] = {
      {"velantra.util.CBTDeltaType_Type", 0, "None"},
      {"velantra.util.WinJobInfo_BitmapState", 3, "bInconsistent"},
      {"velantra.disklib.base.DiskFormat_Type", 20, "kUnknown"},
      {"velantra.disklib.base.DiskFormat_Type", 0, "0"},
      {"velantra.disklib.base.DiskFormat_Type", 5, "5"},
      {"velantra.disklib.base.VirtualHardDiskType_Type", 1, "1"},
      {"velantra.marvend.ErrorProto_Type", 0, "kNoError"},
      {"velantra.marvend.ErrorProto_Type", 114, "kIntentNotFound"},
      {"velantra.marvend.ErrorProto_Type", 78, "78"},
      {"velantra.tezmar.ErrorProto_Type", 16, "kErrorCount"},
      {"velantra.tezmar.ErrorProto_Type", 20, "kKmsNotFound"},
      {"velantra.marvend.blob.MorphParams_Reason", 2, "2"},
      {"velantra.marvend.blob.MorphParams_Reason", 3, "kDiskBalancing"},
      {"velantra.marvend.blob.ChunkFileContainerMetadataProto_UpdateIntent_RebuildIntent_RebuildMethod", 1,
       "kRebuild"},
      {"velantra.marvend.blob.ChunkFileMetadataProto_UpdateIntent_ShuffleReplica_ShuffleMethod", 1, "CLONE"},
      {"velantra.bextor.SearchClause_RangeQuery_ComparisonType", 2, "EQ"},
  };
  for (const auto& c : kCases) {
    // Puts the row in any failure message, since the expectation below is the same line for all
    // rows. EXPECT lets the remaining rows run after a mismatch.
    SCOPED_TRACE(std::string(c.joined) + " " + std::to_string(c.number));
    EXPECT_EQ(NameOf(c.joined, c.number), c.name);
  }
}

// The reverse lookup, where kNoName marks a name the enumeration does not have. Matching is
// case-sensitive: "ecdsa" gives 2 and "ECDSA" gives nothing. Several names occur in two error
// enumerations with different numbers, such as kTimeout, which is 2 in bextor and 1 in tezmar, so
// a number must not be carried from one to the other.
TEST(ServiceEnumsTest, NumbersOfNames) {
  const struct {
    const char* joined;
    const char* name;
    int number;
  } kCases[] = {
      {"velantra.cert.Csr_Algorithm", "ecdsa", 2},
      {"velantra.cert.Csr_Algorithm", "ECDSA", kNoName},
      {"velantra.cert.Csr_Service", "ivra", 1},
      {"velantra.marvend.ErrorProto_Type", "kKolvernJobFailed", 73},
      {"velantra.marvend.ErrorProto_Type", "kQueltFlushRequired", 101},
      {"velantra.marvend.ErrorProto_Type", "kPexorError", 106},
      {"velantra.bextor.ErrorProto_Type", "kNotSupported", 14},
      {"velantra.tezmar.ErrorProto_Type", "kNotSupported", kNoName},
      {"velantra.bextor.ErrorProto_Type", "kTimeout", 2},
      {"velantra.tezmar.ErrorProto_Type", "kTimeout", 1},
      {"velantra.bextor.ErrorProto_Type", "kTransportError", 1},
      {"velantra.tezmar.ErrorProto_Type", "kTransportError", 7},
      {"velantra.bextor.ErrorProto_Type", "kNonExistent", 4},
      {"velantra.tezmar.ErrorProto_Type", "kNonExistent", 11},
      {"velantra.marvend.pelvane.EpochProto_EncryptionState", "kUnknown", 0},
      {"velantra.marvend.blob.ChunkFileMetadataProto_Replica_ErrorInfo_Reason", "kUnknown", 0},
      {"velantra.bextor.base.SearchQuery_SortDirectionType", "kDescending", 2},
      {"velantra.bextor.base.DocumentStats_Type", "kDeleteDocument", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joined) + " " + c.name);
    EXPECT_EQ(NumberOf(c.joined, c.name), c.number);
  }
  // Declared out of number order.
  EXPECT_EQ(tezmar::ErrorProto::Type_descriptor()->value(6)->name(), "kNonExistentVault");
}

// Checks the defaults of an empty message, then how explicitly set fields appear in the JSON and
// text forms.
TEST(ServiceEnumsTest, ChangedBlockDelta) {
  util::CBTDeltaInfo delta;
  EXPECT_EQ(delta.base_snapshot_uuid(), "");
  EXPECT_EQ(delta.bitmap(), "");
  EXPECT_EQ(delta.block_size_bytes(), 0);
  EXPECT_FALSE(delta.zlib_compressed());
  EXPECT_FALSE(delta.incremental_after_restart());
  // Setting a field to its default value still marks it as present, which is why it appears in
  // both outputs below while the untouched fields do not.
  delta.set_zlib_compressed(false);
  // The explicit length of 2 is needed because the leading zero byte would otherwise end the
  // string at once.
  delta.set_bitmap(std::string("\0\xff", 2));
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(delta, &json).ok());
  // Bytes are written as base64: 00 FF splits into the six-bit groups 0, 15 and 60, giving "AP8"
  // and one padding sign.
  EXPECT_EQ(json, R"({"bitmap":"AP8=","zlibCompressed":false})");
  // The text form keeps the declared field names, writes bytes as octal escapes (0xff is \377) and
  // leaves a space after the last field, which the comparison includes.
  EXPECT_EQ(schema_codec::TextForm(delta), R"(bitmap: "\000\377" zlib_compressed: false )");
}

}  // namespace
}  // namespace velantra
