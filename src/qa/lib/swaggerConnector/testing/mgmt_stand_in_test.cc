/*
 * Tests the wire table, which describes each operation's method, path, parameters, body and
 * statuses as short text, and the server that checks requests against it and answers with fixtures
 * or scripted replies. The table tests send no requests. The others go through
 * MgmtStandInTest::Send, which adds the client's default headers and returns the reply, to be
 * compared with the server's log, counts and fixtures. Log, counts and scripts belong to the one
 * server of a test, so loops that inspect the log clear it before each request. Derived fixtures
 * differ in the options they start that server with.
 */
#include "qa/lib/swaggerConnector/testing/mgmt_stand_in.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "open_util/base/bounded_wait_testing.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::swagger::testing {
namespace {

// --- The table as data.

TEST(WireTableTest, HoldsTheOperationsOfEveryTagOnce) {
  const WireTable& table = DefaultWireTable();
  ASSERT_EQ(table.rows().size(), 117u);
  std::map<std::string, int> per_tag;
  // Method and path together identify a route, so the same path may appear under several methods
  // but a pair may not repeat.
  std::set<std::pair<std::string, std::string>> routes;
  for (const WireRow& row : table.rows()) {
    ++per_tag[row.tag];
    EXPECT_TRUE(routes.emplace(row.method, row.path).second) << row.id << ": route given twice";
    // Compares addresses, not contents. If two rows shared an id, Find could return only one of
    // them and the check would fail for the other.
    EXPECT_EQ(table.Find(row.id), &row);
  }
  // The counts add up to the 117 rows checked above. Adding or removing an operation means
  // changing both numbers, while moving one to another tag changes only this map.
  const std::map<std::string, int> want = {
      {"access_tokens", 1}, {"active_directory", 5}, {"alert_delivery_rules", 2},
      {"alerts", 6},        {"audit", 1},            {"backup_jobs", 12},
      {"backup_sources", 18}, {"certificates", 3},   {"cluster", 3},
      {"cluster_partitions", 5}, {"clusters", 19},   {"disks", 6},
      {"groups", 4},        {"nodes", 5},            {"principals", 8},
      {"privileges", 1},    {"roles", 4},            {"s_m_b_file_opens", 2},
      {"scheduler", 4},     {"snmp", 2},             {"static_route", 3},
      {"vlan", 3}};
  EXPECT_EQ(per_tag, want);
}

TEST(WireTableTest, NamesOnlyRegisteredModelsAndGivesEachDeclaredStatusAFixtureOfItsKind) {
  // Needed only for FixtureBody; no request is sent to it.
  MgmtStandIn stand_in;
  for (const WireRow& row : DefaultWireTable().rows()) {
    if (row.body == WireBody::kModel || row.body == WireBody::kModelList) {
      EXPECT_NE(models::FindModel(row.body_model), nullptr) << row.id << " " << row.body_model;
    }
    for (const WireStatus& s : row.statuses) {
      const std::string body = stand_in.FixtureBody(row.id, s.code);
      if (s.payload == WirePayload::kNone) {
        EXPECT_EQ(body, "") << row.id;
        // Empty text is not JSON, so a status without a payload must not reach the parser below.
        continue;
      }
      if (s.payload == WirePayload::kModel || s.payload == WirePayload::kModelList) {
        EXPECT_NE(models::FindModel(s.model), nullptr) << row.id << " " << s.model;
      }
      Json::Value v;
      std::istringstream in(body);
      ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << row.id;
      // A single model is the one payload whose fixture may be something other than an array;
      // every other payload in this table has to give one.
      EXPECT_EQ(v.isArray(), s.payload != WirePayload::kModel) << row.id << " " << body;
    }
  }
}

TEST(WireTableTest, ParsesTheRowForms) {
  WireRow row;
  std::string error;
  // The compact forms in one row: the braces in "{id}:i64" make a path parameter, which is
  // required, the brackets in "200:[M]" make the payload a list of M, and the "!" of "404!" sets
  // the status's last field and leaves it without a payload.
  ASSERT_TRUE(ParseWireRow({"t", "Op", "PUT", "/a/{id}", "{id}:i64", "Model", "200:[M] 404!"},
                           &row, &error))
      << error;
  ASSERT_EQ(row.params.size(), 1u);
  EXPECT_EQ(row.params[0], (WireParam{"id", WirePlace::kPath, WireKind::kI64, WirePresence::kRequired}));
  EXPECT_EQ(row.body, WireBody::kModel);
  ASSERT_EQ(row.statuses.size(), 2u);
  EXPECT_EQ(row.statuses[0], (WireStatus{200, WirePayload::kModelList, "M", false}));
  EXPECT_EQ(row.statuses[1], (WireStatus{404, WirePayload::kNone, "", true}));

  struct Bad {
    WireRowText text;
    std::string why;
  };
  // Each row breaks one rule and is otherwise well formed. The first two are a pair: a placeholder
  // in the path without a parameter, and a path parameter without a placeholder. A "!" status
  // cannot name a payload, and a list of bool is not a known kind although a single bool is.
  const Bad bad[] = {
      {{"t", "Op", "GET", "/a/{id}", "", "", "200"}, "placeholder"},
      {{"t", "Op", "GET", "/a", "{id}:i64", "", "200"}, "disagree"},
      {{"t", "Op", "GET", "/a", "x:float?", "", "200"}, "not understood"},
      {{"t", "Op", "GET", "/a", "x:bool[]", "", "200"}, "not understood"},
      {{"t", "Op", "GET", "/a", "x:text? x:text?", "", "200"}, "twice"},
      {{"t", "Op", "GET", "/a", "", "", ""}, "no status"},
      {{"t", "Op", "GET", "/a", "", "", "200 200"}, "twice"},
      {{"t", "Op", "GET", "/a", "", "", "404!:M"}, "not understood"},
      {{"t", "Op", "FETCH", "/a", "", "", "200"}, "bad method"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ParseWireRow(b.text, &row, &error)) << b.why;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
}

TEST(WireTableTest, WritesEveryRowBackInTheFormItParses) {
  for (const WireRow& row : DefaultWireTable().rows()) {
    // The round trip compares formatted text with formatted text, so a row may be written in
    // another parameter order in the table and still pass.
    const WireRowStrings text = FormatWireRow(row);
    WireRow again;
    std::string error;
    ASSERT_TRUE(ParseWireRow(text.View(), &again, &error)) << error;
    EXPECT_EQ(FormatWireRow(again), text) << row.id;
  }
  WireRow row;
  std::string error;
  ASSERT_TRUE(ParseWireRow({"t", "Op", "GET", "/a/{id}", "z:i32[] {id}:text a:bool? m:i64", "",
                            "200:any 404!"},
                           &row, &error));
  // Formatting puts the path parameter first and then the query parameters by name, so "z {id} a
  // m" comes back as "{id} a m z". That is also the order in which the server wants a query to be
  // sent.
  EXPECT_EQ(FormatWireRow(row).params, "{id}:text a:bool? m:i64 z:i32[]");
  EXPECT_EQ(FormatWireRow(row).statuses, "200:any 404!");
}

TEST(WireTableTest, ParsesKindsAsTheClientWritesThem) {
  struct Case {
    WireKind kind;
    std::string text;
    bool ok;
  };
  // A number must be spelled exactly as it would be printed: no plus sign, no leading zeros, no
  // "-0". The limits of each width are included, so 2147483647 is an i32 and 2147483648 is not.
  // Text is the only kind tried here that takes an empty value, and bool takes the lower-case
  // words alone.
  const Case cases[] = {
      {WireKind::kI64, "0", true},           {WireKind::kI64, "-7", true},
      {WireKind::kI64, "007", false},        {WireKind::kI64, "-0", false},
      {WireKind::kI64, "+1", false},         {WireKind::kI64, "", false},
      {WireKind::kI64, "9223372036854775807", true},
      {WireKind::kI64, "9223372036854775808", false},
      {WireKind::kI32, "2147483647", true},  {WireKind::kI32, "-2147483648", true},
      {WireKind::kI32, "2147483648", false}, {WireKind::kU64, "18446744073709551615", true},
      {WireKind::kU64, "-1", false},         {WireKind::kBool, "false", true},
      {WireKind::kBool, "False", false},     {WireKind::kBool, "1", false},
      {WireKind::kText, "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsesAs(c.kind, c.text), c.ok) << c.text;
}

// --- Requests over HTTPS with plain libcurl.

struct CurlReply {
  CURLcode code = CURLE_OK;
  // Remains 0 when no status line was received, which tells a lost reply from an HTTP error.
  long status = 0;
  long redirects = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The tests fill this with designated initializers, which C++ accepts only in declaration order,
// so reordering the fields breaks them.
struct CurlRequest {
  std::string method = "GET";
  std::string target;  // below the base path
  // Unset differs from an empty string: only a set body is handed to libcurl, and only then does a
  // GET get a default Content-Type.
  std::optional<std::string> body;
  // Replace the defaults (Accept and, with a body or on a non-GET,
  // Content-Type); "Name:" removes one.
  std::vector<std::string> headers;
  std::string host = "localhost";
  bool ca = true;
  bool follow = false;
  long timeout_msecs = 10000;
};

// libcurl may deliver a body in several pieces, so this appends. Returning fewer bytes than were
// given would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t CollectHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive in HTTP, so lower case lets a test look one up however the
    // server wrote it.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

class MgmtStandInTest : public ::testing::Test {
 protected:
  // Delegates to the constructor below, which derived fixtures call with options of their own, so
  // all of them are set up the same way.
  MgmtStandInTest() : MgmtStandInTest(MgmtStandIn::Options{}) {}
  explicit MgmtStandInTest(MgmtStandIn::Options options) : stand_in_(std::move(options)) {
    curl_ = curl_easy_init();
  }
  ~MgmtStandInTest() override { curl_easy_cleanup(curl_); }

  CurlReply Send(const CurlRequest& r) {
    CurlReply out;
    // Clears the options of the previous Send, so its body, headers or timeout cannot leak into
    // this request. libcurl keeps open connections across a reset, so later requests may reuse
    // one.
    curl_easy_reset(curl_);
    const bool tls = stand_in_.options().tls;
    // The URL carries no port. The CONNECT_TO list set below redirects the connection, while the
    // Host header and the certificate check still use r.host.
    const std::string url =
        (tls ? "https://" : "http://") + r.host + stand_in_.options().base_path + r.target;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // The list clients take: every served host, then a catch-all.
    curl_slist* connect_to = nullptr;
    for (const std::string& entry :
         kavix::cloud::testing::SplitText(stand_in_.ConnectToList(), ',', true)) {
      connect_to = curl_slist_append(connect_to, entry.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connect_to);
    // Without the CA file: the system roots.
    if (r.ca) curl_easy_setopt(curl_, CURLOPT_CAINFO, stand_in_.ca_file().c_str());
    // Replaces only the method word. Whether a body is sent depends on POSTFIELDS, and a followed
    // redirect repeats this same method.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.body) {
      // libcurl keeps this pointer and does not copy the data, so r.body has to live until the
      // transfer ends. The size is passed along because libcurl would otherwise measure the text
      // up to the first zero byte.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, r.body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body->size()));
    }
    if (r.method != "GET" && !r.body) curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, 0L);
    curl_slist* headers = nullptr;
    // Keeps libcurl from announcing a larger body with "Expect: 100-continue" and waiting for the
    // server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    bool accept = false, type = false;
    for (const auto& h : r.headers) {
      // "Accept:" with nothing after it also matches, so a test that removes the header does not
      // get the default back. The match is case-sensitive, so tests have to write these two names
      // exactly like this.
      accept = accept || h.starts_with("Accept:");
      type = type || h.starts_with("Content-Type:");
      headers = curl_slist_append(headers, h.c_str());
    }
    if (!accept) headers = curl_slist_append(headers, "Accept: application/json");
    if (!type) {
      // Without this line libcurl would label a body as a web form. The bare "Content-Type:" on a
      // GET without a body makes sure that no such header goes out.
      headers = curl_slist_append(headers, r.body || r.method != "GET"
                                               ? "Content-Type: application/json"
                                               : "Content-Type:");
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, r.follow ? 1L : 0L);
    // The redirect test counts on this limit of ten.
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, r.timeout_msecs);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &out.headers);
    out.code = curl_easy_perform(curl_);
    // Read even after a failed transfer: when the deadline passes between head and body, the
    // status is already known and the slow-reply test expects to see it.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(curl_, CURLINFO_REDIRECT_COUNT, &out.redirects);
    // libcurl only borrows these lists, so they may be freed no earlier than here. The handle
    // still holds the stale pointers afterwards, which is why every Send starts with a reset.
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    return out;
  }

  MgmtStandIn stand_in_;
  CURL* curl_ = nullptr;
};

// Joins all problems of one logged request, so a test can search for its expected text without
// knowing which position it has. The result is empty when the request was accepted.
std::string Problems(const MgmtLoggedRequest& e) {
  std::string out;
  for (const auto& p : e.problems) out += p + "; ";
  return out;
}

// Escapes as the client does: a form component (blank as "+"), or one path
// segment.
std::string Escape(const std::string& text, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that isalnum gets a valid argument and c >> 4 stays between
  // 0 and 15 for non-ASCII text, which is escaped byte by byte.
  for (unsigned char c : text) {
    // The second set stays bare only in a path segment. So "a b/c,d" becomes "a%20b%2Fc%2Cd" in a
    // path and "a+b%2Fc%2Cd" in a query.
    if (std::isalnum(c) || std::string_view("-_.~").find(static_cast<char>(c)) != std::string_view::npos ||
        (!form && std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else if (form && c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The values are picked to be awkward: text with a blank, a slash and a comma that all need care
// in escaping, an i64 just past 2^53 that a double could not hold exactly, and the largest u64.
// `list` makes no difference for bool and u64, where a single value serves for both.
std::string Sample(WireKind kind, bool list) {
  switch (kind) {
    case WireKind::kText: return list ? "x y,z" : "a b/c,d";
    case WireKind::kBool: return "false";
    case WireKind::kI32: return list ? "7,-2" : "-7";
    case WireKind::kI64: return list ? "1,-22" : "-9007199254740993";
    case WireKind::kU64: return "18446744073709551615";
  }
  return "";
}

std::string SampleBody(const WireRow& row) {
  // Rows without a registered model, and models that give no JSON, fall back to "{}". The
  // non-empty bodies end in exactly one line feed, because the server refuses a JSON body with
  // none or with two.
  const models::ModelDesc* desc = models::FindModel(row.body_model);
  const std::string record =
      desc ? models::testing::Full(*desc).ToJson().value_or("{}") : std::string("{}");
  switch (row.body) {
    case WireBody::kNone: return "";
    case WireBody::kModel:
    case WireBody::kRecord: return record + "\n";
    case WireBody::kModelList: return "[" + record + "]\n";
    case WireBody::kBool: return "true\n";
    case WireBody::kI64Array: return "[1,22,-3]\n";
  }
  return "";
}

// A request of every row, every parameter filled, as the client sends it.
CurlRequest SampleRequest(const WireRow& row) {
  CurlRequest req{.method = row.method};
  std::string path = row.path;
  std::vector<std::pair<std::string, std::string>> query;
  for (const WireParam& p : row.params) {
    const std::string value = Sample(p.kind, p.presence == WirePresence::kList);
    if (p.place == WirePlace::kPath) {
      // The + 2 covers the braces: for a parameter named id the four characters of "{id}" are
      // replaced. The placeholder is there to be found because ParseWireRow refuses a row whose
      // path and parameters disagree.
      path.replace(path.find("{" + p.name + "}"), p.name.size() + 2, Escape(value, false));
    } else {
      query.emplace_back(p.name, value);
    }
  }
  // Parameters have to arrive in name order, or the server reports them as out of order. Sorting
  // comes before escaping, so it is the plain names that are compared.
  std::sort(query.begin(), query.end());
  std::string q;
  for (const auto& [name, value] : query) {
    // The comma of a list is escaped with the rest of the value: "7,-2" is sent as "7%2C-2". A
    // bare comma would be refused as not form-encoded.
    q += (q.empty() ? "?" : "&") + Escape(name, true) + "=" + Escape(value, true);
  }
  req.target = path + q;
  if (row.body != WireBody::kNone) req.body = SampleBody(row);
  return req;
}

TEST_F(MgmtStandInTest, TakesASampleRequestOfEveryOperationAndAnswersItsFixture) {
  for (const WireRow& row : stand_in_.table().rows()) {
    stand_in_.ClearLog();
    const CurlRequest req = SampleRequest(row);
    const CurlReply reply = Send(req);
    ASSERT_EQ(reply.code, CURLE_OK) << row.id;
    const auto log = stand_in_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].operation, row.id) << req.method << " " << req.target;
    EXPECT_TRUE(log[0].problems.empty()) << row.id << " " << req.target << ": " << Problems(log[0]);
    // Without a script the server answers with the first status of the row, so the order of the
    // statuses in a row matters.
    EXPECT_EQ(reply.status, row.statuses.front().code) << row.id << ": " << reply.body;
    EXPECT_EQ(reply.body, stand_in_.FixtureBody(row.id, row.statuses.front().code)) << row.id;
  }
  EXPECT_EQ(stand_in_.mismatches(), 0);
}

TEST_F(MgmtStandInTest, TakesWellFormedRequestsOfEveryShape) {
  struct Case {
    std::string op;
    CurlRequest req;
    long status;
  };
  // These are the permitted edges of rules the next test enforces. An empty value passes for names
  // here but not for the domain of GetGroups there, so that rule belongs to the parameter. The
  // array bodies accept "null" where a single-object body does not, and null fields inside an
  // object are fine. UpdateCluster is a PUT that takes no body at all.
  const Case cases[] = {
      {"GetGroups", {.target = "/public/groups"}, 200},
      {"GetGroups", {.target = "/public/groups?domain=a+b&name=x%2Fy"}, 200},
      {"GetAlerts", {.target = "/public/alerts?maxAlerts=0"}, 200},
      {"GetAlerts", {.target = "/public/alerts?alertTypeList=7%2C-2&maxAlerts=5"}, 200},
      {"GetBackupJobs", {.target = "/backupjobs?names="}, 200},
      {"GetBackupJobs", {.target = "/backupjobs?envTypes=1%2C22%2C-3&isActive=false"}, 200},
      {"GetAlertById", {.target = "/public/alerts/a%2Fb%20c"}, 200},
      {"UpdateRole", {.method = "PUT", .target = "/public/roles/r$&+:=@.~", .body = "{}\n"}, 200},
      {"GetBackupJobById", {.target = "/backupjobs/-3"}, 200},
      {"DeleteBackupJob", {.method = "DELETE", .target = "/backupjobs/42", .body = "false\n"}, 200},
      {"DeleteSchedulerJobs", {.method = "DELETE", .target = "/public/scheduler", .body = "null\n"}, 204},
      {"DeleteSchedulerJobs",
       {.method = "DELETE", .target = "/public/scheduler", .body = "[1,22,-3]\n"}, 204},
      {"GenerateAccessToken",
       {.method = "POST", .target = "/public/accessTokens",
        .body = R"({"password":null,"username":null})" "\n"}, 201},
      {"AddActiveDirectoryPrincipals",
       {.method = "POST", .target = "/public/activeDirectory/principals", .body = "null\n"}, 201},
      {"AddActiveDirectoryPrincipals",
       {.method = "POST", .target = "/public/activeDirectory/principals", .body = "[{}]\n"}, 201},
      {"DeleteActiveDirectoryEntry",
       {.method = "DELETE", .target = "/public/activeDirectory", .body = "{}\n"}, 204},
      {"UpdateCluster", {.method = "PUT", .target = "/cluster"}, 200},
      {"MarkDiskForRemoval", {.method = "DELETE", .target = "/disks/42"}, 202},
      {"GetClusterPartitionById", {.target = "/public/clusterPartitions/42"}, 200},
      {"ResolveImportedBackupSources",
       {.method = "POST", .target = "/backupsources/reconcileImportedBackupSources", .body = "{}\n"},
       200},
      {"UpdateBackupSourceAccessInfo", {.method = "PUT", .target = "/backupsources/7", .body = "{}\n"},
       200},
      {"GetSmbFileOpens", {.target = "/public/smbFileOpens?cookie=c&pageCount=0"}, 200},
  };
  for (const Case& c : cases) {
    stand_in_.ClearLog();
    const CurlReply reply = Send(c.req);
    ASSERT_EQ(reply.code, CURLE_OK) << c.req.target;
    EXPECT_EQ(reply.status, c.status) << c.req.method << " " << c.req.target << ": " << reply.body;
    const auto log = stand_in_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].operation, c.op) << c.req.target;
    EXPECT_TRUE(log[0].problems.empty()) << c.req.target << ": " << Problems(log[0]);
    // The same operation appears in several cases, so a count of 1 holds only because ClearLog
    // resets the counts too.
    EXPECT_EQ(stand_in_.Count(c.op), 1);
    EXPECT_EQ(stand_in_.mismatches(), 0);
  }
}

TEST_F(MgmtStandInTest, AnswersEveryMismatchWith400AndLogsWhy) {
  struct Case {
    CurlRequest req;
    std::string why;
  };
  // A raw string would take \n as two literal characters, so the line feed is appended to it
  // separately.
  const std::string lf = "\n";
  // Each `why` is a fragment of the expected problem text; an empty one marks a request that must
  // be accepted. libcurl resolves "/../" before sending, so
  // "/ivraservices/api/v1/../public/groups" arrives as "/ivraservices/api/public/groups", outside
  // the base path. "1%2Cx" is encoded properly but has a bad element, while "1,2" has good
  // elements and bad encoding. "[1.0]" is refused like "[1.5]": the spelling counts, not the
  // value.
  const Case cases[] = {
      // method and path
      {{.method = "PATCH", .target = "/public/groups", .body = "{}\n"}, "no operation takes PATCH"},
      {{.target = "/public/nothing"}, "no operation has this path"},
      {{.target = "/public//groups"}, "no operation has this path"},
      {{.target = "/../public/groups"}, "not below"},
      {{.target = ""}, "not below"},
      {{.target = "?name=a"}, "not below"},
      {{.target = "/"}, "no operation has this path"},
      {{.target = "/public/alerts/a,b"}, "not escaped as one"},
      {{.target = "/public/alerts/%2E%2E"}, "path parameter id is \"..\""},
      {{.target = "/public/alerts/%2e"}, "path parameter id is \".\""},
      {{.target = "/public/alerts/%zz"}, "not escaped as one"},
      {{.method = "PUT", .target = "/public/roles/", .body = "{}\n"}, "path parameter name is \"\""},
      {{.target = "/disks/abc"}, "\"abc\" is no i64"},
      {{.target = "/disks/007"}, "is no i64"},
      {{.method = "DELETE", .target = "/public/vlans/2147483648"}, "is no i32"},
      // query
      {{.target = "/public/groups?bogus=1"}, "bogus is not the operation's"},
      {{.target = "/public/groups?name=a&domain=b"}, "out of order"},
      {{.target = "/public/groups?name=a&name=b"}, "repeated"},
      {{.target = "/public/groups?domain="}, "domain is sent empty"},
      {{.target = "/public/groups?domain"}, "not form-encoded"},
      {{.target = "/public/groups?domain=a%20b"}, ""},  // "%20" for a blank is still a blank
      {{.target = "/public/cluster?fetchStats=yes"}, "is no bool"},
      {{.target = "/disks?ids=1%2Cx"}, "is no list of i64"},
      {{.target = "/disks?ids=1,2"}, "not form-encoded"},
      {{.target = "/public/alerts?maxAlerts=1.5"}, "is no i32"},
      {{.target = "/public/alerts?alertTypeList=4294967296&maxAlerts=1"}, "is no list of i32"},
      {{.target = "/public/alerts"}, "required query maxAlerts not sent"},
      // headers
      {{.target = "/public/groups", .headers = {"Accept:"}}, "Accept is not"},
      {{.target = "/public/groups", .headers = {"Accept: */*"}}, "Accept is not"},
      {{.target = "/public/groups", .headers = {"Content-Type: application/json"}},
       "Content-Type on a GET"},
      {{.method = "DELETE", .target = "/disks/1", .headers = {"Content-Type:"}},
       "Content-Type is not"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "{}\n",
        .headers = {"Content-Type: application/json; charset=utf-8"}},
       "Content-Type is not"},
      {{.target = "/public/groups", .headers = {"Cookie: a=b"}}, "a Cookie"},
      {{.target = "/public/groups", .headers = {"Authorization: Bearer abc"}},
       "an Authorization header"},
      // body
      {{.method = "POST", .target = "/public/accessTokens"}, "no body"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "{}"}, "line feed"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "{}\n\n"}, "line feed"},
      {{.method = "POST", .target = "/public/accessTokens", .body = " {}\n"}, "line feed"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "{}{}\n"}, "not one JSON value"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "{\"a\":1,}\n"},
       "not one JSON value"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "[]\n"}, "not a JSON object"},
      {{.method = "POST", .target = "/public/accessTokens", .body = "null\n"}, "not a JSON object"},
      {{.method = "POST", .target = "/public/accessTokens", .body = R"({"password":5})" + lf},
       "is no AccessTokenCredential"},
      {{.method = "POST", .target = "/public/accessTokens", .body = R"({"username":"\u003c"})" + lf},
       "escapes"},
      {{.target = "/public/groups", .body = "{}\n"}, "a body where the operation takes none"},
      {{.method = "PUT", .target = "/cluster", .body = "{}\n"}, "a body where"},
      {{.method = "DELETE", .target = "/backupjobs/1", .body = "\"false\"\n"}, "bare true or false"},
      {{.method = "DELETE", .target = "/backupjobs/1"}, "no body"},
      {{.method = "DELETE", .target = "/public/scheduler", .body = "[1.5]\n"}, "no 64-bit integer"},
      {{.method = "DELETE", .target = "/public/scheduler", .body = "[1.0]\n"}, "no 64-bit integer"},
      {{.method = "DELETE", .target = "/public/scheduler", .body = "{}\n"}, "array of integers"},
      {{.method = "POST", .target = "/public/activeDirectory/principals", .body = "{}\n"},
       "not a JSON array"},
      {{.method = "POST", .target = "/public/activeDirectory/principals", .body = "[1]\n"},
       "no JSON object"},
  };
  for (const Case& c : cases) {
    stand_in_.ClearLog();
    const CurlReply reply = Send(c.req);
    ASSERT_EQ(reply.code, CURLE_OK) << c.req.target;
    const auto log = stand_in_.Log();
    ASSERT_EQ(log.size(), 1u) << c.req.target;
    if (c.why.empty()) {
      EXPECT_TRUE(log[0].problems.empty()) << c.req.target << ": " << Problems(log[0]);
      continue;
    }
    EXPECT_EQ(reply.status, 400) << c.req.method << " " << c.req.target;
    // A request can break more than one rule, as a GET with a body also carries a Content-Type, so
    // the text is searched for among all problems.
    EXPECT_NE(Problems(log[0]).find(c.why), std::string::npos)
        << c.req.method << " " << c.req.target << ": " << Problems(log[0]);
    EXPECT_EQ(log[0].status, 400);
    EXPECT_EQ(stand_in_.mismatches(), 1);
    Json::Value v;
    std::istringstream in(reply.body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr));
    // The client is told the same reason that the log records.
    EXPECT_NE(v["message"].asString().find(c.why), std::string::npos);
  }
}

TEST_F(MgmtStandInTest, RepliesAsScripted) {
  // Two JSON values in a row, which no strict parser takes as one document. Scripted bodies are
  // sent as given, so clients can be tested against broken replies.
  const std::string kTwoValues = "{}{\"a\":1}";
  struct Case {
    std::string op;
    CurlRequest req;
    MgmtReply reply;
    long status;
    std::string body;          // "*": the fixture of `status`
    std::string content_type;  // "-": no header
  };
  const CurlRequest get_groups{.target = "/public/groups"};
  const CurlRequest create_group{.method = "POST", .target = "/public/groups", .body = "{}\n"};
  const CurlRequest delete_roles{.method = "DELETE", .target = "/public/roles", .body = "{}\n"};
  // A reply that leaves the body unset gets the fixture of its status, while an empty body really
  // sends nothing and drops the Content-Type as well. An empty content_type drops only the header.
  // A 204 never delivers its scripted body, since HTTP allows none there, but its Content-Type
  // still arrives.
  const Case cases[] = {
      {"GetGroups", get_groups, {}, 200, "*", "application/json"},
      {"GetGroups", get_groups, {.status = 418}, 418, "*", "application/json"},
      {"CreateGroup", create_group, {.status = 200}, 200, "*", "application/json"},
      {"CreateGroup", create_group, {}, 201, "*", "application/json"},
      {"DeleteRoles", delete_roles, {}, 204, "", "-"},
      {"DeleteRoles", delete_roles, {.body = "{\"x\":1}"}, 204, "", "application/json"},
      {"GetGroups", get_groups, {.body = ""}, 200, "", "-"},
      {"GetGroups", get_groups, {.body = "  \n"}, 200, "  \n", "application/json"},
      {"GetGroups", get_groups, {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       500, "<html>oops</html>", "text/html"},
      {"GetGroups", get_groups, {.body = kTwoValues}, 200, kTwoValues, "application/json"},
      {"GetGroups", get_groups, {.body = "[]", .content_type = ""}, 200, "[]", "-"},
      {"GetGroups", get_groups, {.body = "[]", .content_type = "application/json; charset=utf-8"},
       200, "[]", "application/json; charset=utf-8"},
      {"GetGroups", get_groups, {.body = "\x89PNG", .content_type = "image/png"}, 200, "\x89PNG",
       "image/png"},
      {"GetGroups", get_groups, {.body = "[]", .content_type = "application/"}, 200, "[]",
       "application/"},
      {"GetClusterPartitionById", {.target = "/public/clusterPartitions/5"}, {.status = 404}, 404,
       "", "-"},
  };
  for (const Case& c : cases) {
    // A script serves one request unless `times` says more, so this Send uses it up and the next
    // case starts without leftovers.
    stand_in_.Script(c.op, c.reply);
    const CurlReply reply = Send(c.req);
    ASSERT_EQ(reply.code, CURLE_OK) << c.op;
    EXPECT_EQ(reply.status, c.status) << c.op;
    EXPECT_EQ(reply.body, c.body == "*" ? stand_in_.FixtureBody(c.op, c.status) : c.body) << c.op;
    const auto type = reply.headers.find("content-type");
    EXPECT_EQ(type == reply.headers.end() ? "-" : type->second, c.content_type) << c.op;
  }
  // Undeclared statuses carry a RequestError.
  Json::Value v;
  std::istringstream in(stand_in_.FixtureBody("CreateGroup", 200));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr));
  EXPECT_TRUE(v.isMember("errorCode") && v.isMember("message"));
}

TEST_F(MgmtStandInTest, ScriptsRunInTurnThenTheDefaultReturns) {
  // Scripts for one operation queue up: two replies of 503, then one of 418, and the fourth
  // request finds the queue empty and gets the usual 200.
  stand_in_.Script("GetGroups", {.status = 503, .times = 2});
  stand_in_.Script("GetGroups", {.status = 418});
  std::vector<long> got;
  for (int i = 0; i < 4; ++i) got.push_back(Send({.target = "/public/groups"}).status);
  EXPECT_EQ(got, (std::vector<long>{503, 503, 418, 200}));
  // A script of one operation leaves the others alone.
  stand_in_.Script("GetRoles", {.status = 500});
  EXPECT_EQ(Send({.target = "/public/groups"}).status, 200);
  EXPECT_EQ(Send({.target = "/public/roles"}).status, 500);
  // Scripted and ordinary replies both count: four requests from the loop and one after it.
  EXPECT_EQ(stand_in_.Count("GetGroups"), 5);
  EXPECT_EQ(stand_in_.Count("GetRoles"), 1);
}

TEST_F(MgmtStandInTest, SlowRepliesRunPastTheClientsDeadline) {
  // Head late: nothing arrives before the deadline.
  stand_in_.Script("GetGroups", {.head_delay_msecs = 5000});
  CurlReply reply = Send({.target = "/public/groups", .timeout_msecs = 300});
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  // Still 0, because the deadline passed before a status line came.
  EXPECT_EQ(reply.status, 0);
  // Body late: the head arrives, the body does not.
  stand_in_.Script("GetGroups", {.body_delay_msecs = 5000});
  reply = Send({.target = "/public/groups", .timeout_msecs = 300});
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(reply.status, 200);
  // A request counts once it has arrived, even if the client gave up before the reply was
  // complete.
  EXPECT_EQ(stand_in_.Count("GetGroups"), 2);
  // Within the deadline a slow body arrives whole.
  stand_in_.Script("GetGroups", {.body_delay_msecs = 50});
  reply = Send({.target = "/public/groups"});
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, stand_in_.FixtureBody("GetGroups", 200));
}

TEST_F(MgmtStandInTest, DropsTheConnectionOnceAndCountsTheOneRequest) {
  // This is the first request on the handle, so it opens a new connection. libcurl resends by
  // itself only when a reused connection dies before any reply, so the count of 1 below holds.
  stand_in_.Script("DeleteBackupJob", {.drop = true});
  CurlReply reply = Send({.method = "DELETE", .target = "/backupjobs/9", .body = "true\n"});
  EXPECT_NE(reply.code, CURLE_OK);
  EXPECT_EQ(stand_in_.Count("DeleteBackupJob"), 1);
  ASSERT_EQ(stand_in_.Log().size(), 1u);
  // -1 stands in the log for a reply that was never sent.
  EXPECT_EQ(stand_in_.Log()[0].status, -1);
  // The script was for one request, so the same call now succeeds.
  reply = Send({.method = "DELETE", .target = "/backupjobs/9", .body = "true\n"});
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
}

TEST_F(MgmtStandInTest, RedirectsToItselfOrAnotherHost) {
  stand_in_.Script("GetGroups", {.redirects = 3});
  CurlReply reply = Send({.target = "/public/groups?name=a", .follow = true});
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.redirects, 3);
  // Three redirected requests plus the one that gets the real answer.
  EXPECT_EQ(stand_in_.Count("GetGroups"), 4);
  for (const auto& e : stand_in_.Log()) EXPECT_EQ(e.target, "/ivraservices/api/v1/public/groups?name=a");

  // libcurl gives up after ten; the stand-in has sent eleven redirects.
  stand_in_.ClearLog();
  // Send allows ten redirects: the first request and ten followed ones make eleven, and the
  // redirect that answers the eleventh is one too many.
  stand_in_.Script("GetGroups", {.redirects = 11});
  reply = Send({.target = "/public/groups", .follow = true});
  EXPECT_EQ(reply.code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(stand_in_.Count("GetGroups"), 11);
  stand_in_.ClearScripts();

  stand_in_.Script("UpdateGroup", {.redirects = 1, .redirect_status = 307,
                                   .redirect_host = "elsewhere.test"});
  // Redirects are not followed here, so the other host is never contacted and only the Location
  // header is checked.
  reply = Send({.method = "PUT", .target = "/public/groups", .body = "{}\n"});
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 307);
  EXPECT_EQ(reply.headers["location"], "https://elsewhere.test/ivraservices/api/v1/public/groups");
}

TEST_F(MgmtStandInTest, FaultsOfTheSharedScriptNameTheOperation) {
  const std::string dir = kavix::cloud::testing::MakeTempDir("mgmt_faults");
  const std::string file = dir + "/faults";
  std::ofstream(file) << "# one fault\naction=GetRoles status=503 code=KBusy count=1 retry_after=2\n";
  std::string error;
  ASSERT_TRUE(stand_in_.LoadFaultScript(file, &error)) << error;
  // A request for another operation comes first, to show that it neither gets the fault nor uses
  // up its count of one.
  CurlReply reply = Send({.target = "/public/groups"});
  EXPECT_EQ(reply.status, 200);
  reply = Send({.target = "/public/roles"});
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.headers["retry-after"], "2");
  EXPECT_NE(reply.body.find("KBusy"), std::string::npos);
  EXPECT_EQ(Send({.target = "/public/roles"}).status, 200);
  std::filesystem::remove_all(dir);
}

TEST_F(MgmtStandInTest, RefusesTlsWithoutTheCaOrForAnotherName) {
  CurlReply reply = Send({.target = "/public/groups", .ca = false});
  EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(reply.code);
  reply = Send({.target = "/public/groups", .host = "other.test"});
  EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(reply.code);
  // Both attempts ended in the TLS handshake, before any HTTP request could be sent.
  EXPECT_EQ(stand_in_.requests(), 0);
  EXPECT_EQ(Send({.target = "/public/groups"}).status, 200);
}

TEST_F(MgmtStandInTest, LogsMaskSecrets) {
  const std::string body =
      R"({"password":"hunter2-secret","username":"admin"})" "\n";
  ASSERT_EQ(Send({.method = "POST", .target = "/public/accessTokens", .body = body}).status, 201);
  const auto log = stand_in_.Log();
  ASSERT_EQ(log.size(), 1u);
  // Masking works on the single field: the password is gone while the username beside it can still
  // be read.
  EXPECT_EQ(log[0].body.find("hunter2-secret"), std::string::npos) << log[0].body;
  EXPECT_NE(log[0].body.find("admin"), std::string::npos) << log[0].body;
  // Lists of records are masked too; a body without secrets is logged as sent.
  ASSERT_EQ(Send({.method = "POST", .target = "/public/activeDirectory/principals",
                  .body = R"([{"password":"hunter2-secret"}])" "\n"})
                .status,
            201);
  ASSERT_EQ(Send({.method = "DELETE", .target = "/backupjobs/3", .body = "false\n"}).status, 200);
  const auto more = stand_in_.Log();
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[1].body.find("hunter2-secret"), std::string::npos) << more[1].body;
  EXPECT_EQ(more[2].body, "false\n");
}

class MgmtStandInTokenTest : public MgmtStandInTest {
 protected:
  static MgmtStandIn::Options WithToken() {
    // The process id keeps test processes that run at the same time from sharing one log file.
    log_file_ = "/tmp/mgmt_stand_in_token_log_" + std::to_string(getpid());
    MgmtStandIn::Options o;
    o.bearer_token = "tok-3f9a1c";
    o.request_log = log_file_;
    return o;
  }
  MgmtStandInTokenTest() : MgmtStandInTest(WithToken()) {}
  ~MgmtStandInTokenTest() override { std::remove(log_file_.c_str()); }
  // Static because WithToken runs before the base class is constructed, when the members of this
  // object do not exist yet.
  static inline std::string log_file_;
};

class TwoHostsTest : public MgmtStandInTest {
 protected:
  static MgmtStandIn::Options TwoHosts() {
    MgmtStandIn::Options o;
    // The certificate check fails for a name that is not listed, so the second host must be here
    // for a client to follow a redirect to it.
    o.hosts = {"localhost", "elsewhere.test"};
    return o;
  }
  TwoHostsTest() : MgmtStandInTest(TwoHosts()) {}
};

TEST_F(TwoHostsTest, AClientThatFollowsToAnotherHostShowsInTheLog) {
  stand_in_.Script("UpdateGroup", {.redirects = 1, .redirect_status = 307,
                                   .redirect_host = "elsewhere.test"});
  const CurlReply reply =
      Send({.method = "PUT", .target = "/public/groups", .body = "{}\n", .follow = true});
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);
  const auto log = stand_in_.Log();
  // The redirected request is logged as well as the one that follows it, in the order of arrival.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].host, "localhost");
  EXPECT_EQ(log[1].host, "elsewhere.test");
  EXPECT_EQ(log[1].body, "{}\n");  // 307 resends the body
}

TEST_F(MgmtStandInTokenTest, AsksForTheTokenAndNeverLogsIt) {
  EXPECT_EQ(Send({.target = "/public/groups"}).status, 401);
  EXPECT_EQ(Send({.target = "/public/groups", .headers = {"Authorization: Bearer wrong"}}).status,
            401);
  EXPECT_EQ(
      Send({.target = "/public/groups", .headers = {"Authorization: Bearer tok-3f9a1c"}}).status,
      200);
  const auto log = stand_in_.Log();
  ASSERT_EQ(log.size(), 3u);
  // The scheme stays readable and only the token is replaced. Header names are stored in lower
  // case.
  EXPECT_EQ(log[2].headers.at("authorization"), "Bearer <masked>");
  // A missing or wrong token is answered with 401 but is not a mismatch. Without a configured
  // token, any Authorization header would be one.
  EXPECT_EQ(stand_in_.mismatches(), 0);
  std::ifstream in(log_file_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("GetGroups"), std::string::npos);
  EXPECT_EQ(text.str().find("tok-3f9a1c"), std::string::npos);
}

// Another client's rows, served by the same engine over plain HTTP with its
// own error body.
constexpr WireRowText kNodeRows[] = {
    {"node", "GetNodeStatus", "GET", "/node/status", "verbose:bool?", "", "200:any"},
    {"node", "JoinCluster", "POST", "/node/join", "", "record:JoinRequest", "202:any"},
};

class OtherTableTest : public MgmtStandInTest {
 protected:
  static MgmtStandIn::Options NodeService() {
    // Static because the options hold only a pointer to the table, which has to outlive this
    // function and the server that uses it.
    static const WireTable table({kNodeRows});
    MgmtStandIn::Options o;
    o.table = &table;
    o.base_path = "/kavix/v1";
    o.tls = false;
    // Replaces the default error body, so a refused query gives {"error":"400 query verbose ..."}
    // instead of an object with a message field.
    o.error_body = [](int status, const std::string&, const std::string& message) {
      return "{\"error\":\"" + std::to_string(status) + " " + message + "\"}";
    };
    return o;
  }
  OtherTableTest() : MgmtStandInTest(NodeService()) {}
};

TEST_F(OtherTableTest, ServesItsRowsWithTheSameChecks) {
  // Plain HTTP uses port 80 when a URL names none, so an entry for 443 would never match.
  EXPECT_EQ(stand_in_.ConnectToList().find(":443:"), std::string::npos);
  CurlReply reply = Send({.target = "/node/status?verbose=true"});
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, stand_in_.FixtureBody("GetNodeStatus", 200));
  reply = Send({.method = "POST", .target = "/node/join", .body = "{\"a\":[1]}\n"});
  EXPECT_EQ(reply.status, 202);
  reply = Send({.target = "/node/status?verbose=1"});
  EXPECT_EQ(reply.status, 400);
  // "1" is not one of the two words a bool parameter accepts, and the refusal comes in this
  // table's own error form.
  EXPECT_TRUE(reply.body.starts_with("{\"error\":\"400 query verbose")) << reply.body;
  // The management rows are not this service's.
  EXPECT_EQ(Send({.target = "/public/groups"}).status, 400);
  // The refused request counts too, since its method and path did match the operation.
  EXPECT_EQ(stand_in_.Count("GetNodeStatus"), 2);
}

TEST_F(MgmtStandInTest, StopEndsAScriptedWaitAtOnce) {
  stand_in_.Script("GetGroups", {.head_delay_msecs = 600000});
  // Send blocks until the reply or its deadline, so it needs a thread of its own. Its timeout is
  // as long as the scripted delay, ten minutes, so neither can end the wait within the 20 seconds
  // allowed below.
  std::thread client([this] { Send({.target = "/public/groups", .timeout_msecs = 600000}); });
  // Stop has to find the request already waiting; called earlier, it would have no delay to
  // interrupt and the test would show nothing.
  velantra::testing::ExpectHoldsWithin(std::chrono::seconds(20), "the request arrives",
                                       [this] { return stand_in_.in_flight() == 1; });
  velantra::testing::ExpectReturnsWithin(std::chrono::seconds(20), "Stop", [&] {
    stand_in_.Stop();
    // The join is inside the time limit, so a client left hanging after Stop returns fails the
    // test as well. It also has to come before the fixture destroys the curl handle that the
    // thread uses.
    client.join();
  });
}

}  // namespace
}  // namespace velantra::qa::swagger::testing
