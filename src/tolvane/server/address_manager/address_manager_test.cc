/*
 * Exercises the RPC messages, the endpoint texts and the endpoint file that maps node ids to
 * addresses. The protocol tests work in memory: they pin wire bytes, defaults and timeouts, then
 * turn texts back into endpoints. The file tests write a map through WriteEndpointFile, then
 * inspect the raw bytes or reload them with LoadEndpointFile, where null means no usable map.
 * Damaged input is planted directly on disk, while write failures come from a fault setting shared
 * by the whole process, which has to be cleared between uses. The last test kills real child
 * processes in the middle of writing.
 */
#include "tolvane/server/address_manager/address_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <fstream>
#include <random>
#include <sstream>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/protorpc.h"
#include "open_util/storage/storage_testing.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {
namespace {

using net::Ip6Address;
using net::IpTransportEndpoint;
using net::TcpEndpoint;

// A missing file and an empty one both give "", so a caller that must tell them apart needs
// another check.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it. This overwrites the target in place, without the steps of
// WriteEndpointFile, so any content can be planted.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A node listed twice keeps its last text, because each entry is assigned by key.
TolvaneEndpointProto Map(std::initializer_list<std::pair<int64_t, std::string>> entries) {
  TolvaneEndpointProto proto;
  for (const auto& [node, text] : entries) (*proto.mutable_endpoint_map())[node] = text;
  return proto;
}

// A protobuf map has no defined iteration order; the sorted copy lets two maps be compared by
// content.
std::map<int64_t, std::string> Entries(const TolvaneEndpointProto& proto) {
  return {proto.endpoint_map().begin(), proto.endpoint_map().end()};
}

TEST(AddressManagerProtocolTest, MessagesAndService) {
  EXPECT_EQ(TolvaneEndpointProto().SerializeAsString(), "");
  // One entry: field 2, key 5, value "h:1".
  EXPECT_EQ(Map({{5, "h:1"}}).SerializeAsString(), std::string("\x12\x07\x08\x05\x12\x03h:1", 9));
  // A key sent twice keeps the later value.
  TolvaneEndpointProto twice;
  // The literals are split because a and b are hex digits: "\x03a" would be read as one escape.
  // Each entry takes 9 bytes, hence 18.
  ASSERT_TRUE(twice.ParseFromString(std::string("\x12\x07\x08\x05\x12\x03" "a:1" "\x12\x07\x08\x05\x12\x03" "b:2", 18)));
  EXPECT_EQ(twice.endpoint_map().at(5), "b:2");

  EXPECT_EQ(FetchIpInfoArg().cluster_id(), -1);
  EXPECT_EQ(PushIpInfoArg().cluster_id(), -1);
  EXPECT_EQ(ProbeArg().cluster_id(), 0);
  ProbeResult probe;
  probe.set_node_id(1);
  EXPECT_EQ(probe.tolvane_master_incarnation_id(), -1);
  // Zero differs from the default of -1, so the field must travel explicitly and still count as
  // present after parsing.
  probe.set_tolvane_master_incarnation_id(0);
  ProbeResult back;
  ASSERT_TRUE(back.ParseFromString(probe.SerializeAsString()));
  EXPECT_TRUE(back.has_tolvane_master_incarnation_id());
  EXPECT_FALSE(FetchIpInfoResult().has_endpoint_proto());

  PushIpInfoArg push;
  push.set_cluster_id(3);
  // The partial form serializes although the required endpoint_proto is unset; parsing then fails
  // on that missing field. Merely touching the submessage below marks it present, so an empty map
  // is a valid push.
  EXPECT_FALSE(PushIpInfoArg().ParseFromString(push.SerializePartialAsString()));
  push.mutable_endpoint_proto();
  EXPECT_TRUE(PushIpInfoArg().ParseFromString(push.SerializeAsString()));

  const auto* service = AddressManagerRpcService::descriptor();
  EXPECT_EQ(service->full_name(), "velantra.tolvane.server.AddressManagerRpcService");
  ASSERT_EQ(service->method_count(), 3);
  EXPECT_EQ(service->method(0)->name(), "FetchIpInfo");
  EXPECT_EQ(service->method(1)->name(), "PushIpInfo");
  EXPECT_EQ(service->method(2)->name(), "Probe");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(net::ProtoRpc::GetMethodTimeoutMsecs(service->method(i)), 500);
  }
  EXPECT_FALSE(service->options().GetExtension(net::default_timeout_exponential_backoff));
  EXPECT_EQ(service->options().GetExtension(net::default_timeout_max_retries), 0);
}

TEST(AddressManagerProtocolTest, EndpointTexts) {
  const struct {
    const char* address;
    const char* text;
  } kCases[] = {
      {"127.0.0.3", "127.0.0.3:22222"},
      {"::ffff:10.1.2.3", "10.1.2.3:22222"},
      {"fe80::1", "[fe80::1]:22222"},
      {"2001:db8::5", "[2001:db8::5]:22222"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    const IpTransportEndpoint endpoint(Ip6Address(c.address), 22222);
    EXPECT_EQ(EndpointText(endpoint), c.text);
    // The round trip also covers the mapped address: its text is plain IPv4, yet it must parse
    // back to an endpoint equal to the IPv6 form.
    const auto proto = Map({{1, EndpointText(endpoint)}});
    const auto back = EndpointOfNode(proto, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsEqual(endpoint));
  }
  // Texts a peer or a damaged file may carry are ignored for that entry.
  for (const char* bad : {"[fe80::1:22222", "10.0.0.1", "10.0.0.1:", "10.0.0.1:70000", "x y:1",
                          ""}) {
    SCOPED_TRACE(bad);
    // A new capture for each text keeps the count at exactly one message per bad entry. Node 2 is
    // looked up afterwards to show that a bad neighbour does not spoil a good entry.
    LogCapture logs;
    EXPECT_EQ(EndpointOfNode(Map({{1, bad}, {2, "10.0.0.2:1"}}), 1), nullptr);
    EXPECT_EQ(logs.Count("not an endpoint text"), 1);
    EXPECT_NE(EndpointOfNode(Map({{1, bad}, {2, "10.0.0.2:1"}}), 2), nullptr);
  }
  EXPECT_EQ(EndpointOfNode(Map({}), 1), nullptr);
}

class EndpointFileTest : public ::testing::Test {
 protected:
  // The fault outlives the fixture object, so it is cleared here even when an ASSERT ends a test
  // early.
  void TearDown() override { ProtoFileUtil::SetWriteFaultForTest(std::nullopt); }
  std::string Path() const { return dir_.File(kEndpointFileName); }
  storage::TempDir dir_;
};

TEST_F(EndpointFileTest, GoldenFormAndRoundTrip) {
  EXPECT_EQ(LoadEndpointFile(Path()), nullptr);  // Missing: no map.

  ASSERT_TRUE(WriteEndpointFile(Map({}), Path()));
  EXPECT_EQ(ReadAll(Path()), "");
  auto empty = LoadEndpointFile(Path());
  ASSERT_NE(empty, nullptr);  // An empty file is an empty map, not a missing one.
  EXPECT_EQ(empty->endpoint_map_size(), 0);

  const auto map = Map({{1, "127.0.0.1:22222"}, {2, "[::1]:22223"}});
  ASSERT_TRUE(WriteEndpointFile(map, Path()));
  const std::string bytes = ReadAll(Path());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], '\x12');
  EXPECT_EQ(bytes, map.SerializeAsString());
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 077
  // the expected mode is 0600; with 022 it stays 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  auto loaded = LoadEndpointFile(Path());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Entries(*loaded), Entries(map));

  // A leftover temporary file is not read and is reused by the next write.
  WriteAll(Path() + "_tmp", "garbage");
  ASSERT_NE(LoadEndpointFile(Path()), nullptr);
  ASSERT_TRUE(WriteEndpointFile(Map({{3, "10.0.0.3:1"}}), Path()));
  EXPECT_EQ(LoadEndpointFile(Path())->endpoint_map().at(3), "10.0.0.3:1");
}

TEST_F(EndpointFileTest, ChecksumHeaderVariantIsAccepted) {
  // As a protobuf tag, 0x0f would mean wire type 7, which does not exist, so a valid bare message
  // cannot start like this header.
  const std::string marker(4, '\x0f');
  const auto with_header = [&](const std::string& body, uint32_t sum) {
    std::string out = marker;
    // The sum is stored low byte first: 1 becomes 01 00 00 00. With a marker on each side the
    // header is 12 bytes long.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(sum >> (8 * i)));
    return out + marker + body;
  };
  // The header alone, with the Adler-32 of nothing.
  WriteAll(Path(), with_header("", 1));
  auto empty = LoadEndpointFile(Path());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->endpoint_map_size(), 0);

  const std::string body = Map({{4, "10.0.0.4:5"}}).SerializeAsString();
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  zcbuf->Append(body.data(), body.size());
  // The sum covers the body alone, not the markers or itself.
  WriteAll(Path(), with_header(body, zcbuf->Adler32Checksum()));
  auto loaded = LoadEndpointFile(Path());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->endpoint_map().at(4), "10.0.0.4:5");
}

TEST_F(EndpointFileTest, LoadFailuresLogTheirReasonAndGiveNoMap) {
  const std::string body = Map({{4, "10.0.0.4:5"}}).SerializeAsString();
  const std::string marker(4, '\x0f');
  // In the first case the stored sum is 7 and the body is intact, so only checksum_result is 0. In
  // the second there is no header, so the checksum passes, but the entry announces 16 bytes and
  // only 14 follow its length byte. The explicit length 4 keeps the zero bytes of the sum in the
  // string.
  const struct {
    const char* name;
    std::string content;
    std::string want;
  } kCases[] = {
      {"checksum mismatch", marker + std::string("\x07\x00\x00\x00", 4) + marker + body,
       "Failed to parse file " + Path() + ", read_result 1, checksum_result: 0, parse_result 1"},
      {"cut inside an entry", body.substr(0, body.size() - 2),
       "Failed to parse file " + Path() + ", read_result 1, checksum_result: 1, parse_result 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path(), c.content);
    LogCapture logs;
    EXPECT_EQ(LoadEndpointFile(Path()), nullptr);
    EXPECT_TRUE(logs.Logged(google::GLOG_ERROR, c.want)) << logs.text();
  }
  // A path through a regular file cannot be opened.
  LogCapture logs;
  // The loop left a regular file at Path(), so using it as a directory gives errno 20, ENOTDIR on
  // Linux.
  EXPECT_EQ(LoadEndpointFile(Path() + "/sub"), nullptr);
  EXPECT_EQ(logs.Count("Could not open file for reading: " + Path() + "/sub errno: 20"), 1);
}

TEST_F(EndpointFileTest, AFailedStepLeavesTheOldFileWhole) {
  using Step = ProtoFileUtil::WriteStep;
  const auto old_map = Map({{1, "10.0.0.1:1"}});
  const auto new_map = Map({{1, "10.0.0.1:1"}, {2, "10.0.0.2:2"}});
  const struct {
    Step step;
    const char* log;
    bool renamed;
  } kCases[] = {
      {Step::kCreate, "Cannot create file ", false},
      {Step::kWrite, "Unable to write ", false},
      {Step::kFileSync, "Unable to sync file ", false},
      {Step::kClose, "Unable to close file ", false},
      {Step::kRename, "Unable to rename ", false},
      {Step::kDirOpen, "Unable to open ", true},
      {Step::kDirSync, "Cannot sync directory ", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log);
    // The previous case's fault is still set and would break the setup write. That write is needed
    // each time, since the cases after the rename leave the new map behind.
    ProtoFileUtil::SetWriteFaultForTest(std::nullopt);
    ASSERT_TRUE(WriteEndpointFile(old_map, Path()));
    ProtoFileUtil::SetWriteFaultForTest(c.step);
    LogCapture logs;
    // False does not imply that the old content survived: when opening or syncing the directory
    // fails, the new file is already in place.
    EXPECT_FALSE(WriteEndpointFile(new_map, Path()));
    EXPECT_NE(logs.text().find(c.log), std::string::npos) << logs.text();
    // Only the rename touches the file: before it the old content stays.
    EXPECT_EQ(ReadAll(Path()), (c.renamed ? new_map : old_map).SerializeAsString());
  }
}

// SIGKILL at random points of repeated rewrites: afterwards the file is one
// of the contents written, whole. ENDPOINT_FILE_CRASH_TRIALS sets the count.
TEST_F(EndpointFileTest, KilledWritersLeaveAWholeFile) {
  const char* env = getenv("ENDPOINT_FILE_CRASH_TRIALS");
  // Text that is not a number gives 0, and then no trial runs.
  const int trials = env ? atoi(env) : 100;
  std::vector<TolvaneEndpointProto> maps;
  // Map i holds 20 * i + 1 entries, from 1 to 141, and carries i in its addresses. No two maps are
  // equal, and a mix of two would match none.
  for (int i = 0; i < 8; ++i) {
    TolvaneEndpointProto map;
    for (int n = 0; n <= i * 20; ++n) {
      (*map.mutable_endpoint_map())[n] = "10.0." + std::to_string(i) + "." + std::to_string(n % 250) + ":22222";
    }
    maps.push_back(map);
  }
  // A child may be killed before its first rename, so a whole file must exist before the first
  // trial.
  ASSERT_TRUE(WriteEndpointFile(maps[0], Path()));
  // The fixed seed repeats the sequence of delays, though scheduling still varies where the kill
  // lands.
  std::mt19937 rng(7);
  for (int t = 0; t < trials; ++t) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no exit, so the child never runs on into the parent's checks. It starts at 1
      // so that its first write changes the size.
      for (int i = 1;; ++i) WriteEndpointFile(maps[i % maps.size()], Path());
    }
    usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting reaps the child and ensures it is gone, so nothing writes while the file is loaded
    // or when the next trial starts.
    waitpid(pid, &status, 0);
    auto loaded = LoadEndpointFile(Path());
    ASSERT_NE(loaded, nullptr) << "trial " << t;
    bool known = false;
    for (const auto& map : maps) known |= Entries(*loaded) == Entries(map);
    ASSERT_TRUE(known) << "trial " << t;
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
