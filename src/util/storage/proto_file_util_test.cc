#include "util/storage/proto_file_util.h"

#include "open_util/base/temp_dir_testing.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velantra {
namespace {

using google::protobuf::BytesValue;

class ProtoFileUtilTest : public ::testing::Test {
 protected:
  velantra::test_files::TempDir tmp_{"", "proto_file_util"};
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/msg";
    msg_.set_value(std::string("payload \0\x01 bytes", 16));
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& bytes) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string dir_, path_;
  BytesValue msg_;
};

TEST_F(ProtoFileUtilTest, FormsRoundTrip) {
  struct Case {
    bool text, checksum;
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false},
                        Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.text << c.checksum);
    ProtoFileUtil::WriteProtoToFile(msg_, path_, "_tmp", c.text, c.checksum);
    const std::string bytes = Read();
    const bool header = c.checksum && !c.text;
    EXPECT_EQ(bytes.substr(0, 4) == "\x0f\x0f\x0f\x0f", header);
    if (header) EXPECT_EQ(bytes.substr(8, 4), "\x0f\x0f\x0f\x0f");
    std::string error;
    auto loaded = ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, c.text, &error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->value(), msg_.value());
    EXPECT_NE(access((path_ + "_tmp").c_str(), F_OK), 0);  // renamed away
  }
}

TEST_F(ProtoFileUtilTest, DamageIsReported) {
  ProtoFileUtil::WriteProtoToFile(msg_, path_, ".tmp", false, true);
  std::string bytes = Read();
  bytes[14] ^= 0x20;  // a byte after the header
  Write(bytes);
  std::string error;
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, false, &error), nullptr);
  EXPECT_NE(error.find("checksum_result: 0"), std::string::npos) << error;
  EXPECT_DEATH(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, false),
               "checksum_result");

  // A damaged magic word drops the header check; callers that write with
  // the header can insist on it.
  ProtoFileUtil::WriteProtoToFile(msg_, path_, ".tmp", false, true);
  bytes = Read();
  bytes[0] = 0;
  Write(bytes);
  error.clear();
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, false, &error,
                                                         /*require_checksum=*/true),
            nullptr);
  EXPECT_NE(error.find("checksum_result: 0"), std::string::npos) << error;

  Write("\xff\xff\xff");  // not a message, shorter than a header
  error.clear();
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, false, &error), nullptr);
  EXPECT_NE(error.find("parse_result 0"), std::string::npos) << error;

  Write("value: unterminated \"");
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, true, &error), nullptr);
  EXPECT_EQ(error, "Failed to parse file " + path_);
}

TEST_F(ProtoFileUtilTest, MissingAndUnreadableFiles) {
  std::string error = "untouched";
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(dir_ + "/none", false, &error),
            nullptr);
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(dir_ + "/none", false), nullptr);

  // A path through a regular file cannot be opened (ENOTDIR), even as root.
  Write("x");
  EXPECT_EQ(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_ + "/sub", false, &error),
            nullptr);
  EXPECT_NE(error.find("Could not open file for reading: " + path_ + "/sub errno: "),
            std::string::npos);
  EXPECT_DEATH(ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_ + "/sub", false),
               "Could not open file for reading");
  EXPECT_DEATH(ProtoFileUtil::WriteProtoToFile(msg_, dir_ + "/no/such", ".tmp", false,
                                               false),
               "Cannot create file");
}

TEST_F(ProtoFileUtilTest, BareFileNamesSyncTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ProtoFileUtil::WriteProtoToFile(msg_, "bare", ".tmp", false, false);
  auto loaded = ProtoFileUtil::LoadProtoFromFile<BytesValue>("bare", false);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value(), msg_.value());
}

TEST_F(ProtoFileUtilTest, WritesThroughDescriptorZero) {
  // A daemon with stdin closed gets descriptor 0 for its next open.
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(close(0), 0);
  ProtoFileUtil::WriteProtoToFile(msg_, path_, "_tmp", false, true);
  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  close(saved_stdin);
  auto loaded = ProtoFileUtil::LoadProtoFromFile<BytesValue>(path_, false);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value(), msg_.value());
}

TEST(ProtoFileUtilHeaderTest, HeaderIsFoundOnlyWhenWhole) {
  auto buf = ZeroCopyBuffer::FromString("body");
  ProtoFileUtil::PrependChecksumToZcbuf(buf, 0x01020304);
  EXPECT_EQ(buf->ToString(), std::string("\x0f\x0f\x0f\x0f\x04\x03\x02\x01\x0f\x0f\x0f\x0f"
                                         "body", 16));
  uint32_t checksum = 0;
  EXPECT_TRUE(ProtoFileUtil::ReadChecksumFromZcbuf(buf, &checksum));
  EXPECT_EQ(checksum, 0x01020304u);
  EXPECT_EQ(buf->ToString(), "body");
  EXPECT_FALSE(ProtoFileUtil::ReadChecksumFromZcbuf(buf, &checksum));
  EXPECT_EQ(buf->ToString(), "body");
}

}  // namespace
}  // namespace velantra
