/*
 * Checks the root client at three depths. A recording transport shows which row each wrapper
 * submits and how transport and registry reach the tag clients, with no network involved. The row
 * tables are checked for whole rows, unique ids and expected counts. The ClientTest cases then run
 * real HTTP clients against a loopback peer: each scripts a reply, makes the call, and examines
 * both the reply and the request the peer saw. Script must therefore come before the call, and
 * Last() after it.
 */
#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"

#include <atomic>
#include <set>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "qa/lib/restRuntime/testing/loopback_peer.h"
#include "qa/lib/restRuntime/testing/samples.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"
#include "qa/lib/swaggerConnector/swagger_debug.h"

// Limit on the size of a raw response body; lowered in FileAndKeyReachTheCaller to provoke a
// refusal.
DECLARE_int64(rest_runtime_max_raw_body_bytes);

namespace velantra::qa::swagger::client {
namespace {

using rest::ErrorKind;
using rest::Params;
using rest::Reply;
using rest::testing::LoopbackPeer;
using rest::testing::Scripted;
using namespace std::chrono_literals;

// Records what is submitted; answers nothing.
class CountingTransport : public rest::Transport {
 public:
  Reply Submit(const rest::Operation& op) override {
    // Copies the id into a string of its own, so the record does not depend on the operation after
    // Submit returns.
    ids.emplace_back(op.id);
    // A failure is enough, as the tests using this transport look at the recorded ids and not at
    // the reply.
    return Reply::Fail(ErrorKind::kConnect, "not sent");
  }
  std::vector<std::string> ids;
};


TEST(TableTest, EveryRowIsWholeAndNamedOnce) {
  const auto& all = AllOperations();
  // The totals are pinned on purpose to the tables: adding or removing a row means changing this
  // number, and a new tag with rows changes the 22 below.
  EXPECT_EQ(all.size(), 117u);
  std::set<std::string_view> ids;
  std::map<std::string_view, int> per_tag;
  for (const rest::OpRow* row : all) {
    EXPECT_TRUE(rest::CheckRow(*row)) << rest::CheckRow(*row).error();
    // insert() reports false for an id already present. Lookups by id, in the wrappers and in the
    // fixture's Row(), rely on there being just one match.
    EXPECT_TRUE(ids.insert(row->id).second) << row->id;
    ++per_tag[row->tag];
  }
  // Must come before the lookups below, because operator[] on the map adds an entry for a tag it
  // does not find.
  EXPECT_EQ(per_tag.size(), 22u);
  EXPECT_EQ(per_tag["backup_sources"], 18);
  EXPECT_EQ(per_tag["backup_jobs"], 12);
  EXPECT_EQ(per_tag["clusters"], 19);
}

// The included list pairs an id with a function that calls the wrapper of that name. A wrapper
// that looks up another row's id would submit the wrong one, which the comparison with the last
// recorded id catches.
TEST(TableTest, EveryWrapperRunsItsOwnRow) {
  struct Wrapper {
    std::string_view id;
    Reply (*call)(const VelantraInternalREST&, rest::Params*);
  } wrappers[] = {
#include "qa/lib/swaggerConnector/client/wrappers_test.inc"
  };
  auto t = std::make_shared<CountingTransport>();
  auto c = New(t, nullptr);
  for (const Wrapper& w : wrappers) {
    w.call(*c, nullptr);
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(t->ids.empty());
    EXPECT_EQ(t->ids.back(), w.id);
  }
  // One submission per row in total, so no operation is without a wrapper in the list and none was
  // submitted twice.
  EXPECT_EQ(t->ids.size(), AllOperations().size());
}

TEST(RootClientTest, MembersTransportAndRegistries) {
  // Written out again rather than derived, so that a reordering of MemberNames() shows up here.
  const std::vector<std::string_view> want = {
      "AccessTokens", "ActiveDirectory", "AlertDeliveryRules", "Alerts", "Analytics", "Audit", "BackupJobs",
      "BackupSources", "Certificates", "Clone", "CloneApplication", "Cluster", "ClusterPartitions", "Clusters",
      "DestroyClone", "Disks", "DownloadFiles", "Export", "File", "Groups", "ImportOperations", "Nodes",
      "Principals", "Privileges", "ProtectionJobs", "ProtectionPolicies", "ProtectionRuns", "ProtectionSources",
      "RecoverApplication", "RemoteCluster", "RemoteRestore", "Reports", "Restore", "RestoreApp", "RestoreFiles",
      "RestoreTasks", "Roles", "SMBFileOpens", "Scheduler", "SearchFiles", "SearchVms", "Snmp", "StaticRoute",
      "Statistics", "Vaults", "ViewPooles", "Views", "Vlan", "VM"};
  EXPECT_EQ(std::vector<std::string_view>(MemberNames().begin(), MemberNames().end()), want);

  auto t1 = std::make_shared<CountingTransport>();
  auto formats = std::make_shared<const models::Formats>();
  auto c = New(t1, formats);
  ASSERT_EQ(Members(*c).size(), 49u);
  // A second transport makes the swap visible: after SetTransport the call to GetNodes must appear
  // in t2 while t1 stays empty.
  auto t2 = std::make_shared<CountingTransport>();
  c->SetTransport(t2);
  EXPECT_EQ(c->Transport, t2);
  for (rest::TagClient* m : Members(*c)) {
    EXPECT_EQ(m->transport(), t2);
    // The swap must leave the registry as it was.
    EXPECT_EQ(m->formats(), formats);
  }
  c->Nodes->GetNodes();
  EXPECT_TRUE(t1->ids.empty());
  EXPECT_EQ(t2->ids, std::vector<std::string>{"GetNodes"});

  // Without a registry none is given; operations still run.
  auto bare = New(t1, nullptr);
  for (rest::TagClient* m : Members(*bare)) EXPECT_EQ(m->formats(), nullptr);
  bare->Disks->GetDisks();
  // t1 had recorded nothing until now, so the count of one is the GetDisks call alone.
  EXPECT_EQ(t1->ids.size(), 1u);

  auto http = NewHTTPClient();
  // The root holds the transport by its base type; the cast gives access to host, base path and
  // schemes, and proves that the HTTP one was built.
  auto* transport = dynamic_cast<rest::HttpTransport*>(http->Transport.get());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->host(), "localhost");
  EXPECT_EQ(transport->base_path(), "/ivraservices/api/v1");
  EXPECT_EQ(transport->schemes(), std::vector<std::string>{"https"});
  for (rest::TagClient* m : Members(*http)) {
    // shared_ptr equality compares addresses, so StandardFormats() has to return the same object
    // on each call.
    EXPECT_EQ(m->formats(), rest::StandardFormats());
    EXPECT_EQ(m->transport(), http->Transport);
  }
  // A registry given by the caller is kept and not replaced by the standard one.
  EXPECT_EQ(NewHTTPClient(formats)->Roles->formats(), formats);
}

TEST(RootClientTest, DefaultAndTheFlag) {
  // Nothing listens on the management port here: building sends nothing.
  InitSwaggerConnector();
  EXPECT_EQ(&Default(), &Default());
  // VM is the last client New() fills, so it being set shows that construction ran to its end.
  EXPECT_NE(Default().VM, nullptr);
  // Puts the flag back at the end of the test, whichever value was set last.
  gflags::FlagSaver saver;
  // SetCommandLineOption returns an empty string when it fails, so a non-empty one means that the
  // flag exists and took the value. The variable checked next has a different name and must follow
  // the flag.
  EXPECT_FALSE(gflags::SetCommandLineOption("swagger_debug", "false").empty());
  EXPECT_FALSE(FLAGS_SwaggerDebugMode);
  EXPECT_FALSE(gflags::SetCommandLineOption("swagger_debug", "true").empty());
  EXPECT_TRUE(FLAGS_SwaggerDebugMode);
}

// Gives each test its own peer and a client aimed at it. Members are destroyed in reverse order,
// so the client goes first, then the peer, and the flags are restored last.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the client is built, so that the redirection is in place from the start.
    peer_.PointClients();
    client_ = NewHTTPClient();
  }
  const rest::OpRow& Row(std::string_view id) {
    for (const rest::OpRow* r : AllOperations())
      if (r->id == id) return *r;
    // A function that returns a value cannot use ASSERT, so an unknown id is recorded as a failure
    // and some valid row is returned to let the test go on.
    ADD_FAILURE() << id;
    return *AllOperations().front();
  }
  // Any tag client can run any row; AccessTokens only lends its Call and the shared transport.
  Reply Call(std::string_view id, Params* p = nullptr) { return client_->AccessTokens->Call(Row(id), p); }
  // Needs at least one request to have reached the peer, since back() on an empty list is
  // undefined.
  rest::testing::SeenRequest Last() { return peer_.seen().back(); }

  gflags::FlagSaver saver_;
  LoopbackPeer peer_;
  std::unique_ptr<VelantraInternalREST> client_;
};

TEST_F(ClientTest, EveryOperationAgainstTheLoopbackPeer) {
  for (const rest::OpRow* row : AllOperations()) {
    SCOPED_TRACE(row->id);
    const rest::ResponseRow& ok = row->responses.front();
    const std::string prefix = "/ivraservices/api/v1";
    // The declared success with a fixture body.
    peer_.Script({.status = ok.status, .body = rest::testing::FixtureBody(ok)});
    // Parameters are made afresh for each call because Call may write into them: a body that was
    // absent is filled in and kept.
    Params p = rest::testing::SampleParams(*row);
    Reply r = Call(row->id, &p);
    ASSERT_TRUE(r.ok()) << r.error->Error();
    // An address comparison: the reply must refer to the row's own entry.
    EXPECT_EQ(r.result->declared(), &ok);
    EXPECT_EQ(Last().method, row->http);
    EXPECT_EQ(Last().path.substr(0, prefix.size()), prefix);
    const std::string text = r.result->Error();
    // The text shows the path template and not the filled-in path, for example [DELETE
    // /public/staticRoutes/{ip}].
    EXPECT_EQ(text.substr(0, text.find("]") + 1), "[" + std::string(row->http) + " " + std::string(row->path) + "]");
    // Undeclared statuses give the default record with the decoded error.
    // Undeclared statuses: 418, and a 2xx the row does not declare.
    for (int status : {418, rest::testing::UndeclaredSuccess(*row)}) {
      peer_.Script({.status = status, .body = R"({"errorCode":"E7","message":"no"})"});
      p = rest::testing::SampleParams(*row);
      r = Call(row->id, &p);
      ASSERT_FALSE(r.ok());
      ASSERT_EQ(r.error->kind, ErrorKind::kDefault) << r.error->Error();
      EXPECT_EQ(r.error->record->Code(), status);
      // For GetSnmpConfig and 418 the whole text is "[GET /snmp/config][418] GetSnmpConfig default
      // &{ErrorCode:E7 Message:no}", with two blanks before the record.
      EXPECT_EQ(r.error->Error(), "[" + std::string(row->http) + " " + std::string(row->path) + "][" +
                                      std::to_string(status) + "] " + std::string(row->id) +
                                      " default  &{ErrorCode:E7 Message:no}");
    }
    // Bad JSON: the decoder's error, the status hidden.
    peer_.Script({.status = 500, .body = "{bad"});
    p = rest::testing::SampleParams(*row);
    EXPECT_EQ(Call(row->id, &p).error->kind, ErrorKind::kDecode);
  }
}

// Each case sets some parameters and states the exact target and body. Lists are joined by a comma
// that is then percent-encoded, so {"a", "b"} becomes names=a%2Cb. A required integer is sent even
// when unset, as maxAlerts=0, while an empty optional text is left out but an explicit false or 0
// is not.
TEST_F(ClientTest, WireRules) {
  struct Case {
    std::string name, id;
    std::function<void(Params&)> set;
    std::string target;  // path and query as sent, without the base path
    // Dereferenced below without a check, so each case has to give a body, if only an empty
    // string.
    std::optional<std::string> body;  // as sent, with its line feed
  } cases[] = {
      {"empty lists send nothing", "GetBackupJobs", [](Params&) {}, "/backupjobs", ""},
      {"text list joined", "GetBackupJobs", [](Params& p) { p.With("names", std::vector<std::string>{"a", "b"}); },
       "/backupjobs?names=a%2Cb", ""},
      {"one empty text", "GetBackupJobs", [](Params& p) { p.With("names", std::vector<std::string>{""}); },
       "/backupjobs?names=", ""},
      {"int64 list", "GetBackupJobs", [](Params& p) { p.With("envTypes", std::vector<int64_t>{1, 22, -3}); },
       "/backupjobs?envTypes=1%2C22%2C-3", ""},
      {"empty optional text left out, false and 0 sent", "GetBackupJobsSummary",
       [](Params& p) { p.With("outputFormat", std::string()).With("isActive", false).With("maxRuns", int64_t{0}); },
       "/backupjobssummary?isActive=false&maxRuns=0", ""},
      {"required integer never set", "GetAlerts", [](Params&) {}, "/public/alerts?maxAlerts=0", ""},
      {"slash and blank in a path value", "UpdateRole", [](Params& p) { p.WithName("a/b c"); },
       "/public/roles/a%2Fb%20c", "{}\n"},
      {"keys in byte order", "ListEntitiesOfType",
       [](Params& p) {
         // Set in a different order from the one expected, to show that the query is sorted by key
         // and does not follow the order of the calls.
         p.With("vmwareEntityTypes", std::vector<std::string>{"v"}).With("awsEntityTypes", std::vector<std::string>{"w"})
             .With("isProtected", true).With("rootEntityId", int64_t{-1});
       },
       "/entitiesOfType?awsEntityTypes=w&isProtected=true&rootEntityId=-1&vmwareEntityTypes=v", ""},
      {"DeleteBackupJob bare false", "DeleteBackupJob", [](Params& p) { p.WithID(9); }, "/backupjobs/9", "false\n"},
      {"DeleteBackupJob true", "DeleteBackupJob", [](Params& p) { p.WithID(9).WithDeleteSnapshots(true); },
       "/backupjobs/9", "true\n"},
      {"DeleteSchedulerJobs array", "DeleteSchedulerJobs", [](Params& p) { p.WithBody(std::vector<int64_t>{1, -2}); },
       "/public/scheduler", "[1,-2]\n"},
      {"DeleteSchedulerJobs empty", "DeleteSchedulerJobs", [](Params& p) { p.WithBody(std::vector<int64_t>{}); },
       "/public/scheduler", "[]\n"},
      {"DeleteSchedulerJobs never set", "DeleteSchedulerJobs", [](Params&) {}, "/public/scheduler", "null\n"},
      {"list body never set", "AddActiveDirectoryPrincipals", [](Params&) {}, "/public/activeDirectory/principals",
       "null\n"},
      {"PUT without a body", "UpdateAlertDeliveryRules", [](Params&) {}, "/alertDeliveryRules", ""},
      {"int32 path key", "RemoveStaticRoute", [](Params& p) { p.WithIP(-7); }, "/public/staticRoutes/-7", ""},
      {"one-element int list", "GetDisks", [](Params& p) { p.WithIds({5}); }, "/disks?ids=5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rest::OpRow& row = Row(c.id);
    peer_.Script({.status = row.responses.front().status, .body = rest::testing::FixtureBody(row.responses.front())});
    Params p;
    c.set(p);
    Reply r = Call(c.id, &p);
    ASSERT_TRUE(r.ok()) << r.error->Error();
    // A copy that is not const, which the operator[] on its headers below requires.
    auto seen = Last();
    EXPECT_EQ(seen.target, "/ivraservices/api/v1" + c.target);
    EXPECT_EQ(seen.body, *c.body);
    const bool typed = seen.headers.count("content-type") > 0;
    // Content-Type depends on the method and not on the body: RemoveStaticRoute sends no body but
    // still carries it, and GET requests do not.
    EXPECT_EQ(typed, row.http != "GET") << "Content-Type on " << row.http;
    EXPECT_EQ(seen.headers["accept"], "application/json");
  }
}

TEST_F(ClientTest, AbsentBodyIsSentEmptyAndKept) {
  Params p;
  p.WithID(3);
  ASSERT_TRUE(Call("ActivateBackupJob", &p).ok());
  EXPECT_EQ(Last().body, "{}\n");
  // get_if gives null unless the body holds a Record. The caller set only the id, so the record
  // found here was put there by the call, with the model the row names.
  const auto* kept = std::get_if<models::Record>(&p.body());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->desc().name, "ChangeBackupJobActivationParam");
  // Without a parameter record: 30 seconds, an empty body, id 0.
  EXPECT_EQ(Params().timeout(), 30s);
  ASSERT_TRUE(client_->Disks->UpdateDisk().ok());
  EXPECT_EQ(Last().target, "/ivraservices/api/v1/disks/0");
  EXPECT_EQ(Last().body, "{}\n");
  // A text path never set would address the collection: refused, not sent.
  const int64_t before = peer_.requests();
  Reply r = client_->Clusters->RemoveProxyServer();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kWriter);
  EXPECT_EQ(peer_.requests(), before);
}

TEST_F(ClientTest, TextsAndSecrets) {
  // 201 in the text whatever came; the token never shown.
  peer_.Script({.status = 201, .body = R"({"accessToken":"sekrit-token","tokenType":"Bearer"})"});
  Reply r = client_->AccessTokens->GenerateAccessToken();
  ASSERT_TRUE(r.ok());
  // The AccessToken field is still listed but its value is blank, while TokenType is shown.
  EXPECT_EQ(r.result->Error(), "[POST /public/accessTokens][201] generateAccessTokenCreated  &{AccessToken: TokenType:Bearer}");
  peer_.Script({.status = 200, .body = R"({"errorCode":"x","message":"m"})"});
  r = client_->AccessTokens->GenerateAccessToken();
  // A 200 is an error here, as the row does not declare it; the body is then read as an error
  // record.
  EXPECT_EQ(r.error->Error(), "[POST /public/accessTokens][200] GenerateAccessToken default  &{ErrorCode:x Message:m}");
  peer_.Script({.status = 204, .body = ""});
  r = client_->ActiveDirectory->DeleteActiveDirectoryEntry();
  // With no payload the text ends after the suffix and a single blank.
  EXPECT_EQ(r.result->Error(), "[DELETE /public/activeDirectory][204] deleteActiveDirectoryEntryNoContent ");

  struct Secret {
    std::string id, model, key, value;
  } secrets[] = {
      {"CreateUser", "User", "password", "pw-value-1"},
      {"UpdateUser", "User", "s3SecretKey", "s3-value-2"},
      {"ResetS3SecretKey", "NewS3SecretAccessKey", "newKey", "new-key-3"},
      {"GetWebServerCertificate", "SslCertificateConfig", "privateKey", "pk-value-4"},
  };
  for (const Secret& s : secrets) {
    SCOPED_TRACE(s.id);
    const rest::OpRow& row = Row(s.id);
    models::Record rec = models::testing::Full(*models::FindModel(s.model), 1);
    // Overwrites the sample's value with a distinctive one, so that finding it in the text can
    // only mean that the secret was printed.
    rec.Set(s.key, models::Value{s.value});
    peer_.Script({.status = row.responses.front().status, .body = *rec.ToJson()});
    r = Call(s.id);
    ASSERT_TRUE(r.ok()) << r.error->Error();
    EXPECT_EQ(r.result->Error().find(s.value), std::string::npos) << r.result->Error();
  }
}

// Two declared successes with different models: the status that arrives decides which record the
// caller gets, and 202, declared by neither, becomes the default error.
TEST_F(ClientTest, CreateSchedulerJobGivesEitherSuccessRecord) {
  // Even with an empty body the 200 reply must carry its model's description, as checked below.
  peer_.Script({.status = 200, .body = ""});
  Reply r = client_->Scheduler->CreateSchedulerJob();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result->suffix(), "OK");
  EXPECT_EQ(r.result->payload().desc->name, "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter");
  EXPECT_EQ(r.result->Error().rfind("[POST /public/scheduler][200] createSchedulerJobOK  &{", 0), 0u)
      << r.result->Error();
  peer_.Script({.status = 201, .body = "{}"});
  r = client_->Scheduler->CreateSchedulerJob();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result->suffix(), "Created");
  EXPECT_EQ(r.result->payload().desc->name, "SchedulerProtoSchedulerJob");
  EXPECT_EQ(r.result->Error().rfind("[POST /public/scheduler][201] createSchedulerJobCreated  &{", 0), 0u)
      << r.result->Error();
  peer_.Script({.status = 202, .body = ""});
  r = client_->Scheduler->CreateSchedulerJob();
  EXPECT_EQ(r.error->record->Code(), 202);
}

TEST_F(ClientTest, FileAndKeyReachTheCaller) {
  const std::string mib = "NET-MIB DEFINITIONS ::= BEGIN\nEND\n";
  peer_.Script({.status = 200, .body = mib, .headers = {{"Content-Type", "text/plain"}}});
  Reply r = client_->Clusters->DownloadSnmpMibs();
  ASSERT_TRUE(r.ok()) << r.error->Error();
  // The text arrives unchanged, line feeds included, since the row declares bytes and not JSON.
  EXPECT_EQ(r.result->payload().bytes, mib);
  EXPECT_EQ(r.result->Error(), "[GET /snmp/mibsFile][200] downloadSnmpMibsOK ");
  // The reply has no Content-Type at all and must still be delivered as bytes.
  peer_.Script({.status = 200, .body = "ssh-ed25519 AAAA key", .no_type = true});
  r = client_->Clusters->GetClusterPublicKey();
  ASSERT_TRUE(r.ok()) << r.error->Error();
  EXPECT_EQ(r.result->payload().bytes, "ssh-ed25519 AAAA key");
  // The MIB text is 34 bytes long, so a limit of 4 makes the same download fail with kDecode. The
  // fixture's saver restores the flag.
  FLAGS_rest_runtime_max_raw_body_bytes = 4;
  peer_.Script({.status = 200, .body = mib, .headers = {{"Content-Type", "text/plain"}}});
  EXPECT_EQ(client_->Clusters->DownloadSnmpMibs().error->kind, ErrorKind::kDecode);
}

TEST_F(ClientTest, CallsFromSeveralThreadsShareTheTransport) {
  // Serves any request for which nothing is scripted, which spares the threads from having to
  // agree on an order of replies.
  peer_.SetFallback({.body = "[]"});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // ok() adds 1 or 0, so four threads with five calls each must reach 20. The counter is
      // atomic because the threads share it.
      for (int i = 0; i < 5; ++i) ok += client_->Nodes->GetNodes().ok();
    });
  }
  // Both the counter and the peer's request count are final only once all threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(peer_.requests(), 20);
}

TEST_F(ClientTest, DeclaredNotFound) {
  peer_.Script({.status = 404, .body = R"({"errorCode":"gone"})"});
  // The temporary Params lives until the end of the full expression, so its address is good for
  // the whole call but must not be kept beyond it.
  Reply r = client_->ClusterPartitions->GetClusterPartitionByID(&Params().WithID(42));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kDeclared);
  // The declared 404 has no payload, so the body the peer sent does not show up in the text.
  EXPECT_EQ(r.error->Error(), "[GET /public/clusterPartitions/{id}][404] getClusterPartitionByIdNotFound ");
  EXPECT_EQ(Last().target, "/ivraservices/api/v1/public/clusterPartitions/42");
  peer_.Script({.status = 404, .body = R"({"errorCode":"gone"})"});
  r = client_->Nodes->GetNodeByID(&Params().WithID(42));
  EXPECT_EQ(r.error->kind, ErrorKind::kDefault);
  // Without a declared 404 the same body is decoded into the default record; the missing message
  // is rendered as empty.
  EXPECT_EQ(r.error->record->payload().model->Render(), "&{ErrorCode:gone Message:}");
}

}  // namespace
}  // namespace velantra::qa::swagger::client
