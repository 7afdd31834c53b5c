/*
 * Drives the session tasks through a SessionRig and compares the reply's error with what was
 * stored in the Db, handed out by the id generator or added to the tracker. The helpers fill a
 * call, queue its task and normally pump the runner, so the reply can be read on return; retries
 * within one batch are queued without pumping. The rig lives for a whole test, so ids and host
 * switches carry over between the cases of a table. Tests that need a connection or a certificate
 * build the call by hand.
 */
#include "tolvane/server/tasks/establish_session_task.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "open_util/net/connection_handle.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/tasks/find_healthy_sessions_task.h"
#include "tolvane/server/tasks/reserve_session_id_task.h"
#include "tolvane/server/tasks/session_tasks_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::Call;
using testing::SessionRig;
using EstablishCall = Call<stub::EstablishSessionArg, stub::EstablishSessionResult>;
using ReserveCall = Call<stub::ReserveSessionIdArg, stub::ReserveSessionIdResult>;
using FindCall = Call<stub::FindHealthySessionsArg, stub::FindHealthySessionsResult>;

class SessionTasksTest : public ::testing::Test {
 protected:
  std::unique_ptr<ReserveCall> Reserve(int64_t incarnation = 1) {
    auto call = rig_.NewCall<stub::ReserveSessionIdArg, stub::ReserveSessionIdResult>();
    call->arg->set_master_incarnation_id(incarnation);
    rig_.Run(std::make_shared<ReserveSessionIdTask>(rig_.executor.get(), call->rpc.get(),
                                                    call->arg, call->result, call->Done()));
    return call;
  }
  // Queues without pumping when fill is given a shared batch.
  std::unique_ptr<EstablishCall> Establish(
      const std::function<void(stub::EstablishSessionArg*)>& fill = {}, bool pump = true) {
    auto call = rig_.NewCall<stub::EstablishSessionArg, stub::EstablishSessionResult>();
    call->arg->set_master_incarnation_id(1);
    // Runs after the default incarnation is set, so a case can replace it, as
    // RefusedCallsWriteNothing does.
    if (fill) fill(call->arg);
    auto task = std::make_shared<EstablishSessionTask>(rig_.executor.get(), call->rpc.get(),
                                                       call->arg, call->result, call->Done());
    if (pump) {
      rig_.Run(task);
    } else {
      // Only queued: the test pumps later, so several calls can be picked up together. The caller
      // must keep the returned call alive until then.
      rig_.executor->QueueTask(task);
    }
    return call;
  }
  // Reads the stored record and not the reply, so a session that was answered but never written
  // shows up as nullopt.
  std::optional<SessionRecord> Session(int64_t id) {
    auto value = rig_.Lookup(DbUtils::GetDbKeyForSessionRecord(id));
    if (!value) return std::nullopt;
    return value->session_record();
  }
  // A missing record reads as 0, the same limit the task applies when nothing has been reserved.
  int64_t Generator() {
    auto value = rig_.Lookup(DbUtils::GetDbKeyForSessionIdGenerator());
    return value ? value->session_id_generator() : 0;
  }

  SessionRig rig_;
};

// Reserved and generated ids share one sequence; a reserved id is
// established as given, and an id of 0 or below means "choose one".
TEST_F(SessionTasksTest, IdsComeFromOneSequence) {
  EXPECT_EQ(Reserve()->result->session_id(), 1);
  EXPECT_EQ(Reserve()->result->session_id(), 2);
  // No id is set, so the argument reads as 0, falls below 1, and the task generates the next id
  // after the two reserved.
  auto generated = Establish();
  EXPECT_EQ(generated->result->session_id(), 3);
  EXPECT_EQ(generated->done, 1);
  EXPECT_EQ(Establish([](auto* a) { a->set_session_id(0); })->result->session_id(), 4);
  EXPECT_EQ(Establish([](auto* a) { a->set_session_id(-7); })->result->session_id(), 5);
  // The generator is at 5 here; 2 is not beyond it, so it is accepted and the generator stays at
  // 5.
  auto reserved = Establish([](auto* a) { a->set_session_id(2); });
  EXPECT_EQ(reserved->error(), ErrorProto::kNoError);
  EXPECT_EQ(reserved->result->session_id(), 2);
  EXPECT_TRUE(Session(2));
  EXPECT_FALSE(Session(1));  // reserved, never established: a gap
  EXPECT_EQ(Generator(), 5);
  for (int64_t id : {2, 3, 4, 5}) EXPECT_TRUE(rig_.tracker->Find(id)) << id;
}

TEST_F(SessionTasksTest, RecordFields) {
  struct Case {
    const char* name;
    std::function<void(stub::EstablishSessionArg*)> fill;
    std::function<void(const SessionRecord&)> expect;
  };
  const Case cases[] = {
      {"defaults", {},
       [](const SessionRecord& r) {
         // The name is stored even when the client sent none, so the field is present but empty;
         // the tenant, by contrast, stays unset.
         EXPECT_TRUE(r.has_client_name());
         EXPECT_EQ(r.client_name(), "");
         EXPECT_FALSE(r.has_client_session_timeout_msecs());
         EXPECT_FALSE(r.has_tenant_id());
         EXPECT_EQ(r.expiration_time_msec() - r.creation_time_msecs(), 37500);
         EXPECT_EQ(r.highest_notification_id(), 0);
         EXPECT_FALSE(r.has_highest_notification_id_sent_to_client());
         EXPECT_EQ(r.resources_size(), 0);
       }},
      {"own timeout, name, tenant",
       [](stub::EstablishSessionArg* a) {
         a->set_client_session_timeout_msecs(10000);
         a->set_client_name("writer");
         a->set_tenant_id("t1");
       },
       [](const SessionRecord& r) {
         EXPECT_EQ(r.client_session_timeout_msecs(), 10000);
         // The scale is 125 percent: 10000 * 125 / 100 = 12500.
         EXPECT_EQ(r.expiration_time_msec() - r.creation_time_msecs(), 12500);
         EXPECT_EQ(r.client_name(), "writer");
         EXPECT_EQ(r.tenant_id(), "t1");
       }},
      {"in memory: no address, no port",
       [](stub::EstablishSessionArg* a) { a->set_client_healthz_port(8080); },
       [](const SessionRecord& r) {
         // The rig runs in memory mode, where the task skips the whole address block, so even the
         // valid port 8080 is dropped.
         EXPECT_FALSE(r.has_client_ip_address());
         EXPECT_FALSE(r.has_client_healthz_port());
       }},
      // A timeout near the int64 range would overflow the expiry time.
      {"huge timeout is cut",
       [](stub::EstablishSessionArg* a) {
         a->set_client_session_timeout_msecs(std::numeric_limits<int64_t>::max());
       },
       [](const SessionRecord& r) {
         EXPECT_EQ(r.client_session_timeout_msecs(), 86400000);
         // 86400000 ms is one day, cut from the int64 maximum; scaled it is 108000000 ms. The LL
         // matters, as 86400000 * 125 does not fit in 32 bits.
         EXPECT_EQ(r.expiration_time_msec() - r.creation_time_msecs(), 86400000LL * 125 / 100);
       }},
      {"negative timeout is cut to zero",
       [](stub::EstablishSessionArg* a) { a->set_client_session_timeout_msecs(-5); },
       [](const SessionRecord& r) {
         EXPECT_EQ(r.client_session_timeout_msecs(), 0);
         // Zero scaled is still zero, so the session expires at the moment it is created.
         EXPECT_EQ(r.expiration_time_msec(), r.creation_time_msecs());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Establish(c.fill);
    ASSERT_EQ(call->error(), ErrorProto::kNoError);
    auto record = Session(call->result->session_id());
    ASSERT_TRUE(record);
    // The host's clock counts microseconds and the record milliseconds. The test does not advance
    // the clock after the call, so the two must match exactly.
    EXPECT_EQ(record->creation_time_msecs(), rig_.host.now_usecs() / 1000);
    c.expect(*record);
  }
}

// Over a real transport the peer address is kept and a usable healthz
// port with it; a port outside 1..65535 is not kept.
TEST_F(SessionTasksTest, ClientAddressOverTcp) {
  rig_.host.in_memory = false;
  struct Case {
    const char* peer;  // null: no connection
    int32_t port;
    const char* want_ip;  // null: none
    int32_t want_port;    // 0: none
  };
  // The brackets and the port are gone from the stored IPv6 address. 70000 and -1 lie on either
  // side of the valid range and cost just the port, not the address; the last row has a good port
  // but no address to go with it.
  const Case cases[] = {
      {"127.0.0.1:5000", 8080, "127.0.0.1", 8080},
      {"[::1]:5000", 9090, "::1", 9090},
      {"127.0.0.1:5000", 70000, "127.0.0.1", 0},
      {"127.0.0.1:5000", -1, "127.0.0.1", 0},
      {nullptr, 8080, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer ? c.peer : "no connection");
    auto call = rig_.NewCall<stub::EstablishSessionArg, stub::EstablishSessionResult>();
    call->arg->set_master_incarnation_id(1);
    call->arg->set_client_healthz_port(c.port);
    // Without a peer the rpc is given no connection handle, the case where ClientIpAddress()
    // returns an empty string.
    if (c.peer) {
      call->rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
          1, nullptr, std::make_shared<net::TcpEndpoint>(*net::TcpEndpoint::Parse(c.peer))));
    }
    rig_.Run(std::make_shared<EstablishSessionTask>(rig_.executor.get(), call->rpc.get(),
                                                    call->arg, call->result, call->Done()));
    ASSERT_EQ(call->error(), ErrorProto::kNoError);
    auto record = Session(call->result->session_id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->has_client_ip_address(), c.want_ip != nullptr);
    if (c.want_ip) {
      EXPECT_EQ(record->client_ip_address(), c.want_ip);
    }
    EXPECT_EQ(record->has_client_healthz_port(), c.want_port != 0);
    if (c.want_port) {
      EXPECT_EQ(record->client_healthz_port(), c.want_port);
    }
  }
}

// A retried establishment answers with its id and changes nothing, also
// when both land in one batch.
TEST_F(SessionTasksTest, RetriedEstablishmentChangesNothing) {
  ASSERT_EQ(Reserve()->result->session_id(), 1);
  ASSERT_EQ(Establish([](auto* a) { a->set_session_id(1); })->error(), ErrorProto::kNoError);
  const auto before = *Session(1);
  // Moves the clock so that a rewritten record would differ in creation and expiry time; the other
  // name below would show as well.
  rig_.host.Advance(5000);
  auto retry = Establish([](auto* a) {
    a->set_session_id(1);
    a->set_client_name("other");
  });
  EXPECT_EQ(retry->error(), ErrorProto::kNoError);
  EXPECT_EQ(retry->result->session_id(), 1);
  // Comparing the serialized bytes covers the whole record, including fields this test does not
  // name.
  EXPECT_EQ(Session(1)->SerializeAsString(), before.SerializeAsString());

  ASSERT_EQ(Reserve()->result->session_id(), 2);
  // Set after the reservation is done, so only the two establishments wait for the log.
  rig_.host.store()->hold_completions = true;
  // Both are queued before the pump, so the second finds the record the first made in the batch,
  // not yet durable.
  auto first = Establish([](auto* a) { a->set_session_id(2); }, false);
  auto second = Establish([](auto* a) { a->set_session_id(2); }, false);
  rig_.host.Pump();
  EXPECT_EQ(first->done + second->done, 0);  // not before the batch is durable
  rig_.Release();
  EXPECT_EQ(first->done, 1);
  EXPECT_EQ(second->done, 1);
  EXPECT_EQ(second->result->session_id(), 2);
  // Sessions 1 and 2: neither the retry nor the second call added one.
  EXPECT_EQ(rig_.tracker->num_sessions(), 2u);
}

// The tenant of a session is the one its client certificate names; what
// the client sends counts only without one, and then only where the server
// offers no TLS to prove it with.
TEST_F(SessionTasksTest, TenantFromTheClientCertificate) {
  // in_memory and secure_grpc decide only the cases with a claim and no certificate; with a
  // certificate the tenant does not depend on them.
  struct Case {
    const char* name;
    bool in_memory;
    bool secure_grpc;
    std::optional<std::vector<std::string>> cert_uris;  // nullopt: no certificate
    const char* claimed;                                 // null: none sent
    int32_t error;
    const char* want_tenant;  // null: no tenant recorded
  };
  const std::string t1 = "urn:tolvane:tenant:t1";
  // An absent claim and an empty one differ: with a certificate for t1, an absent claim takes t1,
  // while an empty one is a mismatch. The URI in the last row names no tenant, so that certificate
  // counts like one without URIs.
  const Case cases[] = {
      {"memory mode takes the claim", true, true, std::nullopt, "t1", 0, "t1"},
      {"TLS off takes the claim", false, false, std::nullopt, "t1", 0, "t1"},
      {"TLS on wants a certificate", false, true, std::nullopt, "t1",
       ErrorProto::kEncryptionRequired, nullptr},
      {"no tenant needs none", false, true, std::nullopt, nullptr, 0, nullptr},
      {"certificate names it", false, true, std::vector{t1}, nullptr, 0, "t1"},
      {"claim agrees", false, true, std::vector{t1}, "t1", 0, "t1"},
      {"claim disagrees", false, true, std::vector{t1}, "t2", ErrorProto::kUnauthorized, nullptr},
      {"empty claim disagrees", true, false, std::vector{t1}, "", ErrorProto::kUnauthorized,
       nullptr},
      {"two tenants", false, true, std::vector{t1, std::string("urn:tolvane:tenant:t2")}, nullptr,
       ErrorProto::kUnauthorized, nullptr},
      // A certificate without a tenant reads everything; a claim narrows it.
      {"server certificate with a claim", false, true, std::vector<std::string>{}, "t2", 0, "t2"},
      {"server certificate", false, true, std::vector<std::string>{"spiffe://x"}, nullptr, 0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.host.in_memory = c.in_memory;
    rig_.host.secure_grpc = c.secure_grpc;
    const int64_t generator = Generator();
    auto call = rig_.NewCall<stub::EstablishSessionArg, stub::EstablishSessionResult>();
    call->arg->set_master_incarnation_id(1);
    if (c.claimed) call->arg->set_tenant_id(c.claimed);
    std::shared_ptr<const net::PeerIdentity> identity;
    // With nullopt the identity pointer stays null; an empty list still makes an identity, which
    // stands for a certificate that names no tenant.
    if (c.cert_uris) {
      identity = std::make_shared<const net::PeerIdentity>(
          net::PeerIdentity{"client.tolvane.test", {}, *c.cert_uris});
    }
    call->rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, nullptr, std::make_shared<net::TcpEndpoint>(*net::TcpEndpoint::Parse("127.0.0.1:5000")),
        identity));
    rig_.Run(std::make_shared<EstablishSessionTask>(rig_.executor.get(), call->rpc.get(),
                                                    call->arg, call->result, call->Done()));
    EXPECT_EQ(call->error(), c.error);
    if (c.error != 0) {
      EXPECT_EQ(Generator(), generator);
      continue;
    }
    auto record = Session(call->result->session_id());
    ASSERT_TRUE(record);
    EXPECT_EQ(!record->tenant_id().empty(), c.want_tenant != nullptr);
    if (c.want_tenant) {
      EXPECT_EQ(record->tenant_id(), c.want_tenant);
    }
  }

  // A retry under the same id is answered only for the same tenant.
  rig_.host.in_memory = true;
  // A reserved id lets all three calls below name the same session; with no id, each would get a
  // new one.
  const int64_t id = Reserve()->result->session_id();
  auto establish = [&](const std::string& tenant) {
    auto call = rig_.NewCall<stub::EstablishSessionArg, stub::EstablishSessionResult>();
    call->arg->set_master_incarnation_id(1);
    call->arg->set_session_id(id);
    call->rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, nullptr, nullptr,
        std::make_shared<const net::PeerIdentity>(
            net::PeerIdentity{"c", {}, {"urn:tolvane:tenant:" + tenant}})));
    rig_.Run(std::make_shared<EstablishSessionTask>(rig_.executor.get(), call->rpc.get(),
                                                    call->arg, call->result, call->Done()));
    return call->error();
  };
  // The first call creates the record for t1, the second is stopped by the tenant comparison, and
  // the third finds its own record and is answered as a retry.
  EXPECT_EQ(establish("t1"), ErrorProto::kNoError);
  EXPECT_EQ(establish("t2"), ErrorProto::kUnauthorized);
  EXPECT_EQ(establish("t1"), ErrorProto::kNoError);
  EXPECT_EQ(Session(id)->tenant_id(), "t1");

  // Requests in the session: another tenant's certificate is refused, the
  // session's own, one without a tenant and none at all are served.
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> cert_uris;
    int32_t error;
  } kRequests[] = {
      {"own tenant", std::vector<std::string>{"urn:tolvane:tenant:t1"}, 0},
      {"other tenant", std::vector<std::string>{"urn:tolvane:tenant:t2"},
       ErrorProto::kUnauthorized},
      {"two tenants",
       std::vector<std::string>{"urn:tolvane:tenant:t1", "urn:tolvane:tenant:t2"},
       ErrorProto::kUnauthorized},
      {"no tenant", std::vector<std::string>{}, 0},
      {"no certificate", std::nullopt, 0},
  };
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    auto call = rig_.NewCall<stub::FindHealthySessionsArg, stub::FindHealthySessionsResult>();
    call->arg->mutable_session_info()->set_session_id(id);
    call->arg->mutable_session_info()->set_master_incarnation_id(1);
    // The session asks about itself, so a served request finds exactly one healthy session and a
    // refused one leaves the result empty.
    call->arg->add_sessions(id);
    if (r.cert_uris) {
      call->rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
          1, nullptr, nullptr,
          std::make_shared<const net::PeerIdentity>(net::PeerIdentity{"c", {}, *r.cert_uris})));
    }
    rig_.Run(std::make_shared<FindHealthySessionsTask>(rig_.executor.get(), call->rpc.get(),
                                                       call->arg, call->result, call->Done()));
    EXPECT_EQ(call->error(), r.error) << call->rpc->response()->ErrorDetail();
    EXPECT_EQ(call->result->healthy_sessions_size(), r.error == 0 ? 1 : 0);
  }
}

TEST_F(SessionTasksTest, RefusedCallsWriteNothing) {
  struct Case {
    const char* name;
    int64_t master;       // the host's incarnation, -1: not master
    int64_t incarnation;  // the caller's
    int64_t session_id;
    int32_t error;
  };
  // The first three rows fail on mastership: -1 is no master, and otherwise the caller's
  // incarnation is compared with the host's, so 1 against 2 is a mismatch and 2 against 1 a
  // critical error. Only the last row gets as far as the session id.
  const Case cases[] = {
      {"not master", -1, 1, 0, ErrorProto::kNotMaster},
      {"older incarnation", 2, 1, 0, ErrorProto::kIncarnationIdMismatch},
      {"newer incarnation", 1, 2, 0, ErrorProto::kCriticalError},
      // Ids beyond the generator were never handed out; establishing one
      // would let a later reservation share the session.
      {"never reserved", 1, 1, 50, ErrorProto::kMethodError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.host.master_incarnation_id = c.master;
    const size_t written = rig_.host.Written().size();
    // In the last row this reservation succeeds and moves the generator to 1, which still leaves
    // 50 out of reach.
    auto reserve = Reserve(c.incarnation);
    auto establish = Establish([&](auto* a) {
      a->set_master_incarnation_id(c.incarnation);
      a->set_session_id(c.session_id);
    });
    if (c.session_id == 0) {
      EXPECT_EQ(reserve->error(), c.error);
    }
    EXPECT_EQ(establish->error(), c.error);
    EXPECT_EQ(establish->done, 1);
    // 0 after the mastership rows, as neither call may take an id; 1 after the last row, from its
    // reservation and not from the refused establishment.
    EXPECT_EQ(Generator(), c.session_id == 0 ? 0 : 1);
    EXPECT_FALSE(Session(50));
    rig_.host.master_incarnation_id = 1;
    if (c.session_id == 0) {
      // Only quorum markers were written.
      for (size_t i = written; i < rig_.host.Written().size(); ++i) {
        EXPECT_EQ(rig_.host.Written()[i].updated_keys_size(), 1);
      }
    }
  }
  // The last row's reservation has been written, so the log is not empty and back() is valid.
  EXPECT_EQ(rig_.host.Written().back().updated_keys_size(), 1);
}

TEST_F(SessionTasksTest, FindHealthySessions) {
  // AddSession puts records straight into the Db with an expiry of 1 ms, far behind the host's
  // clock, and the sessions are still expected to be healthy: this test depends on the record
  // being there, not on its expiry.
  rig_.host.AddSession(7);
  rig_.host.AddSession(9);
  struct Case {
    int64_t caller;
    std::vector<int64_t> asked;
    int32_t error;
    std::vector<int64_t> healthy;
  };
  // Ids without a record are left out, while order and repeats are kept: 7, 3, 7 gives 7, 7. In
  // the last row the caller itself, 3, has no session, so the request fails even though 7 exists.
  const Case cases[] = {
      {7, {7, 3, 7}, ErrorProto::kNoError, {7, 7}},
      {7, {}, ErrorProto::kNoError, {}},
      {9, {9, 7, 8}, ErrorProto::kNoError, {9, 7}},
      {3, {7}, ErrorProto::kClientSessionNotFound, {}},
  };
  for (const auto& c : cases) {
    auto call = rig_.NewCall<stub::FindHealthySessionsArg, stub::FindHealthySessionsResult>();
    call->arg->mutable_session_info()->set_session_id(c.caller);
    call->arg->mutable_session_info()->set_master_incarnation_id(1);
    for (int64_t id : c.asked) call->arg->add_sessions(id);
    rig_.Run(std::make_shared<FindHealthySessionsTask>(rig_.executor.get(), call->rpc.get(),
                                                       call->arg, call->result, call->Done()));
    EXPECT_EQ(call->error(), c.error) << c.caller;
    EXPECT_EQ(std::vector<int64_t>(call->result->healthy_sessions().begin(),
                                   call->result->healthy_sessions().end()),
              c.healthy);
    EXPECT_EQ(call->done, 1);
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
