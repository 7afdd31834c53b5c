/*
 * Drives HttpConnection through real sockets and checks what its read and write sides report. The
 * fixture puts the connection on one end of a connected pair. Feed writes raw bytes to the other
 * end, waits for them and makes one read call, which returns the exchanges completed by it.
 * Unfinished input stays in the connection between Feed calls, so a test can split a message at a
 * chosen byte and see the parse resume. Refusals show up in the terminate reason and error status
 * rather than in the returned list. The tests of the write side queue a response and repeat the
 * write call until nothing is being written.
 */
#include "open_util/net/http_connection.h"

#include <sys/socket.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/http_test_util.h"
#include "open_util/net/transport_endpoint.h"

DECLARE_int32(http_connection_max_header_block_bytes);
DECLARE_int64(http_connection_max_body_bytes);

namespace velantra::net {
namespace {

using Reason = HttpConnection::TerminateReason;

// One end is a plain blocking socket the test writes to; the other end is
// the connection under test.
class HttpConnectionTest : public ::testing::Test {
 protected:
  // `is_server` picks the parser under test: requests when true, responses when false. One
  // endpoint object serves as both ends of the handle, since the tests only compare the handle by
  // identity.
  void Open(bool is_server) {
    auto [peer, fd] = testing::TcpPair();
    peer_ = peer;
    auto ep = std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 1);
    conn_ = std::make_unique<HttpConnection>(
        fd, std::make_shared<TcpConnectionHandle>(0, ep, ep), is_server);
  }
  // A test that closes the peer itself sets `peer_` to -1, which keeps this from closing the same
  // descriptor number again. The tests with several connections also call it by hand between them.
  void TearDown() override {
    conn_.reset();
    if (peer_ >= 0) close(peer_);
  }
  // Sends bytes and reads them on the connection.
  std::vector<HttpRpc::Ptr> Feed(const std::string& bytes) {
    testing::WriteAll(peer_, bytes);
    // The connection's socket is non-blocking, so a read made before the bytes arrive would find
    // nothing and the test would see an empty list for the wrong reason.
    EXPECT_TRUE(testing::WaitReadable(conn_->fd()));
    return conn_->read_state()->HandleEpollIn();
  }

  int peer_ = -1;
  std::unique_ptr<HttpConnection> conn_;
};

TEST_F(HttpConnectionTest, PipelinedRequestsInOneRead) {
  Open(true);
  // Two whole messages and the start of a third. The declared length of 3 ends the second body at
  // "xyz", so "GET /c" must stay buffered as the next request's start.
  auto rpcs = Feed("GET /a HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\nPOST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyzGET /c");
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0]->id(), 0);
  EXPECT_EQ(rpcs[0]->request()->uri(), "/a");
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf(), nullptr);  // no length: no body
  EXPECT_EQ(rpcs[1]->id(), 1);
  EXPECT_EQ(rpcs[1]->type(), HttpRpc::kPost);
  EXPECT_EQ(rpcs[1]->request()->body_zcbuf()->ToString(), "xyz");
  EXPECT_EQ(rpcs[1]->conn_handle(), conn_->conn_handle());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
  // Completes the request line begun in the previous read. Id 2 shows that numbering runs on over
  // the connection instead of starting again with each read.
  auto rest = Feed(" HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]->id(), 2);
}

TEST_F(HttpConnectionTest, PiecewiseHeaderAndBody) {
  Open(true);
  // The cuts fall inside the request line, then inside a field name, then after 4 of the 10 body
  // bytes; no exchange may be handed out before the last body byte is in.
  EXPECT_TRUE(Feed("POST /p HT").empty());
  EXPECT_TRUE(Feed("TP/1.1\r\nHost: h\r\nContent-Len").empty());
  EXPECT_TRUE(Feed("gth: 10\r\n\r\n1234").empty());
  auto rpcs = Feed("567890\r\n\r\nGET");
  ASSERT_EQ(rpcs.size(), 1u);
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf()->ToString(), "1234567890");
  EXPECT_EQ(conn_->read_state()->buffered_bytes(), 3);  // "GET" after the CR LF skipped
}

TEST_F(HttpConnectionTest, ChunkedRequestBody) {
  Open(true);
  // The first chunk announces 4 bytes but only "Wi" arrives, so the count still owed has to
  // survive until "ki" comes in the next read. The second chunk's size is 5: what follows the
  // semicolon is an extension and not part of the number.
  EXPECT_TRUE(Feed("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi").empty());
  EXPECT_TRUE(Feed("ki\r\n5;ext=1\r\npedia\r\n").empty());
  // The trailer field has to be consumed up to its empty line, or the request behind it would not
  // start at "GET".
  auto rpcs = Feed("0\r\nTrailer: x\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf()->ToString(), "Wikipedia");
  EXPECT_EQ(rpcs[1]->request()->uri(), "/");
}

TEST_F(HttpConnectionTest, ChunkedTrailerInPiecesAndBounded) {
  // The flag is global to the process, so its old value is put back at the end for the tests that
  // follow.
  const int32_t saved = FLAGS_http_connection_max_header_block_bytes;
  FLAGS_http_connection_max_header_block_bytes = 1024;
  Open(true);
  // Line ends split between reads are found where the search resumes.
  EXPECT_TRUE(Feed("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n").empty());
  // The cuts fall inside a field, between the CR and LF ending its line, and between the CR and LF
  // of the final empty line. The message is complete only with that last LF, which arrives
  // together with the next request.
  EXPECT_TRUE(Feed("T: ").empty());
  EXPECT_TRUE(Feed("x\r").empty());
  EXPECT_TRUE(Feed("\nU: y\r\n\r").empty());
  auto rpcs = Feed("\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf()->ToString(), "a");
  EXPECT_EQ(rpcs[1]->request()->uri(), "/");
  // Trailer bytes arriving without a line end count against the header limit.
  EXPECT_TRUE(Feed("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: ").empty());
  // "T: " and three pieces make 903 trailer bytes, still under the limit of 1024. The fourth piece
  // brings them to 1203, which is refused although no line end has been seen.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Feed(std::string(300, 'z')).empty());
    EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
  }
  EXPECT_TRUE(Feed(std::string(300, 'z')).empty());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kProtocolError);
  EXPECT_EQ(conn_->read_state()->error_status(), 431);
  FLAGS_http_connection_max_header_block_bytes = saved;
}

TEST_F(HttpConnectionTest, HeadRequestWithLengthHasItsBodyRead) {
  Open(true);
  // The four bytes are the HEAD's body, not the start of a second request.
  auto rpcs = Feed("HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  // Were the body left in the buffer, the next request line would read "GET GET /x HTTP/1.1"
  // instead of one for /x.
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf()->ToString(), "GET ");
  EXPECT_EQ(rpcs[1]->request()->uri(), "/x");
  EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
}

TEST_F(HttpConnectionTest, MalformedRequestsEndTheConnection) {
  struct Case {
    const char* input;
    Reason::Type reason;
    int32_t status;
  };
  // Reason and status are checked separately because neither follows from the other: 501 goes with
  // an unsupported operation for the lower-case method, but with a protocol error for the gzip
  // coding. The 20-digit chunk size is valid hexadecimal and merely too large, hence 413 and not
  // 400. The row ending in "abXY" breaks the rule that CR LF follows a chunk's data. The last row
  // is refused on its declared length alone, before a body byte arrives.
  const Case cases[] = {
      {"GET  /a HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kProtocolError, 400},
      {"get / HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kUnsupportedOperation, 501},
      {"GET /\r\n\r\n", Reason::kProtocolError, 400},
      // Control bytes in the target (a forged log line, for one).
      {"GET /a\nE1221\tforged HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kProtocolError, 400},
      {"GET /a\x01\x7f HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kProtocolError, 400},
      // The target is ASCII: raw bytes above 0x7f are not percent-encoded ones.
      {"GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kProtocolError, 400},
      {"GET /\x80 HTTP/1.1\r\nHost: h\r\n\r\n", Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n", Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", Reason::kProtocolError, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       Reason::kProtocolError, 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       Reason::kProtocolError, 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Reason::kProtocolError,
       400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", Reason::kProtocolError,
       400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n",
       Reason::kProtocolError, 413},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY", Reason::kProtocolError,
       400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", Reason::kProtocolError, 413},
  };
  // The terminate reason and error status are kept in the connection, so each row needs a fresh
  // one to show the effect of its own input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Open(true);
    EXPECT_TRUE(Feed(c.input).empty());
    EXPECT_EQ(conn_->terminate_reason(), c.reason);
    EXPECT_EQ(conn_->read_state()->error_status(), c.status);
    TearDown();
  }
}

TEST_F(HttpConnectionTest, SameDuplicateLengthIsAccepted) {
  Open(true);
  // Repeated lengths are tolerated when they agree, and field names match whatever their case. Two
  // different lengths are refused, as the table of malformed requests shows.
  auto rpcs = Feed("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nz");
  ASSERT_EQ(rpcs.size(), 1u);
  EXPECT_EQ(rpcs[0]->request()->body_zcbuf()->ToString(), "z");
}

TEST_F(HttpConnectionTest, HeaderBlockIsBounded) {
  const int32_t saved = FLAGS_http_connection_max_header_block_bytes;
  FLAGS_http_connection_max_header_block_bytes = 1024;
  Open(true);
  // The first piece is 28 + 600 = 628 bytes, under the limit of 1024; the second brings the head
  // to 1228. No empty line is ever sent, so the limit has to hold for a head that is still
  // incomplete.
  std::string big = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(600, 'a');
  EXPECT_TRUE(Feed(big).empty());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
  EXPECT_TRUE(Feed(std::string(600, 'b')).empty());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kProtocolError);
  EXPECT_EQ(conn_->read_state()->error_status(), 431);
  FLAGS_http_connection_max_header_block_bytes = saved;
}

TEST_F(HttpConnectionTest, PeerCloseAndWriteToClosedPeer) {
  Open(true);
  // Closes only the sending half: the connection's descriptor turns readable and the read finds
  // the end of the stream with no message begun.
  shutdown(peer_, SHUT_WR);
  EXPECT_TRUE(testing::WaitReadable(conn_->fd()));
  EXPECT_TRUE(conn_->read_state()->HandleEpollIn().empty());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kTerminatedByPeer);

  Open(true);
  close(peer_);
  peer_ = -1;
  auto rpc = HttpRpc::CreatePtr(true, 0);
  rpc->response()->SetBodyZCBuf(ZeroCopyBuffer::FromString(std::string(1 << 20, 'x')));
  conn_->write_state()->Queue(rpc);
  // The first writes to a closed peer can succeed, because the error appears only once the peer's
  // reset has come back. The loop therefore retries with a 1 ms pause, at most 100 times, until
  // the failure stops the writing.
  for (int i = 0; i < 100 && conn_->write_state()->writing(); ++i) {
    conn_->write_state()->HandleEpollOut();
    usleep(1000);
  }
  EXPECT_FALSE(conn_->write_state()->writing());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kTerminatedByPeer);
}

TEST_F(HttpConnectionTest, PartialWritesContinue) {
  Open(true);
  auto rpc = HttpRpc::CreatePtr(true, 0);
  // 8 MiB is meant to exceed what the socket buffers take at once, so that the first write call
  // leaves bytes pending.
  const std::string body(8 << 20, 'q');
  rpc->response()->SetBodyZCBuf(ZeroCopyBuffer::FromString(body));
  conn_->write_state()->Queue(rpc);
  conn_->write_state()->HandleEpollOut();
  EXPECT_TRUE(conn_->write_state()->writing());  // the socket takes less
  EXPECT_GT(conn_->write_state()->pending_bytes(), 0);
  std::string received;
  // Both ends run in one thread: reading at the peer is what frees room for the next write call,
  // and without it the loop would not end.
  while (conn_->write_state()->writing()) {
    received += testing::ReadSome(peer_, 1);
    conn_->write_state()->HandleEpollOut();
  }
  received += testing::ReadSome(peer_, body.size() + 40 - received.size());
  EXPECT_EQ(conn_->write_state()->num_messages_written(), 1);
  EXPECT_EQ(received.substr(received.size() - 4), "qqqq");
  // The head is 17 + 25 + 2 = 44 bytes, for 8388652 in all. An exact total shows that resumed
  // writes neither skip nor repeat bytes.
  EXPECT_EQ(received.size(), body.size() + std::string("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n").size());
}

TEST_F(HttpConnectionTest, ClientPairsResponsesInOrder) {
  Open(false);
  auto head = HttpRpc::CreatePtr(false, 0);
  // The type must be known before the response is parsed: a response to HEAD carries no body
  // despite its Content-Length of 100, and the reader would otherwise swallow the next responses
  // as that body.
  head->set_type(HttpRpc::kHead);
  auto get = HttpRpc::CreatePtr(false, 1);
  auto until_close = HttpRpc::CreatePtr(false, 2);
  // HTTP/1.1 responses name no request, so the order of this queue alone decides which exchange
  // each one fills.
  for (const auto& r : {head, get, until_close}) conn_->read_state()->QueuePendingRequest(r);
  auto rpcs = Feed(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
      "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"
      "HTTP/1.0 200 OK\r\n\r\nstream");
  // The third response has neither a length nor chunked framing, so its body runs to the close and
  // it cannot be handed out yet.
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0], head);
  EXPECT_EQ(head->response()->body_zcbuf(), nullptr);
  EXPECT_EQ(rpcs[1], get);
  EXPECT_EQ(get->response()->status_code(), 404);
  EXPECT_EQ(get->response()->body_zcbuf()->ToString(), "no");
  testing::WriteAll(peer_, "ing");
  close(peer_);
  peer_ = -1;
  std::vector<HttpRpc::Ptr> last;
  // The last bytes and the close may be seen by one read or by separate ones, so it reads until
  // the exchange comes out or the connection ends.
  while (last.empty() && conn_->terminate_reason() == Reason::kLive) {
    ASSERT_TRUE(testing::WaitReadable(conn_->fd()));
    last = conn_->read_state()->HandleEpollIn();
  }
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(until_close->response()->body_zcbuf()->ToString(), "streaming");
  // The same close both completes the body and ends the connection, so an owner has to handle the
  // returned exchanges even when the reason is no longer live.
  EXPECT_EQ(conn_->terminate_reason(), Reason::kTerminatedByPeer);
}

TEST_F(HttpConnectionTest, ClientRejectsBadStatusLinesAndUnaskedResponses) {
  // An unknown protocol or version counts as an unsupported operation, while a fault after a
  // supported version is a protocol error. "020" and "+20" have three characters and a lenient
  // number parser would read both as 20, so the digits themselves have to be checked.
  const std::pair<const char*, Reason::Type> cases[] = {
      {"HTTP/1.1 200\r\n\r\n", Reason::kProtocolError},
      {"HTTP/2 200 OK\r\n\r\n", Reason::kUnsupportedOperation},
      {"HTTX/1.1 200 OK\r\n\r\n", Reason::kUnsupportedOperation},
      {"HTTP/1.1 2x0 OK\r\n\r\n", Reason::kProtocolError},
      // status-code is three digits.
      {"HTTP/1.1 2000 OK\r\n\r\n", Reason::kProtocolError},
      {"HTTP/1.1 99 OK\r\n\r\n", Reason::kProtocolError},
      {"HTTP/1.1 020 OK\r\n\r\n", Reason::kProtocolError},
      {"HTTP/1.1 +20 OK\r\n\r\n", Reason::kProtocolError},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(input);
    Open(false);
    // With a request waiting, the refusal can only come from the status line.
    conn_->read_state()->QueuePendingRequest(HttpRpc::CreatePtr(false, 0));
    EXPECT_TRUE(Feed(input).empty());
    EXPECT_EQ(conn_->terminate_reason(), reason);
    TearDown();
  }
  // No request is queued here: a well-formed response is refused because nothing is owed.
  Open(false);
  EXPECT_TRUE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").empty());
  EXPECT_EQ(conn_->terminate_reason(), Reason::kProtocolError);
}

// A request written again after its connection died mid-response is parsed
// afresh: nothing of the lost response's header block carries over.
TEST_F(HttpConnectionTest, ClientRetryStartsFromAnEmptyResponse) {
  Open(false);
  auto get = HttpRpc::CreatePtr(false, 0);
  conn_->read_state()->QueuePendingRequest(get);
  // Stops after 2 of the 5 bytes the chunk announced, leaving the exchange with header fields and
  // a body begun.
  EXPECT_TRUE(Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Old: 1\r\n\r\n5\r\nab")
                  .empty());
  TearDown();
  Open(false);
  // The same exchange object is queued on a new connection. A Transfer-Encoding left from the
  // first try could make "hi" be taken for a chunk size.
  conn_->read_state()->QueuePendingRequest(get);
  auto rpcs = Feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_EQ(rpcs.size(), 1u);
  EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
  EXPECT_EQ(get->response()->body_zcbuf()->ToString(), "hi");
  EXPECT_FALSE(get->response()->GetHeaderField("X-Old", nullptr));
}

// A body that runs to the close is complete only on an orderly close: a reset
// cuts it short.
TEST_F(HttpConnectionTest, ClientBodyUntilCloseIsNotCompleteOnReset) {
  Open(false);
  conn_->read_state()->QueuePendingRequest(HttpRpc::CreatePtr(false, 0));
  EXPECT_TRUE(Feed("HTTP/1.0 200 OK\r\n\r\npart").empty());
  // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
  // end.
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(peer_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
  close(peer_);
  peer_ = -1;
  // Ends on whatever reason the reset produces; what matters is that no read hands out the
  // truncated exchange.
  while (conn_->terminate_reason() == Reason::kLive) {
    ASSERT_TRUE(testing::WaitReadable(conn_->fd()));
    EXPECT_TRUE(conn_->read_state()->HandleEpollIn().empty());
  }
}

// Heads longer than the first piece a search copies, and terminators
// across its edges, among small pipelined requests in one read.
TEST_F(HttpConnectionTest, HeadsAcrossTheSearchPiecesInOneRead) {
  Open(true);
  std::string bytes;
  std::vector<std::string> uris;
  // Each head has 29 bytes before its filler, so 4063 puts the terminator at offsets 4092 to 4095,
  // the last four of a 4096-byte piece, CopyForScan's default first size. 10000 needs larger
  // pieces, and the closing 0 checks that a short head after a long one is still found.
  for (const size_t filler : {0, 4060, 4061, 4062, 4063, 10000, 0}) {
    uris.push_back("/" + std::to_string(uris.size()));
    bytes += "GET " + uris.back() + " HTTP/1.1\r\nHost: h\r\nX: " + std::string(filler, 'a') +
             "\r\n\r\n";
  }
  bytes += "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: " +
           std::string(5000, 't') + "\r\n\r\n";
  uris.push_back("/c");
  const auto rpcs = Feed(bytes);
  ASSERT_EQ(rpcs.size(), uris.size());
  for (size_t i = 0; i < uris.size(); ++i) EXPECT_EQ(rpcs[i]->request()->uri(), uris[i]);
  EXPECT_EQ(rpcs.back()->request()->body_zcbuf()->ToString(), "a");
  EXPECT_EQ(conn_->terminate_reason(), Reason::kLive);
}

// A search copies pieces that double until it ends: a terminator near the
// start costs one small copy, not the whole bound.
TEST(CopyForScan, CopiesDoublingPiecesUntilTheSearchEnds) {
  struct Case {
    // `terminator_at` is a position in the whole text, not relative to `offset`; `copied` is the
    // size of the last window only, not the sum of all copies.
    int64_t size, offset, bound, terminator_at;  // terminator_at < 0: none
    size_t copied;
  };
  // A terminator at 4092 ends on the last byte of the first 4096, while one at 4093 is cut after
  // three bytes and needs 8192. One at 9000 takes 4096, 8192, then 16384. With none, doubling
  // reaches 65536 and the last piece is capped at the bound of 65540, or at the bytes left after
  // the offset: 10000 from 90000. An offset at the end gives one empty window.
  const Case cases[] = {
      {100000, 0, 65540, 10, 4096},        {100000, 0, 65540, 9000, 16384},
      {100000, 0, 65540, 4093, 8192},      {100000, 0, 65540, 4092, 4096},
      {100000, 0, 65540, -1, 65540},       {3000, 0, 65540, -1, 3000},
      {100000, 50000, 65540, 50010, 4096}, {100000, 90000, 65540, -1, 10000},
      {100000, 0, 5000, -1, 5000},         {10, 10, 65540, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " offset " << c.offset
                                    << " terminator " << c.terminator_at);
    std::string text(c.size, 'x');
    // Replaces four characters by four, so the text keeps its size.
    if (c.terminator_at >= 0) text.replace(c.terminator_at, 4, "\r\n\r\n");
    const auto buf = ZeroCopyBuffer::FromString(text);
    size_t found = std::string::npos;
    const std::string window = CopyForScan(*buf, c.offset, c.bound, [&](std::string_view w) {
      // Every window starts again at the offset, so a terminator cut by the previous piece's end
      // is whole in the next one and the position from the last call is the one that counts.
      found = w.find("\r\n\r\n");
      return found != std::string::npos;
    });
    EXPECT_EQ(window.size(), c.copied);
    EXPECT_EQ(window, text.substr(c.offset, c.copied));
    // The search position is relative to the window: a hit at 10 with offset 50000 stands for
    // 50010 in the text.
    EXPECT_EQ(found == std::string::npos ? -1 : c.offset + static_cast<int64_t>(found),
              c.terminator_at);
  }
}

TEST(HttpConnectionReason, Texts) {
  EXPECT_EQ(Reason::ToString(Reason::kLive), "Is live");
  EXPECT_EQ(Reason::ToString(Reason::kSystemCallError), "System call error");
}

}  // namespace
}  // namespace velantra::net
