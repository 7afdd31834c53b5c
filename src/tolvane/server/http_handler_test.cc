/*
 * Tests the HTTP handler over real loopback sockets, then the controller-backed host inside a
 * Controller built from scripted parts. In the fixture, one thread accepts connections and passes
 * them to the HttpServer, the handler answers from a FakeHost, and Fetch plays the client and
 * splits the reply for the checks. Database records are written through the serial runner and must
 * be durable before a request reads them. The two controller tests use no client sockets: they
 * call the handler or the host on the controller's runner. Both parts depend on teardown order,
 * since handlers, hosts and scripted clients hold raw pointers to each other.
 */
#include "tolvane/server/http_handler.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/string_util.h"
#include "open_util/net/http_server.h"
#include "open_util/net/http_test_util.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/controller_testing.h"
#include "tolvane/server/db/db_testing.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/http_handler_testing.h"

namespace velantra::tolvane::server {
namespace {

using net::HttpRpc;
using RR = SessionRecord::RegisteredRequest;

using FakeHost = testing::FakeHttpHandlerHost;

// What Fetch read back: head is the status line and headers without the closing blank line, body
// is whatever followed it. Status stays 0 when no complete head arrived.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

class HttpHandlerTest : public ::testing::Test {
 protected:
  // Builds from the inside out: the handler takes raw pointers to the host and the server, so both
  // exist first, and the listener is open before the thread that polls it starts.
  void SetUp() override {
    host_ = std::make_unique<FakeHost>(runner_.runner());
    auto wal = std::make_shared<storage::WriteAheadLog>(
        std::make_shared<storage::ScriptedRecordStore>(), storage::WriteAheadLog::Params());
    // The fixture creates, updates and drops the Db inside runner closures, so the test thread
    // does not touch it directly.
    runner_.Run([&] { host_->db_ = std::make_shared<Db>(nullptr, runner_.runner(), wal, nullptr); });
    runner_.Drain();
    http_ed_ = std::make_shared<thread::EventDriver>(2, "http_handler_test");
    server_ = std::make_unique<net::HttpServer>(http_ed_, 0, 1, net::HttpServer::Params());
    handler_ = std::make_unique<HttpHandler>(host_.get(), server_.get());
    listener_ = net::testing::ListenLoopback(&port_);
    acceptor_ = std::thread([this] {
      // The 20 ms poll timeout lets the loop look at stop_ again even when no client connects.
      // With a plain blocking accept, the join in TearDown could wait forever.
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        // The flags are set in the accept call itself, so the server gets a descriptor that is
        // already non-blocking. A failed accept gives a negative fd, which is skipped, and the
        // loop goes on.
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) server_->AddConnection(fd);
      }
    });
  }
  // The order matters. Callbacks are muted and waited for while the host is whole; stop_ is set
  // before the join, which would otherwise not return; the listener is closed only once the thread
  // that polls it has ended. The server goes before its event driver is shut down and before the
  // handler that serves it.
  void TearDown() override {
    host_->muter.MuteCallbacks();
    host_->muter.WaitForCompletion(__FILE__, __LINE__);
    stop_ = true;
    acceptor_.join();
    close(listener_);
    runner_.Drain();
    server_.reset();
    http_ed_->Shutdown();
    runner_.Run([this] { host_->db_.reset(); });
    handler_.reset();
  }

  // Writes the records in one update and blocks until the durable callback fires, so a Fetch made
  // afterwards finds them. The closures capture locals by reference, which works because the wait
  // keeps this frame alive until the callback. If a key is given twice, the later value wins.
  void Put(const std::vector<std::pair<std::string, DbValue>>& puts) {
    Db::UpdateMap updated;
    for (const auto& [k, v] : puts) updated[k] = std::make_shared<const DbValue>(v);
    std::promise<void> durable;
    runner_.Run([&] { host_->db_->Update(updated, {}, [&] { durable.set_value(); }); });
    durable.get_future().wait();
  }

  // One request on a fresh connection; status 0 when no reply came within
  // `wait_ms`.
  Reply Fetch(const std::string& method, const std::string& target,
              const std::string& body = "", const std::string& headers = "",
              int wait_ms = 5000) {
    const int fd = net::testing::ConnectLoopback(port_);
    // The headers argument goes in just before the blank line that ends the head, so a non-empty
    // value must bring its own trailing \r\n. Content-Length is sent for GET too, as 0 when there
    // is no body.
    net::testing::WriteAll(
        fd, StringPrintf("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %zu\r\n%s\r\n",
                         method.c_str(), target.c_str(), port_, body.size(), headers.c_str()) +
                body);
    std::string in;
    Reply reply;
    char buf[4096];
    // npos means the total length is not known yet, so the loop reads on until the head is
    // complete. wait_ms limits each single wait for data, not the whole exchange.
    size_t want = std::string::npos;
    while (in.size() < want && net::testing::WaitReadable(fd, wait_ms)) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      // A close or an error by the peer ends the reading, and what has arrived so far is still
      // parsed below.
      if (n <= 0) break;
      in.append(buf, n);
      const size_t end = in.find("\r\n\r\n");
      // Either the blank line is still to come, or the head was parsed on an earlier pass and only
      // body bytes are being gathered.
      if (end == std::string::npos || want != std::string::npos) continue;
      reply.head = in.substr(0, end);
      const std::string lower = ToLower(reply.head);
      const size_t cl = lower.find("content-length: ");
      // The total is head, blank line and body. For "HTTP/1.1 200 OK", "Content-Length: 2" and
      // "ok", end is 15 + 2 + 17 = 34, so want is 34 + 4 + 2 = 40. The 16 skips "content-length:
      // ", and stoul stops at the first non-digit. Without that header, want is already reached
      // and the body is what came along with the head.
      want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 16)));
    }
    close(fd);
    // Covers a timeout as well as a connection closed early; the tests read the status 0 as "no
    // reply".
    if (reply.head.empty()) return reply;
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    reply.status = std::stoi(reply.head.substr(9, 3));
    reply.body = in.substr(reply.head.size() + 4);
    return reply;
  }

  // Session 5 of client "<b>\"x\"&" holds lock "L<1>".
  void PutLockHeldBySession() {
    // The two records must agree: the session's resource names the lock and request 1, and the
    // lock's requester names session 5 and request 1. The names hold markup characters so that the
    // page tests can tell escaped output from raw.
    DbValue session;
    auto* s = session.mutable_session_record();
    s->set_session_id(5);
    // The field is in milliseconds, hence the division of microseconds by 1000. The session
    // expires a minute from now by the real clock, not by the fake host's fixed one.
    s->set_expiration_time_msec(WallTime::NowUsecs() / 1000 + 60000);
    s->set_highest_notification_id(0);
    s->set_client_name("<b>\"x\"&");
    s->set_client_ip_address("127.0.0.5");
    auto* r = s->add_resources();
    r->set_type(RR::kLockRequest);
    r->set_entity_name("L<1>");
    r->set_request_id(1);
    DbValue lock;
    auto* l = lock.mutable_lock_record();
    l->set_lock_name("L<1>");
    l->set_sequencer(1);
    auto* q = l->add_requesters();
    q->set_session_id(5);
    q->set_request_id(1);
    q->set_constituent_id(1);
    q->set_is_exclusive(true);
    q->set_is_force(false);
    // Makes this requester a holder rather than a waiter, so the lock query reports it.
    q->set_is_held(true);
    Put({{DbUtils::GetDbKeyForSessionRecord(5), session},
         {DbUtils::GetDbKeyForLockRecord("L<1>"), lock}});
  }

  // Declared first and so destroyed last, after the host that shares its runner.
  testing::SerialRunner runner_;
  std::unique_ptr<FakeHost> host_;
  std::shared_ptr<thread::EventDriver> http_ed_;
  std::unique_ptr<net::HttpServer> server_;
  // Holds raw pointers to host_ and server_. TearDown resets it explicitly while the host still
  // exists.
  std::unique_ptr<HttpHandler> handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Atomic because the test thread sets it while the acceptor thread reads it.
  std::atomic<bool> stop_{false};
  // Must be joined before the fixture is destroyed, since destroying a joinable std::thread
  // terminates the process.
  std::thread acceptor_;
};

// Checks that the reply body is the serialized lookup result, for GET and for POST.
TEST_F(HttpHandlerTest, LookupMasterAnswersTheLookupOrAnEmptyInfo) {
  const Reply found = Fetch("GET", "/lookup_master");
  ASSERT_EQ(found.status, 200) << found.head;
  stub::TolvaneMasterInfo info;
  ASSERT_TRUE(info.ParseFromString(found.body));
  EXPECT_EQ(info.ip_address(), "10.0.0.9");
  EXPECT_EQ(info.port(), 22222);

  // The node's own mastership is not consulted; a failed lookup is 200
  // with an empty body.
  host_->is_master = true;
  // With an error set, the fake host passes a null result. As is_master is true at the same time,
  // a handler that answered from its own state would send a non-empty body here.
  host_->master_error = ErrorProto::kTimeout;
  const Reply failed = Fetch("POST", "/lookup_master");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "");
  // One lookup per request: the second was neither served from the first answer nor skipped
  // because the node is master.
  EXPECT_EQ(host_->lookups.load(), 2);
}

// The names asked for include a duplicate, an unknown one and an empty one, to show that the reply
// has one entry per name, in the order asked.
TEST_F(HttpHandlerTest, LockHoldersComeFromTheMastersDatabase) {
  PutLockHeldBySession();
  stub::TolvaneLockInfoReq req;
  for (const char* name : {"L<1>", "missing", "L<1>", ""}) req.add_lock_names(name);

  // The records are already in the database, so the 400 comes from the missing mastership and not
  // from missing data.
  const Reply not_master = Fetch("POST", "/master/locks", req.SerializeAsString());
  EXPECT_EQ(not_master.status, 400);
  EXPECT_EQ(not_master.body, "Current Node is not Tolvane master");

  host_->is_master = true;
  const Reply reply = Fetch("POST", "/master/locks", req.SerializeAsString());
  ASSERT_EQ(reply.status, 200);
  stub::TolvaneLockInfoResp resp;
  ASSERT_TRUE(resp.ParseFromString(reply.body));
  ASSERT_EQ(resp.lock_info_vec_size(), 4);
  // Both entries for the repeated name are filled in. The lock record holds only ids, so the
  // client name and address have to come from session 5. They are sent raw, since this reply is a
  // protobuf and not HTML.
  for (int i : {0, 2}) {
    const auto& info = resp.lock_info_vec(i);
    EXPECT_EQ(info.lock_name(), "L<1>");
    ASSERT_EQ(info.lock_holders_size(), 1);
    EXPECT_EQ(info.lock_holders(0).client_name(), "<b>\"x\"&");
    EXPECT_EQ(info.lock_holders(0).client_ip_address(), "127.0.0.5");
  }
  EXPECT_EQ(resp.lock_info_vec(1).lock_name(), "missing");
  EXPECT_EQ(resp.lock_info_vec(1).lock_holders_size(), 0);
  EXPECT_EQ(resp.lock_info_vec(3).lock_holders_size(), 0);

  // No names, and a body that is no message: empty replies.
  for (const std::string& body : {std::string(), std::string("\xff\xff\xff", 3)}) {
    // The three 0xff bytes each announce another byte, so the field tag never ends and parsing
    // fails. The explicit length 3 builds the string from exactly those bytes.
    const Reply empty = Fetch("POST", "/master/locks", body);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
  }
}

TEST_F(HttpHandlerTest, CloseSessionFromThisNode) {
  // The empty name is a real key here. That separates "program_name=", which finds session 3, from
  // a request without the parameter, which gets 400.
  host_->programs = {{"prog", 12}, {"", 3}};
  // The target is percent-encoded while the expected body holds the decoded name: a%3Cb%22%26 is
  // echoed as a<b"&. The cases run in order against one host, so the closes add up across them.
  struct Case {
    const char* method;
    std::string target;
    std::string headers;
    int status;
    std::string body;
  } cases[] = {
      // A browser page can make a GET or a form POST to loopback.
      {"GET", "/close_session?program_name=prog", "", 405, "Closing a session needs a POST request."},
      {"POST", "/close_session?program_name=prog", "Origin: http://evil.example\r\n", 403,
       "Sessions are not closed for a web page."},
      {"POST", "/close_session?program_name=prog", "Sec-Fetch-Site: cross-site\r\n", 403,
       "Sessions are not closed for a web page."},
      {"POST", "/close_session", "", 400, "Url parameter program_name not provided."},
      {"POST", "/close_session?program_name=a%3Cb%22%26", "", 404,
       "Cannot find tolvane client session for a<b\"&. Might have been already closed."},
      {"POST", "/close_session?program_name=prog", "", 200, "ok"},
      // An entry is never removed: closing again answers ok again.
      {"POST", "/close_session?program_name=prog", "", 200, "ok"},
      {"POST", "/close_session?program_name=", "", 200, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
    const Reply reply = Fetch(c.method, c.target, "", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Echoed names must not become markup in a browser.
    EXPECT_NE(reply.head.find("Content-Type: text/plain"), std::string::npos) << reply.head;
    EXPECT_NE(reply.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
  }
  // Only the three 200 answers closed something: prog twice, then the empty name. The refused
  // requests left no trace, although some of them named a registered program.
  EXPECT_EQ(host_->Closed(), (std::vector<int64_t>{12, 12, 3}));

  // The program is still found, but the host's CloseSession now returns false, which becomes 503.
  // The list keeps its three entries.
  host_->has_client = false;
  EXPECT_EQ(Fetch("POST", "/close_session?program_name=prog").status, 503);
  EXPECT_EQ(host_->Closed().size(), 3u);
}

// Connections made by Fetch come from loopback, so this case builds the request by hand and
// attaches a connection whose two endpoints are not loopback. The program is registered, so the
// refusal is due to the peer and not to an unknown name.
TEST_F(HttpHandlerTest, CloseSessionRefusesPeersOnOtherNodes) {
  host_->programs = {{"prog", 12}};
  auto rpc = HttpRpc::CreatePtr(true, 1);
  rpc->set_type(HttpRpc::kPost);
  rpc->request()->set_uri("/close_session?program_name=prog");
  // Endpoint objects only: nothing is sent to these addresses.
  rpc->set_conn_handle(std::make_shared<net::TcpConnectionHandle>(
      1, std::make_shared<net::TcpEndpoint>(net::Ip6Address("192.0.2.1"), 22222),
      std::make_shared<net::TcpEndpoint>(net::Ip6Address("192.0.2.7"), 40000)));
  // The send function stands in for the connection and hands the response to the test thread. A
  // second response would make set_value throw, so the test also relies on there being just one.
  std::promise<std::pair<int, std::string>> sent;
  rpc->response()->set_send_func([&sent](HttpRpc::Ptr r) {
    sent.set_value({r->response()->status_code(), r->response()->body_zcbuf()->ToString()});
  });
  runner_.Run([&] { handler_->CloseSessionHttpHandler(rpc); });
  const auto [status, body] = sent.get_future().get();
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body, "Sessions are closed only for peers on this node.");
  EXPECT_TRUE(host_->Closed().empty());
}

// The fake host is not master by default, so the page should show the node's own rows and where
// the master is, but no record tables.
TEST_F(HttpHandlerTest, StatusPageOfANodeThatIsNotTheMaster) {
  const Reply found = Fetch("GET", "/?sessions=1");
  ASSERT_EQ(found.status, 200);
  const std::string& page = found.body;
  EXPECT_NE(page.find("Tolvane Node Id: 7"), std::string::npos);
  EXPECT_NE(page.find(StringPrintf(">%d<", static_cast<int>(getpid()))), std::string::npos);
  // The fake clock stands 65,000,000 microseconds after the start time, which reads as 1 min 5 s.
  EXPECT_NE(page.find(">1 min 5 s<"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"http://127.0.0.1:22222/tracez\">127.0.0.1:22222/tracez</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"http://127.0.0.1:22222/flagz\">"), std::string::npos);
  EXPECT_NE(page.find(">No<"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"http://10.0.0.9:22222\">10.0.0.9:22222</a>"), std::string::npos);
  // Query parameters are the master's alone.
  EXPECT_EQ(page.find("Session Records"), std::string::npos);
  EXPECT_EQ(page.find("Tolvane Master"), std::string::npos);

  host_->master_error = ErrorProto::kTimeout;
  // master_detail is null, so nothing follows "Detail: " except the next tag. Text is escaped, so
  // a raw < at that point can only be markup.
  EXPECT_NE(Fetch("GET", "/").body.find("kTimeout, Detail: <"), std::string::npos);

  // What the lookup brings back is the network's text.
  host_->master_error = ErrorProto::kRetry;
  host_->master_detail = std::make_shared<std::string>("<script>\"&");
  const std::string error_page = Fetch("GET", "/").body;
  // Checked both ways: the raw text must be absent and the escaped text present, so a page that
  // merely dropped the detail would fail too.
  EXPECT_EQ(error_page.find("<script>\"&"), std::string::npos);
  EXPECT_NE(error_page.find("kRetry, Detail: &lt;script&gt;&quot;&amp;"), std::string::npos);
  // The error has to be cleared first, because the page shows the master's address only after a
  // successful lookup.
  host_->master_error = ErrorProto::kNoError;
  host_->master_ip = "<i>\"&";
  const std::string odd_master = Fetch("GET", "/").body;
  EXPECT_EQ(odd_master.find("<i>"), std::string::npos);
  // The address does not parse, so it is shown as text with its port, after escaping, and not as a
  // formatted endpoint.
  EXPECT_NE(odd_master.find("&lt;i&gt;&quot;&amp;:22222"), std::string::npos);

  // No address of its own: the links name the IPv6 loopback.
  host_->ip = "";
  EXPECT_NE(Fetch("GET", "/").body.find("http://[::1]:22222/tracez"), std::string::npos);
}

// One session and one lock are stored and no opclock record, which gives the counts 1, 1 and 0 in
// the links below.
TEST_F(HttpHandlerTest, StatusPageOfTheMaster) {
  PutLockHeldBySession();
  host_->is_master = true;
  const std::string plain = Fetch("GET", "/").body;
  EXPECT_NE(plain.find("Tolvane Master"), std::string::npos);
  EXPECT_NE(plain.find(">42<"), std::string::npos);
  EXPECT_NE(plain.find("<a href=\"http://127.0.0.1:22222?sessions=1\">1</a>"), std::string::npos);
  EXPECT_NE(plain.find("<a href=\"http://127.0.0.1:22222?locks=1\">1</a>"), std::string::npos);
  EXPECT_NE(plain.find("<a href=\"http://127.0.0.1:22222?opclocks=1\">0</a>"), std::string::npos);
  // paxos_view is still unset, and the row is left out rather than shown empty.
  EXPECT_EQ(plain.find("Paxos View"), std::string::npos);
  // The colon matters: "Session Records" without it is a row label in the summary, with it the
  // heading of the full table, which was not asked for.
  EXPECT_EQ(plain.find("Session Records :"), std::string::npos);

  host_->paxos_view = "View: [1, 2]. Target view size: 3 <x>";
  // Tables follow their fixed order whatever the query's.
  const std::string page = Fetch("GET", "/?locks&sessions=1&lock_name=a%3Cb%22%26").body;
  EXPECT_NE(page.find("View: [1, 2]. Target view size: 3 &lt;x&gt;"), std::string::npos);
  const size_t sessions = page.find("Session Records : 1");
  const size_t locks = page.find("Lock Records : 1");
  const size_t one_lock = page.find("Lock a&lt;b&quot;&amp; not found!");
  ASSERT_NE(sessions, std::string::npos);
  ASSERT_NE(locks, std::string::npos);
  ASSERT_NE(one_lock, std::string::npos);
  EXPECT_LT(sessions, locks);
  EXPECT_LT(locks, one_lock);
  // Names from clients never reach the page as markup.
  EXPECT_EQ(page.find("<b>\"x\""), std::string::npos);
  EXPECT_EQ(page.find("L<1>"), std::string::npos);
  EXPECT_NE(page.find("L&lt;1&gt;"), std::string::npos);
}

// Each silent request costs its full wait, hence 300 ms instead of the default 5 seconds. TearDown
// mutes again, so a second MuteCallbacks call has to be harmless.
TEST_F(HttpHandlerTest, NoReplyOnceMuted) {
  host_->muter.MuteCallbacks();
  EXPECT_EQ(Fetch("GET", "/lookup_master", "", "", 300).status, 0);
  EXPECT_EQ(Fetch("POST", "/close_session?program_name=x", "", "", 300).status, 0);
  // Muting stops the request before the master lookup, not just before the reply.
  EXPECT_EQ(host_->lookups.load(), 0);
}

// The controller's factory slot builds the handler over the controller's
// own state; pieces the controller does not expose come as extras.
TEST(ControllerHttpHandlerHostTest, ServesTheControllersState) {
  // Puts all gflags values back when the test ends, so changes made during it do not reach other
  // tests.
  gflags::FlagSaver flag_saver;
  testing::ControllerRig rig;
  storage::TempDir dir;
  auto config = std::make_shared<configs::NodeConfigProto>();
  config->set_data_dirpath(dir.path());
  auto ed = std::make_shared<thread::EventDriver>(3, "http_handler_host_test");
  auto http_ed = std::make_shared<thread::EventDriver>(2, "http_handler_host_http");
  auto server = std::make_shared<net::HttpServer>(http_ed, 0, 1, net::HttpServer::Params());
  std::unique_ptr<ControllerHttpHandlerHost> host;
  std::shared_ptr<HttpHandler> handler;
  Controller::Components components = rig.Components();
  // The Controller constructor calls this factory, which is why host can be checked right after
  // construction. The test keeps its own references to reach both objects directly.
  components.http_handler = [&](Controller* c) -> Controller::Handle {
    ControllerHttpHandlerHost::Extras extras;
    extras.program_session_id = [](const std::string& name) -> std::optional<int64_t> {
      if (name == "prog") return 9;
      return std::nullopt;
    };
    extras.paxos_view_line = [] { return std::string("View: [7]."); };
    host = std::make_unique<ControllerHttpHandlerHost>(c, std::move(extras));
    handler = std::make_shared<HttpHandler>(host.get(), server.get());
    return handler;
  };
  auto controller =
      std::make_unique<Controller>(config, ed, 22223, nullptr, false, components);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->node_id(), 7);
  EXPECT_EQ(host->runner(), controller->encapsulated_component());
  EXPECT_EQ(host->callback_muter(), controller->callback_muter());
  EXPECT_EQ(host->db(), controller->db());
  // Differs from the 22223 given to the constructor, so the host does not simply report that
  // argument as the port for links.
  EXPECT_EQ(host->tolvane_port(), 22222);
  EXPECT_EQ(host->PaxosViewLine(), "View: [7].");
  EXPECT_EQ(host->ProgramSessionId("prog"), 9);
  EXPECT_EQ(host->ProgramSessionId("other"), std::nullopt);
  EXPECT_LE(host->start_time_usecs(), WallTime::NowUsecs());

  auto rpc = HttpRpc::CreatePtr(true, 1);
  rpc->request()->set_uri("/");
  std::promise<std::string> page;
  rpc->response()->set_send_func(
      [&page](HttpRpc::Ptr r) { page.set_value(r->response()->body_zcbuf()->ToString()); });
  // The handler runs on the controller's runner, as the host's state belongs there. Capturing
  // handler by reference works because the test waits for the page before it leaves this scope.
  controller->encapsulated_component()->Add([&handler, rpc] {
    handler->InvokeHttpHandlerAfterLocatingMaster(
        rpc, [&handler](const HttpRpc::Ptr& r, std::shared_ptr<const stub::GetMasterResult> m,
                        ErrorProto::Type e, std::shared_ptr<std::string> d) {
          handler->DefaultHandlerAfterMasterLocated(r, std::move(m), e, std::move(d));
        });
  });
  // Without a master lookup the page says so.
  const std::string text = page.get_future().get();
  EXPECT_NE(text.find("Tolvane Node Id: 7"), std::string::npos);
  EXPECT_NE(text.find("kRetry, Detail: This client cannot ask for the master."), std::string::npos)
      << text;

  // The controller goes first, while the server its handler points to and both event drivers still
  // exist. The server then goes before the driver it runs on.
  controller.reset();
  server.reset();
  http_ed->Shutdown();
  ed->Shutdown();
}

// What the embedded client knows of the master and what the local server
// answers when asked; set by the test, read on the controller's runner.
struct MasterScript {
  client::ClientInterface::KnownMaster known;
  ErrorProto::Type server_error = ErrorProto::kNoError;
  std::shared_ptr<stub::GetMasterResult> server_answer;
  // The previous incarnation id passed with each query, in call order. It stays empty when the
  // master the client already knew was enough.
  std::vector<int64_t> queries;
};

// Answers the two master questions from the script and leaves the rest to FakeSessionClient. The
// script is not owned and must outlive the client.
class MasterViewClient : public testing::FakeSessionClient {
 public:
  MasterViewClient(const Params& params, testing::FakeStore* store, MasterScript* script)
      : FakeSessionClient(params, store), script_(script) {}
  KnownMaster GetKnownMaster() const override { return script_->known; }
  // Calls done before returning, so a lookup that ends here is complete when LocateMaster returns.
  // The detail text is null only when the scripted error is kNoError.
  void QueryMasterFromServer(int64_t previous_incarnation_id, GetMasterCallback done) override {
    script_->queries.push_back(previous_incarnation_id);
    done(script_->server_error,
         script_->server_error == ErrorProto::kNoError
             ? nullptr
             : std::make_shared<std::string>("No records returned from Avahi."),
         script_->server_answer);
  }

 private:
  MasterScript* const script_;
};

// Takes any text and any port unchecked, so that the rows can hold answers such as port 70000 or
// the address "10.0.0".
std::shared_ptr<stub::GetMasterResult> Answer(const char* ip, int32_t port, int64_t incarnation) {
  auto answer = std::make_shared<stub::GetMasterResult>();
  answer->set_ip_address(ip);
  answer->set_port(port);
  answer->set_incarnation_id(incarnation);
  return answer;
}

// The pages find the master from the embedded client's stub when it knows
// one, else by asking the local server (whose answer, zeroconf or the
// address manager's, is passed on), and never send a browser to an
// endpoint that is not one.
TEST(ControllerHttpHandlerHostTest, MasterLookupTable) {
  gflags::FlagSaver flag_saver;
  testing::ControllerRig rig;
  MasterScript script;
  std::unique_ptr<ControllerHttpHandlerHost> host;
  Controller::Components components = rig.Components();
  components.client_in_server = [&](Controller* c) {
    return std::make_shared<ClientInServer>(
        c, c->node_config(), [&](const client::ClientInterface::Params& params) {
          return std::make_shared<MasterViewClient>(params, &rig.store_, &script);
        });
  };
  components.http_handler = [&](Controller* c) -> Controller::Handle {
    // Only the host is under test, so the slot yields no handler.
    host = std::make_unique<ControllerHttpHandlerHost>(c, ControllerHttpHandlerHost::Extras());
    return nullptr;
  };
  auto controller = std::make_unique<Controller>(rig.config_, rig.ed_, 22223, nullptr, false,
                                                 std::move(components));
  ASSERT_TRUE(host);
  // The embedded client may appear some time after construction, so this polls for it on the
  // runner. A lookup made earlier would not reach the scripted client.
  ASSERT_TRUE(testing::WaitFor([&] {
    return testing::RunOnRunner(controller.get(),
                                [&] { return controller->client_in_server()->client() != nullptr; });
  }));

  auto at = [](const char* ip, uint16_t port) {
    return std::make_shared<const net::TcpEndpoint>(net::Ip6Address(ip), port);
  };
  // A null known endpoint means the client knows no master, and a null want_ip means that no
  // master may be returned. want_queries holds the incarnation ids the local server should be
  // asked with: row "unknown: the local server's answer" knows 4, so it expects {4}.
  struct Row {
    const char* name;
    std::shared_ptr<const net::TcpEndpoint> known;
    int64_t known_incarnation;
    bool test_mode;
    ErrorProto::Type server_error;
    std::shared_ptr<stub::GetMasterResult> server_answer;
    ErrorProto::Type want_error;
    const char* want_ip;
    int32_t want_port;
    std::vector<int64_t> want_queries;
  };
  const Row rows[] = {
      {"known: the cluster's port", at("10.0.0.5", 7000), 3, false, ErrorProto::kNoError, nullptr,
       ErrorProto::kNoError, "10.0.0.5", 22222, {}},
      {"known, test mode: the stub's port", at("10.0.0.5", 7000), 3, true, ErrorProto::kNoError,
       nullptr, ErrorProto::kNoError, "10.0.0.5", 7000, {}},
      {"known over v4-mapped", at("::ffff:10.0.0.6", 7000), 3, false, ErrorProto::kNoError,
       nullptr, ErrorProto::kNoError, "10.0.0.6", 22222, {}},
      {"known over IPv6", at("fd00::5", 7000), 3, false, ErrorProto::kNoError, nullptr,
       ErrorProto::kNoError, "fd00::5", 22222, {}},
      {"unknown: the local server's answer", nullptr, 4, false, ErrorProto::kNoError,
       Answer("10.0.0.7", 22222, 5), ErrorProto::kNoError, "10.0.0.7", 22222, {4}},
      {"unknown, never known", nullptr, -1, false, ErrorProto::kNoError,
       Answer("fd00::7", 22222, 1), ErrorProto::kNoError, "fd00::7", 22222, {-1}},
      {"unknown, the server knows none", nullptr, -1, false, ErrorProto::kRetry, nullptr,
       ErrorProto::kRetry, nullptr, 0, {-1}},
      {"bad endpoint text", nullptr, -1, false, ErrorProto::kNoError,
       Answer("10.0.0", 22222, 1), ErrorProto::kRetry, nullptr, 0, {-1}},
      {"bracketed address", nullptr, -1, false, ErrorProto::kNoError,
       Answer("[fd00::7]", 22222, 1), ErrorProto::kRetry, nullptr, 0, {-1}},
      {"port out of range", nullptr, -1, false, ErrorProto::kNoError,
       Answer("10.0.0.7", 70000, 1), ErrorProto::kRetry, nullptr, 0, {-1}},
      {"no port", nullptr, -1, false, ErrorProto::kNoError, Answer("10.0.0.7", 0, 1),
       ErrorProto::kRetry, nullptr, 0, {-1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FLAGS_tolvane_in_test_mode = row.test_mode;
    const auto [error, master] = testing::RunOnRunner(controller.get(), [&] {
      // Replaced on the runner, where the client reads it. The fresh script also empties queries,
      // so each row counts only its own.
      script = MasterScript{{row.known, row.known_incarnation}, row.server_error,
                            row.server_answer, {}};
      std::pair<ErrorProto::Type, std::shared_ptr<const stub::GetMasterResult>> out;
      // out is returned right after this call, so the row relies on the callback having run by
      // then, which the inline answer of MasterViewClient provides.
      host->LocateMaster([&out](ErrorProto::Type e, std::shared_ptr<std::string>,
                                std::shared_ptr<const stub::GetMasterResult> m) {
        out = {e, std::move(m)};
      });
      return out;
    });
    EXPECT_EQ(error, row.want_error);
    EXPECT_EQ(script.queries, row.want_queries);
    if (!row.want_ip) {
      EXPECT_EQ(master, nullptr);
      continue;
    }
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->ip_address(), row.want_ip);
    EXPECT_EQ(master->port(), row.want_port);
  }
  // Destroyed before script and host, which the embedded client and the factory refer to.
  controller.reset();
}

}  // namespace
}  // namespace velantra::tolvane::server
