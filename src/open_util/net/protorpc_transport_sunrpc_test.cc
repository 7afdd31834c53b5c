/*
 * Tests the ProtoRPC transports over SunRPC from the bottom up: the checksum counters, the trailer
 * bytes, the whitelist and its port filter, then client and server transports joined over
 * loopback. The end-to-end tests share a fixture that owns an event driver, a SunRPC server and a
 * listener which hands its sockets to that server. Such a test first installs a handler, a raw
 * service or a foreign server, then builds a client, sends, and waits for the callback before it
 * looks at the result. The counters, the marker answer, the flags and the TLS hooks belong to the
 * whole process, so the tests compare differences or put the old state back.
 */
#include "open_util/net/protorpc_transport_sunrpc.h"

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

namespace velantra::net {
namespace {

// The counter of one side, as the page would collect it.
double ChecksumErrors(const std::string& side) {
  // Goes through a fresh snapshot of the registry on each call and returns the first metric whose
  // "type" label matches, so values read before and after an increment can be compared.
  for (const auto& family : SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect()) {
    for (const auto& metric : family.metric) {
      for (const auto& label : metric.label) {
        if (label.name == "type" && label.value == side) return metric.counter.value;
      }
    }
  }
  ADD_FAILURE() << "no series for " << side;
  // A counter never goes below zero, so -1 cannot pass for a reading. ADD_FAILURE does not stop
  // the test, and the caller goes on with this value.
  return -1;
}

TEST(SunRpcTransportMetricsRegistryTest, ChecksumErrorsCountedPerSide) {
  auto* metrics = SunRpcTransportMetricsRegistry::Singleton();
  EXPECT_EQ(metrics, SunRpcTransportMetricsRegistry::Singleton());
  const std::string before =
      prometheus::TextSerializer().Serialize(metrics->GetRegistry()->Collect());
  // One search string spans the HELP and the TYPE line, so the test also fails if anything gets
  // between them.
  EXPECT_NE(std::string::npos,
            before.find("# HELP sunrpc_transport_checksum_errors Exports the checksum errors "
                        "discovered.\n# TYPE sunrpc_transport_checksum_errors counter\n"));
  for (const char* side : {"server", "client"}) {
    EXPECT_NE(std::string::npos,
              before.find(std::string("sunrpc_transport_checksum_errors{component=\"sunrpc_"
                                      "transport\",type=\"") +
                          side + "\"} "))
        << side;
  }
  // The counters live as long as the process: earlier tests may have counted.
  const double server = ChecksumErrors("server");
  const double client = ChecksumErrors("client");
  // The two sides get different amounts on purpose: if the counters were swapped, the differences
  // would be 2 and 1 instead of 1 and 2, and both checks would fail.
  metrics->IncrementServerErrorCount();
  metrics->IncrementClientErrorCount();
  metrics->IncrementClientErrorCount();
  EXPECT_EQ(server + 1, ChecksumErrors("server"));
  EXPECT_EQ(client + 2, ChecksumErrors("client"));
}

TEST(SunRpcTransportMetricsRegistryTest, TransportThreadsCountWhileThePageCollects) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  // The threads make the first use together (run alone, one test per
  // process), then count once the baseline is read.
  std::barrier start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while earlier threads already
    // run; the barrier has to be shared, so it goes by reference.
    threads.emplace_back([t, &start] {
      auto* metrics = SunRpcTransportMetricsRegistry::Singleton();
      start.arrive_and_wait();  // all have the registry
      start.arrive_and_wait();  // baseline read
      for (int i = 0; i < kPerThread; ++i) {
        // Threads 0 and 2 count for the server, 1 and 3 for the client.
        if (t % 2 == 0) {
          metrics->IncrementServerErrorCount();
        } else {
          metrics->IncrementClientErrorCount();
        }
        // Collects at i = 0, 100, ... 900, ten times in each thread, so that snapshots are taken
        // while other threads increment.
        if (i % 100 == 0) metrics->GetRegistry()->Collect();
      }
    });
  }
  start.arrive_and_wait();
  // The baseline is read between the two barrier phases. The workers have the registry but cannot
  // pass the second wait until this thread arrives there too, so no increment of theirs slips into
  // it.
  const double server = ChecksumErrors("server");
  const double client = ChecksumErrors("client");
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  // Half of the 4 threads count 1000 times each, so each side must grow by exactly 2000; a lost
  // update would show as less. The joins above ensure that all increments are done.
  EXPECT_EQ(server + kThreads / 2 * kPerThread, ChecksumErrors("server"));
  EXPECT_EQ(client + kThreads / 2 * kPerThread, ChecksumErrors("client"));
}

}  // namespace
}  // namespace velantra::net

// ---------------------------------------------------------------------------
// ProtoRPC over SunRPC.

#include <sys/wait.h>

#include <fstream>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/sunrpc_testing.h"

namespace velantra::net {
namespace {

using testing::Hex;
using testing::LoopbackListener;
using testing::WaitFor;

TEST(ChecksumTrailerTest, Crc32cKnownAnswers) {
  EXPECT_EQ(0xE3069283u, ComputeCRC32c(*ZeroCopyBuffer::FromString("123456789")));
  EXPECT_EQ(0x8A9136AAu, ComputeCRC32c(*ZeroCopyBuffer::FromString(std::string(32, '\0'))));
  // Across several blocks the same.
  ZeroCopyBuffer split;
  // Two appends of 4 and 5 bytes must give the checksum of the nine joined bytes, so the
  // computation has to carry its state from one block to the next.
  split.Append(std::string("1234"));
  split.Append(std::string("56789"));
  EXPECT_EQ(0xE3069283u, ComputeCRC32c(split));
}

TEST(ChecksumTrailerTest, TrailerBytesAndRoundTrip) {
  auto empty = std::make_shared<ZeroCopyBuffer>();
  MaybeAddChecksum(2, empty.get());
  // With no body the checksum is 0. The trailer is an 8-byte message followed by its own length in
  // four bytes, so it adds 12 bytes to a buffer.
  EXPECT_EQ("08 01 12 04 00 00 00 00 00 00 00 08", Hex(empty->ToString()));
  EXPECT_TRUE(ValidateAndEraseChecksum(2, empty.get()));
  EXPECT_EQ(0, empty->size());
  auto digits = ZeroCopyBuffer::FromString("123456789");
  MaybeAddChecksum(2, digits.get());
  // Skips the nine body bytes. The checksum 0xE3069283 is stored lowest byte first, as 83 92 06
  // e3, while the length that closes the trailer is stored highest byte first.
  EXPECT_EQ("08 01 12 04 83 92 06 e3 00 00 00 08", Hex(digits->ToString().substr(9)));
  EXPECT_TRUE(ValidateAndEraseChecksum(2, digits.get()));
  EXPECT_EQ("123456789", digits->ToString());
  auto plain = ZeroCopyBuffer::FromString("abc");
  // For procedure 1 both functions must leave the buffer alone, which is why "abc" validates here
  // although it is too short to hold a trailer.
  MaybeAddChecksum(1, plain.get());
  EXPECT_TRUE(ValidateAndEraseChecksum(1, plain.get()));
  EXPECT_EQ("abc", plain->ToString());
}

TEST(ChecksumTrailerTest, ValidationTable) {
  const std::string crc = "\x83\x92\x06\xe3";
  // Builds body, message and big-endian message length by hand. The checksum comes from the caller
  // and is not computed, so a case can pair a body with a checksum that does not belong to it.
  auto with_trailer = [](const std::string& body, const std::string& proto) {
    const uint32_t n = proto.size();
    return body + proto + std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                      static_cast<char>(n)};
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Strings that contain zero bytes are built with an explicit length, as a plain literal would
  // end at the first zero. In "length beyond the buffer" only two bytes stand before a length
  // field that claims nine. The accepted cases show that field order is free and that unknown
  // fields are tolerated.
  const Case cases[] = {
      {"written form", with_trailer("123456789", std::string("\x08\x01\x12\x04", 4) + crc), true},
      {"fields reversed", with_trailer("123456789", std::string("\x12\x04", 2) + crc + std::string("\x08\x01", 2)),
       true},
      {"unknown field", with_trailer("123456789", std::string("\x08\x01\x12\x04", 4) + crc + "\x18\x05"), true},
      {"three bytes", "abc", false},
      {"empty trailer", with_trailer("123456789", ""), false},
      {"length beyond the buffer", "12" + std::string("\x00\x00\x00\x09", 4), false},
      {"three checksum bytes", with_trailer("123456789", std::string("\x08\x01\x12\x03", 4) + crc.substr(0, 3)), false},
      {"five checksum bytes", with_trailer("123456789", std::string("\x08\x01\x12\x05", 4) + crc + "x"), false},
      {"wrong value", with_trailer("123456780", std::string("\x08\x01\x12\x04", 4) + crc), false},
      {"other type", with_trailer("123456789", std::string("\x08\x00\x12\x04", 4) + crc), false},
      {"not a message", with_trailer("123456789", "\xff\xff"), false},
  };
  for (const Case& c : cases) {
    auto buf = ZeroCopyBuffer::FromString(c.bytes);
    const bool ok = ValidateAndEraseChecksum(2, buf.get());
    EXPECT_EQ(c.ok, ok) << c.name;
    // All accepted cases carry the same body, so one comparison shows that exactly the trailer was
    // cut off, whatever its length.
    if (ok) EXPECT_EQ("123456789", buf->ToString()) << c.name;
  }
  auto three = ZeroCopyBuffer::FromString("abc");
  // A buffer shorter than the 4-byte length field is refused and must come back unchanged.
  EXPECT_FALSE(ValidateAndEraseChecksum(2, three.get()));
  EXPECT_EQ("abc", three->ToString());
}

TEST(ChecksumTrailerTest, MarkerFileIsReadOncePerProcess) {
  // mkdtemp writes the final name into its argument, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/protorpc_marker_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string root = tmpl;
  SetChecksumMarkerRootForTesting(root);
  EXPECT_FALSE(DisableChecksumMarkerFilePresent());
  ASSERT_EQ(0, system(("mkdir -p " + root + "/home/velantra/data/kavix && touch " + root +
                       "/home/velantra/data/kavix/disable_protorpc_checksum")
                          .c_str()));
  EXPECT_FALSE(DisableChecksumMarkerFilePresent());  // the first answer stands
  // Setting the root again, even to the same path, drops the remembered answer, so the next call
  // looks at the disk and finds the file made above.
  SetChecksumMarkerRootForTesting(root);
  LogCapture log;
  EXPECT_TRUE(DisableChecksumMarkerFilePresent());
  EXPECT_EQ(1, log.Count("Marker file to disable protorpc checksums found."));
  ASSERT_EQ(0, system(("rm -rf " + root).c_str()));
  // The remembered answer holds in this direction too: the file is gone, yet the result stays
  // true.
  EXPECT_TRUE(DisableChecksumMarkerFilePresent());
  // Puts the production root back and drops the remembered true, which would otherwise carry over
  // to later tests in this process.
  SetChecksumMarkerRootForTesting("");
}

class WhitelistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/protorpc_whitelist_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(0, system(("rm -rf " + dir_).c_str())); }
  // Uses the same path on each call, so a list has to be loaded before the next one is written.
  std::string Write(const std::string& text) {
    const std::string path = dir_ + "/list.txt";
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(WhitelistTest, FilesTable) {
  LogCapture log;
  EXPECT_TRUE(NativeSunrpcWhitelist::LoadFromFile(dir_ + "/missing")->empty());
  EXPECT_EQ(1, log.Count("Whitelist file " + dir_ + "/missing doesn't exist."));
  EXPECT_TRUE(NativeSunrpcWhitelist::LoadFromFile(dir_)->empty());  // a directory does not parse
  EXPECT_TRUE(NativeSunrpcWhitelist::LoadFromFile(Write("port_vec { bogus: 1 }"))->empty());
  EXPECT_EQ(1, log.Count("Failed to parse file "));
  // A service name without a dot makes the whole list come out empty, even though the port entry
  // itself is well formed.
  EXPECT_TRUE(NativeSunrpcWhitelist::LoadFromFile(Write("port_vec { server_port: 1 svc_vec { svc_full_name: \"NoDot\" "
                                                        "all_methods: true } }"))
                  ->empty());
  EXPECT_EQ(1, log.Count("Invalid service name: NoDot, input file: "));
  // Root can open a file whatever its mode bits say, so the unreadable case can only be produced
  // as another user.
  if (geteuid() != 0) {
    const std::string path = Write("port_vec { server_port: 1 }");
    chmod(path.c_str(), 0);
    EXPECT_TRUE(NativeSunrpcWhitelist::LoadFromFile(path)->empty());
    EXPECT_EQ(1, log.Count("Could not open sunprc api whitelist for reading: "));
  }
  // The first port does not fit in 16 bits and wraps: 85536 - 65536 = 20000. Both blocks therefore
  // describe port 20000, and the methods of velantra.b.Svc must be merged from the two, not
  // replaced by the later block.
  auto list = NativeSunrpcWhitelist::LoadFromFile(Write(R"(
port_vec {
  server_port: 85536
  svc_vec { svc_full_name: "velantra.a.Svc" all_methods: true method_name_vec: "Ignored" }
  svc_vec { svc_full_name: "velantra.b.Svc" method_name_vec: "One" }
}
port_vec {
  server_port: 20000
  svc_vec { svc_full_name: "velantra.b.Svc" method_name_vec: "Two" }
  svc_vec { svc_full_name: "velantra.c.Svc" }
}
)"));
  struct Case {
    const char* service;
    const char* method;
    uint16_t port;
    bool forced;
  };
  // A service listed with neither all_methods nor a method name, such as velantra.c.Svc, forces
  // nothing. Method names are compared with their case, so "one" does not match "One".
  for (const Case& c : {Case{"velantra.a.Svc", "Anything", 20000, true}, Case{"velantra.a.Svc", "Anything", 20001, false},
                        Case{"velantra.b.Svc", "One", 20000, true}, Case{"velantra.b.Svc", "Two", 20000, true},
                        Case{"velantra.b.Svc", "Three", 20000, false}, Case{"velantra.c.Svc", "One", 20000, false},
                        Case{"velantra.b.Svc", "one", 20000, false}}) {
    EXPECT_EQ(c.forced, list->ShouldForceSunRpcForPerformance(c.service, c.method, c.port))
        << c.service << "." << c.method << "@" << c.port;
  }
  AllowedSunrpcFilterForSplitPort filter(20000, list.get());
  EXPECT_TRUE(filter.IsApiAllowed("velantra.tezmar.stub.RpcService", "Any"));
  EXPECT_TRUE(filter.IsApiAllowed("velantra.b.Svc", "One"));
  EXPECT_FALSE(filter.IsApiAllowed("velantra.b.Svc", "Three"));
  // No whitelist and an empty whitelist are opposites: with a null pointer the filter lets every
  // API through, while an empty list closes the port to all but the built-in services.
  AllowedSunrpcFilterForSplitPort open_filter(20000, nullptr);
  EXPECT_TRUE(open_filter.IsApiAllowed("velantra.x.Svc", "Any"));
  auto empty = NativeSunrpcWhitelist::LoadFromFile(dir_ + "/missing");
  AllowedSunrpcFilterForSplitPort closed(20000, empty.get());
  EXPECT_FALSE(closed.IsApiAllowed("velantra.x.Svc", "Any"));
  EXPECT_TRUE(closed.IsApiAllowed("velantra.tezmar.stub.RpcService", "Any"));
  // The built-in allowance is a setting.
  gflags::FlagSaver saver;
  FLAGS_protorpc_native_sunrpc_always_allowed_services = "";
  // The allowed services are kept inside each filter object, so a new filter is built after the
  // flag has changed.
  AllowedSunrpcFilterForSplitPort none(20000, empty.get());
  EXPECT_FALSE(none.IsApiAllowed("velantra.tezmar.stub.RpcService", "Any"));
}

// Client and server transports over a real SunRPC connection.
class ProtoRpcOverSunRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ed_ = std::make_shared<thread::EventDriver>(4, "protorpc_sunrpc_test");
    server_ = std::make_shared<SunRpcServer>(ed_, 0, 1, SunRpcServer::Params{});
    // The listener passes each accepted socket to the SunRPC server, so the client's connection is
    // a real TCP one.
    listener_ = std::make_unique<LoopbackListener>([this](int fd) { server_->AddConnection(fd); });
  }
  void TearDown() override {
    // The order matters: the transports go before the SunRPC server they use, the listener goes
    // before the server because its callback reaches into server_, and the event driver that runs
    // them all is shut down last.
    client_transport_.reset();
    server_transport_.reset();
    listener_.reset();
    server_.reset();
    ed_->Shutdown();
  }
  void StartTransports(ProtoRpcServer::RequestHandler handler) {
    server_transport_ = std::make_unique<ServerProtoRpcTransportSunRpc>(server_);
    // The handler is in place before the client is created, so no request can arrive without one.
    server_transport_->RegisterRequestHandler(std::move(handler));
    MakeClient(listener_->port());
  }
  // Replaces any earlier client transport and with it the procedure that one had negotiated. It
  // stands apart from StartTransports so that a test can aim at a raw service or at another
  // server's port.
  void MakeClient(uint16_t port) {
    auto client = std::make_shared<SunRpcClient>(ed_, Ip6Address("127.0.0.1"), port, SunRpcClient::Params{});
    client_transport_ = std::make_unique<ClientProtoRpcTransportSunRpc>(client, nullptr);
  }
  // Hands the request buffer itself back as the response. The trailer has been removed by then, so
  // the handler sees the bare body under either procedure.
  static void Echo(std::shared_ptr<ZeroCopyBuffer> request, std::shared_ptr<const TcpConnectionHandle>,
                   ProtoRpcServer::ResponseCallback respond, const ProtoRpcServer::RpcFilterInterface*) {
    respond(request, nullptr);
  }

  // What the completion callback saw. The callback may run on an event driver thread, hence the
  // mutex; the calls are counted so that a second callback for one request would be noticed.
  struct Result {
    std::mutex mu;
    int calls = 0;
    ProtoRpcStatus::Type type = ProtoRpcStatus::kNoError;
    std::string detail;
    std::string body;
  };
  // The callback keeps a plain pointer, so the Result has to stay alive until the callback has
  // run.
  void Send(const std::string& body, Result* result) {
    client_transport_->SendRequest(
        ZeroCopyBuffer::FromString(body), 5000, true,
        [result](ProtoRpcStatus::Type type, const std::string& detail, std::shared_ptr<const TcpConnectionHandle>,
                 std::shared_ptr<ZeroCopyBuffer> response) {
          std::lock_guard<std::mutex> lock(result->mu);
          ++result->calls;
          result->type = type;
          result->detail = detail;
          // Without a response buffer the body stays empty, so a failed call shows in the type and
          // the detail only.
          if (response) result->body = response->ToString();
        },
        nullptr, "velantra.test.Svc", "Echo");
  }
  // The predicate takes the mutex that the callback held while it filled in all fields. Once this
  // returns true those writes are visible, and the tests read the fields without locking.
  static bool Done(Result* r) {
    return WaitFor([r] {
      std::lock_guard<std::mutex> lock(r->mu);
      return r->calls > 0;
    });
  }

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<SunRpcServer> server_;
  std::unique_ptr<LoopbackListener> listener_;
  std::unique_ptr<ServerProtoRpcTransportSunRpc> server_transport_;
  std::unique_ptr<ClientProtoRpcTransportSunRpc> client_transport_;
};

TEST_F(ProtoRpcOverSunRpcTest, EchoNegotiatesProcedureTwo) {
  LogCapture log;
  StartTransports(Echo);
  Result r;
  Send("hello protorpc", &r);
  ASSERT_TRUE(Done(&r));
  EXPECT_EQ(ProtoRpcStatus::kNoError, r.type);
  EXPECT_EQ("hello protorpc", r.body);
  EXPECT_EQ(2u, client_transport_->negotiated_procedure());
  EXPECT_EQ(1, log.Count("Negotiated to procedure 2 for connection to: "));
  EXPECT_FALSE(client_transport_->IsTransportSecure("velantra.test.Svc", "Echo"));
  EXPECT_EQ(server_transport_.get(), ServerProtoRpcTransportSunRpc::GetProtoRpcTransportUsingSunRpcServer(server_.get()));
  server_transport_.reset();
  // The lookup goes by SunRPC server, and a destroyed transport must have left it, or callers
  // would get a dangling pointer.
  EXPECT_EQ(nullptr, ServerProtoRpcTransportSunRpc::GetProtoRpcTransportUsingSunRpcServer(server_.get()));
}

TEST_F(ProtoRpcOverSunRpcTest, ChecksumsOffUsesProcedureOne) {
  gflags::FlagSaver saver;
  // Has to be set before StartTransports builds the client, because the negotiator receives its
  // list of procedures on construction.
  FLAGS_protorpc_client_enable_checksums = false;
  StartTransports(Echo);
  Result r;
  Send("x", &r);
  ASSERT_TRUE(Done(&r));
  EXPECT_EQ(ProtoRpcStatus::kNoError, r.type);
  EXPECT_EQ(1u, client_transport_->negotiated_procedure());
}

// Server-side answers to raw calls of each procedure.
TEST_F(ProtoRpcOverSunRpcTest, ServerProceduresAndDamagedTrailer) {
  std::atomic<int> handled{0};
  server_transport_ = std::make_unique<ServerProtoRpcTransportSunRpc>(server_);
  server_transport_->RegisterRequestHandler([&](std::shared_ptr<ZeroCopyBuffer> request,
                                                std::shared_ptr<const TcpConnectionHandle> handle,
                                                ProtoRpcServer::ResponseCallback respond,
                                                const ProtoRpcServer::RpcFilterInterface* filter) {
    handled.fetch_add(1);
    Echo(request, handle, respond, filter);
  });
  testing::RawClient raw(listener_->port());
  auto call = [&](uint32_t xid, uint32_t proc, const std::string& opaque_body) {
    // Encodes the argument as XDR opaque data: a 4-byte length, the bytes, then zeros up to a
    // multiple of four. For "abc" that is 4 + 3 = 7 bytes, padded to 8.
    std::string args = testing::BigEndian(opaque_body.size()) + opaque_body;
    while (args.size() % 4) args.push_back('\0');
    raw.SendRecord(testing::EncodeCallMessage(xid, kProtoRpcSunRpcProgram, 1, proc, _null_auth, _null_auth, args));
    std::string reply;
    EXPECT_TRUE(raw.ReadRecord(&reply));
    return reply;
  };
  const double server_errors_before = [] {
    for (const auto& f : SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect())
      for (const auto& m : f.metric)
        for (const auto& l : m.label)
          if (l.value == "server") return m.counter.value;
    return -1.0;
  }();
  // An accepted reply with an empty verifier starts with six 4-byte words: xid, message type,
  // reply status, verifier flavor, verifier length and accept status. The last fills bytes 20 to
  // 23 in big-endian order, so byte 23 holds its small value and the results begin at 24.
  auto accept_stat_of = [](const std::string& reply) { return static_cast<int>(reply[23]); };
  EXPECT_EQ(PROC_UNAVAIL, accept_stat_of(call(1, 3, "abc")));
  // Procedure 0 is answered with the bare 24-byte header. Neither this call nor the unknown
  // procedure 3 may reach the request handler.
  std::string null_reply = call(2, 0, "");
  EXPECT_EQ(SUCCESS, accept_stat_of(null_reply));
  EXPECT_EQ(24u, null_reply.size());
  EXPECT_EQ(0, handled.load());
  // Procedure 1: body unchanged, reply without a trailer.
  std::string reply = call(3, 1, "abcd");
  EXPECT_EQ(SUCCESS, accept_stat_of(reply));
  EXPECT_EQ(testing::BigEndian(4) + "abcd", reply.substr(24));
  // Procedure 2 with a damaged trailer.
  auto body = ZeroCopyBuffer::FromString("abcd");
  MaybeAddChecksum(2, body.get());
  std::string damaged = body->ToString();
  // Byte 5 is the second byte of the trailer, after the four of "abcd". The flip turns its 01 into
  // 00 and leaves body and checksum bytes intact, so the refusal comes from the trailer's type
  // field.
  damaged[5] ^= 1;
  LogCapture log;
  EXPECT_EQ(GARBAGE_ARGS, accept_stat_of(call(4, 2, damaged)));
  EXPECT_EQ(1, log.Count("Request checksum mismatch encountered at server side. Client is: "));
  // Still 1, from the procedure 1 call: a request with a bad trailer is answered before the
  // handler is asked.
  EXPECT_EQ(1, handled.load());
  // A good procedure-2 call gets a trailer over the response.
  reply = call(5, 2, body->ToString());
  EXPECT_EQ(SUCCESS, accept_stat_of(reply));
  // Four body bytes and a 12-byte trailer make 16. The echoed body is the same, so the trailer the
  // server computes equals the one that was sent.
  EXPECT_EQ(testing::BigEndian(16) + body->ToString(), reply.substr(24));
  EXPECT_EQ(2, handled.load());
  for (const auto& f : SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect())
    for (const auto& m : f.metric)
      for (const auto& l : m.label)
        if (l.value == "server") EXPECT_EQ(server_errors_before + 1, m.counter.value);
}

// What the client reports for each server answer.
TEST_F(ProtoRpcOverSunRpcTest, ClientStatusTable) {
  struct Case {
    const char* name;
    std::function<ZeroCopyBuffer::Ptr(uint32_t xid)> reply;
    ProtoRpcStatus::Type type;
    std::string detail;
  };
  auto bad_trailer = [](uint32_t xid) {
    auto reply = SunRpcServer::EncodeAccepted(xid, SUCCESS);
    auto body = ZeroCopyBuffer::FromString("resp");
    MaybeAddChecksum(2, body.get());
    std::string bytes = body->ToString();
    // Byte 6 is the third byte of the trailer, behind the four of "resp"; the flip turns its 12
    // into 13, so the checksum field can no longer be read.
    bytes[6] ^= 1;
    // The result is 4 + 12 = 16 bytes long, already a multiple of four, so no XDR padding is
    // needed after it.
    reply->Append(testing::BigEndian(bytes.size()) + bytes);
    return reply;
  };
  // PROC_UNAVAIL is absent because it is no final answer for a new client: it makes the client try
  // the next procedure, as the libtirpc test below shows.
  const Case cases[] = {
      {"denied", [](uint32_t x) { return SunRpcServer::EncodeDeniedAuthError(x, AUTH_BADCRED); },
       ProtoRpcStatus::kTransportError, "Server refused to accept our request."},
      {"prog unavail", [](uint32_t x) { return SunRpcServer::EncodeAccepted(x, PROG_UNAVAIL); },
       ProtoRpcStatus::kTransportError, "Server refused to accept our request."},
      {"garbage args", [](uint32_t x) { return SunRpcServer::EncodeAccepted(x, GARBAGE_ARGS); },
       ProtoRpcStatus::kTransportError, "Could not parse request on server, or checksum failure."},
      {"bad trailer", bad_trailer, ProtoRpcStatus::kTransportError, "Response checksum validation failed at client."},
  };
  for (const Case& c : cases) {
    server_->RegisterService(kProtoRpcSunRpcProgram, 1, [&c](const SunRpc::Ptr& call) {
      // The reply has to repeat the xid of the call, since that is how a SunRPC client matches the
      // two.
      call->SendResponse(c.reply(call->request()->call_header()->rm_xid));
    });
    // A new client for each case, so that no negotiated procedure is carried over from the case
    // before.
    MakeClient(listener_->port());
    Result r;
    Send("req", &r);
    ASSERT_TRUE(Done(&r)) << c.name;
    EXPECT_EQ(c.type, r.type) << c.name;
    EXPECT_EQ(c.detail, r.detail) << c.name;
    EXPECT_EQ(1, r.calls) << c.name;
  }
}

// A server that drops procedure 2 after the client negotiated it.
TEST_F(ProtoRpcOverSunRpcTest, ServerDowngradeRestartsNegotiation) {
  std::atomic<bool> downgraded{false};
  server_->RegisterService(kProtoRpcSunRpcProgram, 1, [&](const SunRpc::Ptr& call) {
    const uint32_t xid = call->request()->call_header()->rm_xid;
    if (downgraded.load() && call->request()->call_header()->rm_call.cb_proc == 2) {
      call->SendResponse(SunRpcServer::EncodeAccepted(xid, PROC_UNAVAIL));
      return;
    }
    // Echo the opaque argument; for procedure 2 its trailer fits it still.
    auto reply = SunRpcServer::EncodeAccepted(xid, SUCCESS);
    // Starts behind the call header, so the length, the body with its trailer and the padding are
    // copied together. For "one" that is 4 + 15 + 1 = 20 bytes, which is a valid result as it
    // stands.
    reply->Append(*call->request()->header_body_zcbuf(), call->request()->header_size());
    call->SendResponse(reply);
  });
  MakeClient(listener_->port());
  Result first;
  Send("one", &first);
  ASSERT_TRUE(Done(&first));
  EXPECT_EQ(ProtoRpcStatus::kNoError, first.type);
  EXPECT_EQ(2u, client_transport_->negotiated_procedure());
  downgraded.store(true);
  Result second;
  Send("two", &second);
  ASSERT_TRUE(Done(&second));
  // The call that meets the downgrade is not resent but reported with this detail. It does clear
  // the negotiated procedure, so the next call negotiates anew and ends at procedure 1.
  EXPECT_EQ("Procedure negotiation incomplete.", second.detail);
  Result third;
  Send("three", &third);
  ASSERT_TRUE(Done(&third));
  EXPECT_EQ(ProtoRpcStatus::kNoError, third.type);
  EXPECT_EQ("three", third.body);
  EXPECT_EQ(1u, client_transport_->negotiated_procedure());
}

// The metrics page form, checked by promtool.
TEST(SunRpcTransportMetricsPromtoolTest, AcceptedByPromtool) {
  if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool (package prometheus) is not installed";
  const std::string text =
      prometheus::TextSerializer().Serialize(SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect());
  EXPECT_NE(std::string::npos,
            text.find("sunrpc_transport_checksum_errors{component=\"sunrpc_transport\",type=\"client\"}"));
  char path[] = "/tmp/sunrpc_metrics_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
  std::string out;
  // popen reads only standard output, so the error stream is merged into it; otherwise the remarks
  // counted below could be missed.
  FILE* p = popen(("/usr/bin/promtool check metrics < " + std::string(path) + " 2>&1").c_str(), "r");
  char line[512];
  while (fgets(line, sizeof(line), p)) out += line;
  const int rc = WEXITSTATUS(pclose(p));
  unlink(path);
  // 0: clean. 3: parsed, with lint remarks only; the one allowed remark is
  // the counter's missing "_total", a name that dashboards already use.
  if (rc == 3) {
    // Each output line must be a "_total" remark. Any other remark adds a line without a match,
    // the two counts differ, and the test fails with the full output.
    size_t lines = 0;
    for (size_t pos = 0; (pos = out.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    size_t suffix_remarks = 0;
    for (size_t pos = 0; (pos = out.find("should have \"_total\" suffix", pos)) != std::string::npos; ++pos) {
      ++suffix_remarks;
    }
    EXPECT_EQ(lines, suffix_remarks) << out;
  } else {
    EXPECT_EQ(0, rc) << out;
  }
}

// A libtirpc server that knows only procedure 1.
char* g_tirpc_body = nullptr;
void ProcOneOnly(svc_req* req, SVCXPRT* xprt) {
  // Procedure 2, which the client tries first, ends here with PROC_UNAVAIL.
  if (req->rq_proc != 1) {
    svcerr_noproc(xprt);
    return;
  }
  // The null pointer tells xdr_bytes to allocate the memory while it decodes; svc_freeargs at the
  // end releases it through the same filter.
  char* body = nullptr;
  u_int len = 0;
  struct Bytes {
    char** p;
    u_int* n;
  };
  // The lambda captures nothing, so the unary plus below can turn it into a plain function pointer
  // for the cast to xdrproc_t. One filter serves decoding, encoding and freeing, as the XDR handle
  // says which is meant.
  auto xdr_body = [](XDR* x, void* b) -> bool_t {
    auto* bytes = static_cast<Bytes*>(b);
    // Bodies over 1 MiB fail to decode and are answered with GARBAGE_ARGS.
    return xdr_bytes(x, bytes->p, bytes->n, 1 << 20);
  };
  Bytes in{&body, &len};
  if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(+xdr_body), reinterpret_cast<char*>(&in))) {
    svcerr_decode(xprt);
    return;
  }
  svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(+xdr_body), reinterpret_cast<char*>(&in));
  // Must come after the reply, which is encoded from the very buffer that is freed here.
  svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(+xdr_body), reinterpret_cast<char*>(&in));
}

TEST_F(ProtoRpcOverSunRpcTest, NegotiatesDownToProcedureOneAgainstLibtirpc) {
  testing::TirpcServer tirpc(kProtoRpcSunRpcProgram, 1, ProcOneOnly);
  ASSERT_NE(0, tirpc.port());
  LogCapture log;
  MakeClient(tirpc.port());
  Result r;
  Send("negotiate me", &r);
  ASSERT_TRUE(Done(&r));
  // Leaves time for a wrong second callback, such as one for the refused first attempt, before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, r.calls);
  EXPECT_EQ(ProtoRpcStatus::kNoError, r.type);
  EXPECT_EQ("negotiate me", r.body);
  EXPECT_EQ(1u, client_transport_->negotiated_procedure());
  EXPECT_EQ(1, log.Count("Procedure 2 is not available at server: "));
  EXPECT_EQ(1, log.Count("Negotiated to procedure 1 for connection to: "));
  // The libtirpc server is local to this test and is destroyed before TearDown runs, so the client
  // is closed here, while its server still exists.
  client_transport_.reset();
}

// Fake TLS transports: which road a request takes.
class FakeTlsClient : public ProtoRpcClient::Transport, public TLSTransportInterface {
 public:
  // The counter belongs to the test, and this object only points to it.
  explicit FakeTlsClient(std::atomic<int>* sent) : sent_(sent) {}
  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "fake"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return true; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t, bool, DoneCallback done, TraceCallback,
                   const std::string&, const std::string&) override {
    sent_->fetch_add(1);
    // Completes within SendRequest, on the caller's thread, and returns the request as the
    // response.
    done(ProtoRpcStatus::kNoError, "", nullptr, request);
  }
  void ReloadCerts(std::shared_ptr<const TlsTrustChain>) override {}

 private:
  std::atomic<int>* sent_;
};

TEST_F(ProtoRpcOverSunRpcTest, RoadChoiceWithFakeTlsTransports) {
  char tmpl[] = "/tmp/protorpc_road_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string path = std::string(tmpl) + "/list.txt";
  std::atomic<int> tls_sent{0};
  StartTransports(Echo);
  const uint16_t port = listener_->port();
  std::ofstream(path) << "port_vec { server_port: " << port
                      << " svc_vec { svc_full_name: \"velantra.fast.Svc\" all_methods: true } }";
  // The process-wide whitelist is built once; use this file for it only if
  // nothing built it yet, else skip the whitelist part.
  ProtoRpcTlsSwitch hooks;
  // The server transport was started before the hooks are installed, so it stays on SunRPC, and
  // only the client built under the hooks gets a TLS road.
  hooks.should_override = [port](uint16_t p) { return p == port; };
  hooks.grpc_port = [](uint16_t) { return 1; };
  hooks.client_params = [] { return std::make_shared<TlsTrustChain>(); };
  hooks.make_client = [&](ProtoRpcTlsSwitch::Family, const std::string&, const SunRpcConnection::Params&,
                          std::shared_ptr<const TlsTrustChain>, std::shared_ptr<thread::EventDriver>) {
    auto t = std::make_unique<FakeTlsClient>(&tls_sent);
    ProtoRpcTlsSwitch::Made<ProtoRpcClient::Transport> made;
    // The raw pointer has to be taken before the move, which leaves t empty. It stays valid
    // because the object itself does not move, only its ownership.
    made.tls = t.get();
    made.transport = std::move(t);
    return made;
  };
  // The hooks are needed only while the client is built. They refer to locals of this test, so the
  // default switch is put back right after; the client keeps the transport it has made.
  ProtoRpcTlsSwitch::Install(hooks);
  MakeClient(port);
  ProtoRpcTlsSwitch::Install(ProtoRpcTlsSwitch());
  EXPECT_EQ(1u, client_transport_->num_tls_transports());
  EXPECT_TRUE(client_transport_->IsTransportSecure("velantra.test.Svc", "Echo"));
  Result r;
  Send("over tls", &r);
  ASSERT_TRUE(Done(&r));
  // The SunRPC server would echo the same body, so only this counter proves that the request took
  // the TLS road.
  EXPECT_EQ(1, tls_sent.load());
  EXPECT_EQ("over tls", r.body);
  ASSERT_EQ(0, system(("rm -rf " + std::string(tmpl)).c_str()));
}

}  // namespace
}  // namespace velantra::net
