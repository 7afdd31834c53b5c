/*
 * Checks the TLS decisions against marker files in a temporary directory of each test's own.
 * Decisions are cached for the process, so the fixture resets them around each test and
 * WriteMarker resets them after each write; a test that writes the file directly does so to show
 * that the cache holds. The cases cover the port table, the precedence of flags, the marker's JSON
 * forms and the one-time choice of fizz.
 */
#include "open_util/net/protorpc_over_grpc_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::net {
namespace {

class TLSUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/tls_util_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    marker_ = dir_ + "/service_identity.json";
    FLAGS_grpc_override_sunrpc_file_path = marker_;
    // The file does not exist yet, so fizz is the choice unless a test creates it.
    ProtoRpcOverTLSUtil::ResetForTesting(dir_ + "/nofizz");
  }
  void TearDown() override {
    // Goes back to the standard path and drops cached answers, so that nothing from this directory
    // reaches the next test.
    ProtoRpcOverTLSUtil::ResetForTesting();
    std::system(("rm -rf " + dir_).c_str());
  }
  void WriteMarker(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next question reads it.
    std::ofstream(marker_, std::ios::trunc) << text;
    ProtoRpcOverTLSUtil::ResetForTesting(dir_ + "/nofizz");
  }

  gflags::FlagSaver saver_;
  std::string dir_, marker_;
};

TEST_F(TLSUtilTest, PortTableGoldenRows) {
  // Turns TLS on for each row, including 22222, so that only the table decides the results.
  FLAGS_force_transport_mode = "grpc";
  // A 0 marks a family without a row for that port: 3002 has no gRPC row and 34000 no fizz row.
  const struct {
    uint16_t port, grpc, fizz;
  } kRows[] = {{80, 10001, 10201},    {3002, 0, 10211},     {22222, 10058, 10259},
               {23333, 10060, 10261}, {23334, 10157, 10364}, {23455, 10061, 10262},
               {34000, 10156, 0},     {64007, 10155, 10363}};
  LogCapture logs;
  for (const auto& r : kRows) {
    EXPECT_EQ(ProtoRpcOverTLSUtil::GetGrpcPort(r.port), r.grpc) << r.port;
    EXPECT_EQ(ProtoRpcOverTLSUtil::GetFizzPort(r.port), r.fizz) << r.port;
  }
  EXPECT_TRUE(logs.Logged(google::GLOG_ERROR, "Grpc port mapping not found for: 3002"));
  EXPECT_TRUE(logs.Logged(google::GLOG_ERROR, "Fizz port mapping not found for: 34000"));
  // Unlisted ports keep their own number when the TLS transport reuses it.
  FLAGS_force_sunrpc_port_for_tls = true;
  EXPECT_EQ(ProtoRpcOverTLSUtil::GetGrpcPort(3002), 3002);
  EXPECT_EQ(ProtoRpcOverTLSUtil::GetFizzPort(4321), 4321);
  FLAGS_force_transport_mode = "sunrpc";
  // The TLS check comes before the port reuse, so the answer is 0 although the reuse flag is still
  // set.
  EXPECT_EQ(ProtoRpcOverTLSUtil::GetFizzPort(4321), 0);
}

TEST_F(TLSUtilTest, FlagRulesComeBeforeTheMarker) {
  // No marker file: off everywhere.
  EXPECT_FALSE(ProtoRpcOverTLSUtil::IsServiceIdentityEnabled());
  // This also caches "off" for port 80. The forced answers further down show that flags are looked
  // at before that cache.
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
  for (const char* mode : {"fizz", "grpc"}) {
    FLAGS_force_transport_mode = mode;
    EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(0)) << mode;
    EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(22222)) << mode;
  }
  FLAGS_force_transport_mode = "FIZZ";  // ignored
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));

  FLAGS_force_tls_for_port = 80;
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
  // Forcing one port does not turn on TLS in general.
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(0));
  FLAGS_force_transport_mode = "sunrpc";
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
  FLAGS_force_transport_mode = "";

  // The coordination port stays on SunRPC, logging each time.
  FLAGS_force_tls_for_port = 22222;
  LogCapture logs;
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(22222));
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(22222));
  // One line for each of the two calls: this rule sits ahead of the cache, so it is worked out
  // anew every time.
  EXPECT_EQ(logs.Count("Skip tls transport override for tolvane"), 2);
  // Values below 1 count as unset, so port 80 falls back to the absent marker.
  FLAGS_force_tls_for_port = -5;
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
}

TEST_F(TLSUtilTest, MarkerJsonCases) {
  // The columns are the general question and three ports. With disabledPorts ["20000", 11111], the
  // general question and port 80 stay on while 20000 and 11111 go off, whichever way the port was
  // written. "{not json" turns everything on, since a damaged file does not switch TLS off.
  const struct {
    const char* text;
    bool port0, p20000, p11111, p80;
  } kCases[] = {
      {"", true, true, true, true},
      {"{not json", true, true, true, true},
      {"[1]", true, true, true, true},
      {"42", true, true, true, true},
      {"{}", false, false, false, false},
      {R"({"globalEnabled": false, "disabledPorts": []})", false, false, false, false},
      {R"({"globalEnabled": 1})", true, true, true, true},
      {R"({"globalEnabled": true, "disabledPorts": ["20000", 11111]})", true, false, false, true},
      {R"({"globalEnabled": true, "disabledPorts": ["020000", " 20000"]})", true, true, true,
       true},
      {R"({"globalEnabled": true, "disabledPorts": 80})", true, true, true, true},
      {"// comment\n{\"globalEnabled\": true}", true, true, true, true},
  };
  for (const auto& c : kCases) {
    WriteMarker(c.text);
    EXPECT_EQ(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(0), c.port0) << c.text;
    EXPECT_EQ(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(20000), c.p20000) << c.text;
    EXPECT_EQ(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(11111), c.p11111) << c.text;
    EXPECT_EQ(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80), c.p80) << c.text;
    // Stays off whatever the marker says, as this port is settled before the file is consulted.
    EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(22222)) << c.text;
  }
}

// The file is read once: a port first asked after the file changed still
// sees the version the process started with, like every other port.
TEST_F(TLSUtilTest, MarkerReadOncePerProcess) {
  WriteMarker(R"({"globalEnabled": true})");
  LogCapture logs;
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
  // Written without WriteMarker, whose reset would make the new content visible.
  std::ofstream(marker_, std::ios::trunc) << R"({"globalEnabled": false})";
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(80));
  // Port 81 has no cached answer of its own, so this one comes from the marker parsed for port 80
  // and not from the changed file.
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(81));
  unlink(marker_.c_str());
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(82));
  // The file is gone by now, so a second attempt to open it would have logged this line.
  EXPECT_EQ(logs.Count("Unable to open file: "), 0);
  const std::string summary = ProtoRpcOverTLSUtil::DecisionSummary();
  EXPECT_NE(summary.find("object, globalEnabled"), std::string::npos) << summary;
  EXPECT_NE(summary.find("port 81: TLS"), std::string::npos) << summary;
}

TEST_F(TLSUtilTest, FizzChoiceOnceAndIobufFlagOnlyAtDefault) {
  // The first part needs a flag nobody has set; otherwise the fizz choice would leave it alone and
  // the check on its value would mean nothing.
  ASSERT_TRUE(gflags::GetCommandLineFlagInfoOrDie("contiguous_buffer_use_iobuf").is_default);
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport());
  EXPECT_TRUE(FLAGS_contiguous_buffer_use_iobuf);
  std::ofstream(dir_ + "/nofizz") << "";
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport());  // fixed already

  ProtoRpcOverTLSUtil::ResetForTesting(dir_ + "/nofizz");
  FLAGS_contiguous_buffer_use_iobuf = false;
  // The marker file written above is seen only now, after the reset. Removing it afterwards does
  // not change the answer, so a choice against fizz is just as fixed.
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport());
  unlink((dir_ + "/nofizz").c_str());
  EXPECT_FALSE(ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport());

  ProtoRpcOverTLSUtil::ResetForTesting(dir_ + "/nofizz");
  // Sets the flag to the value it already holds. That still counts as set explicitly, so the fizz
  // choice must log and leave it false, unlike the first time.
  gflags::SetCommandLineOption("contiguous_buffer_use_iobuf", "false");
  LogCapture logs;
  EXPECT_TRUE(ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport());
  EXPECT_FALSE(FLAGS_contiguous_buffer_use_iobuf);
  EXPECT_EQ(logs.Count("Not trying to enable the contiguous buffer optimization as the gflag "
                       "value is already set to: false"),
            1);
}

}  // namespace
}  // namespace velantra::net
