/*
 * Checks the JSON forms of the status records and operation errors against literal text. The tests
 * cover the names of codes, which keys appear when a member is empty, and how strictly a status is
 * read. They also set the full read against ReadServiceStateSynced, which must cope with members
 * the full read rejects, and check that printing blanks secrets.
 */
#include "kavix/server/common/status.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace velantra::kavix::server::common {
namespace {

Json::Value Parse(const std::string& text) {
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After malformed text
  // the test is marked failed but runs on with whatever was parsed.
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
  return v;
}

TEST(OpErrorCodeTest, Names) {
  struct Case {
    int64_t code;
    std::string to_string;  // empty: ToString fails
    std::string display;
  };
  // The rows sit at the edges: 29 and 30 on both sides of the display limit, 24 in the gap between
  // 23 and 28, and -1 and 32 just outside the table.
  const Case cases[] = {
      {0, "KNoError", "KNoError"},
      {14, "KRetryError", "KRetryError"},
      {29, "KSuccessWithWarning", "KSuccessWithWarning"},
      {30, "KNotEnoughFreeDiskSpace", "OpErrorCode(30)"},
      {31, "KNodeBeingAddedToCluster", "OpErrorCode(31)"},
      {-1, "", "OpErrorCode(-1)"},
      {24, "", "OpErrorCode(24)"},
      {32, "", "OpErrorCode(32)"},
  };
  for (const auto& c : cases) {
    // The enum has a fixed underlying type, so casting a number without an enumerator is well
    // defined.
    const auto code = static_cast<OpErrorCode>(c.code);
    auto [name, err] = ToString(code);
    EXPECT_EQ(name, c.to_string) << c.code;
    EXPECT_EQ(err.text(), c.to_string.empty() ? "Invalid error code: " + std::to_string(c.code) : "");
    EXPECT_EQ(String(code), c.display) << c.code;
  }
  EXPECT_TRUE(NewOpError(KNoError, "").IsRetriableError());
  EXPECT_FALSE(NewOpError(KNodeUnconfigured, "").IsRetriableError());
  int retriable = 0;
  // Runs past both ends of the table and through its gap, so codes without a row are shown to add
  // nothing. The six are 0, 9, 11, 13, 14 and 15; a new retriable code changes this count.
  for (int64_t c = -1; c < 40; ++c) retriable += NewOpError(static_cast<OpErrorCode>(c), "").IsRetriableError();
  EXPECT_EQ(retriable, 6);
  EXPECT_EQ(KOpErrorRequestTimeout.code, KTimedoutError);
  EXPECT_EQ(KOpErrorRequestTimeout.Error(), "Request timed out.");
}

TEST(OpErrorTest, JsonForm) {
  struct Case {
    const char* code_json;
    std::string error;  // empty: read as `code`
    OpErrorCode code;
  };
  // 14 is the value of KRetryError and is still refused, since only names are read. The lower-case
  // name shows that case counts.
  const Case cases[] = {
      {"\"KRetryError\"", "", KRetryError},
      {"14", "Unknown error code 14.", KNoError},
      {"null", "Unknown error code null.", KNoError},
      {"\"knoerror\"", "Unknown error code \"knoerror\".", KNoError},
      {"\"KNotEnoughFreeDiskSpace\"", "", KNotEnoughFreeDiskSpace},
  };
  for (const auto& c : cases) {
    OpError e;
    // The code is pasted in as raw JSON, so a row can supply a number or null as well as a quoted
    // string.
    Err err = e.FromJson(Parse(std::string("{\"errorCode\": ") + c.code_json + ", \"message\": \"m\"}"));
    EXPECT_EQ(err.text(), c.error) << c.code_json;
    // The code is compared only after a successful read; KNoError in the failing rows is just a
    // filler.
    if (c.error.empty()) {
      EXPECT_EQ(e.code, c.code) << c.code_json;
    }
  }
  auto [json, err] = NewOpError(KNodeBeingAddedToCluster, "adding").ToJson();
  ASSERT_FALSE(err);
  // Writing uses the strict name, although String shows this same code as "OpErrorCode(31)".
  EXPECT_EQ(json["errorCode"].asString(), "KNodeBeingAddedToCluster");
  EXPECT_EQ(NewOpError(static_cast<OpErrorCode>(24), "").ToJson().second.text(), "Invalid error code: 24");
}

// Writes a default node status to see which keys stay and which vanish, then a partly filled one,
// and reads that back.
TEST(StatusRecordsTest, NodeStatusPresence) {
  NodeStatusResp bare;
  Json::Value out;
  ASSERT_FALSE(utils::json_record::WriteRecord(bare, &out));
  // isMember has to come first: operator[] on a non-const Json::Value adds a missing key as null,
  // so isNull alone would also pass for an absent key.
  EXPECT_TRUE(out.isMember("lastUpgradeSecs"));
  EXPECT_TRUE(out["lastUpgradeSecs"].isNull());
  for (const char* key : {"isMarkedForRemoval", "RemovalStateString", "RemovalReasonString", "servicesNotAcked",
                          "servicesAckedList", "servicesNotAckedList", "removalProgressList",
                          "inMaintenanceMode", "isAppNode"}) {
    EXPECT_FALSE(out.isMember(key)) << key;
  }
  NodeStatusResp full;
  full.last_upgrade_secs = 5;
  full.is_marked_for_removal = false;  // present and false is written
  full.removal_state_string = "kMarkedForRemoval";
  // An empty entry in the list becomes JSON null and reads back as empty, so the entries after it
  // keep their positions.
  full.component_removal_progress_list = {std::nullopt, ComponentRemovalProgress{"marvend", "half", 50, 9, false}};
  ASSERT_FALSE(utils::json_record::WriteRecord(full, &out));
  EXPECT_EQ(out["lastUpgradeSecs"].asInt64(), 5);
  EXPECT_FALSE(out["isMarkedForRemoval"].asBool());
  EXPECT_TRUE(out.isMember("isMarkedForRemoval"));
  EXPECT_EQ(out["RemovalStateString"].asString(), "kMarkedForRemoval");
  EXPECT_TRUE(out["removalProgressList"][0].isNull());
  NodeStatusResp back;
  ASSERT_FALSE(utils::json_record::ReadRecord(out, "NodeStatusResp", &back));
  EXPECT_EQ(back.last_upgrade_secs, 5);
  EXPECT_EQ(back.is_marked_for_removal, false);
  ASSERT_EQ(back.component_removal_progress_list.size(), 2u);
  // Tests whether the entry is present, not a value inside it.
  EXPECT_FALSE(back.component_removal_progress_list[0]);
  EXPECT_EQ(back.component_removal_progress_list[1]->progress_percentage, 50);
}

TEST(StatusRecordsTest, ClusterStatusForm) {
  ClusterStatusResp status;
  status.ip_preference = 2;
  auto [out, err] = status.ToJson();
  ASSERT_FALSE(err) << err.text();
  // An empty airgap record is written as {} and not left out, although its table entry says
  // Omit::kWhenEmpty.
  EXPECT_TRUE(out["airgapConfig"].isObject());
  EXPECT_TRUE(out["airgapConfig"].empty());
  EXPECT_TRUE(out["clusterConfig"]["proto"].isNull());
  EXPECT_EQ(out["ipPreference"].asInt(), 2);

  ClusterStatusResp read;
  // One key is enough: missing members keep their defaults, and without a configuration there is
  // nothing to decode.
  ASSERT_FALSE(read.FromJson(Parse(R"({"clusterId": 3})")));
  EXPECT_FALSE(read.is_service_state_synced);
  EXPECT_EQ(read.FromJson(Parse(R"({"clusterId": "3"})")).text(),
            "cannot unmarshal string into field ClusterStatusResp.clusterId of type int64");
  for (int pref : {0, 1, 2}) {
    ASSERT_FALSE(read.FromJson(Parse("{\"ipPreference\": " + std::to_string(pref) + "}")));
    EXPECT_EQ(read.ip_preference, pref);
  }
}

// What a newer management service prints must not keep the wait from
// seeing that the cluster is in sync.
TEST(StatusRecordsTest, WaitReadSurvivesNewerServices) {
  // healingStatus is a number here while the record holds a string, and the configuration carries
  // a key and an operation name made up for this test.
  const std::string newer = R"({
    "clusterId": 1,
    "healingStatus": 7,
    "isServiceStateSynced": true,
    "clusterConfig": {"version": 3, "proto": {
      "clusterId": 1, "futureKey": {"x": 1},
      "bulletinBoard": {"currentOperation": "kSomethingNew"},
      "supportServer": {"reverseTunnelKey": "c2VjcmV0"}}}})";
  const Json::Value v = Parse(newer);
  ClusterStatusResp strict;
  EXPECT_FALSE(strict.FromJson(v).ok());
  auto [synced, err] = ReadServiceStateSynced(v);
  EXPECT_FALSE(err);
  EXPECT_TRUE(synced);
  // The tolerance covers the other members only; a wrong type under the key itself is still an
  // error.
  EXPECT_EQ(ReadServiceStateSynced(Parse(R"({"isServiceStateSynced": "yes"})")).second.text(),
            "cannot unmarshal string into field ClusterStatusResp.isServiceStateSynced of type bool");
}

TEST(StatusRecordsTest, PrintedStatusHasNoSecrets) {
  ClusterStatusResp status;
  ASSERT_FALSE(status.FromJson(Parse(R"({"isServiceStateSynced": true, "clusterConfig": {"version": 3,
      "proto": {"clusterId": 1, "clusterName": "c",
                "supportServer": {"reverseTunnelKey": "c2VjcmV0"}}}})")));
  auto [printed, err] = status.RedactedJson();
  ASSERT_FALSE(err) << err.text();
  const std::string text = printed.toStyledString();
  // Searches the whole printed text and not one path, so the value is found wherever it might
  // appear. The clusterName check that follows shows that the configuration was printed and not
  // simply dropped.
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
  EXPECT_EQ(printed["clusterConfig"]["proto"]["clusterName"].asString(), "c");

  // A configuration this build cannot decode is left out, with the reason.
  status.cluster_config["proto"]["bulletinBoard"]["currentOperation"] = "kSomethingNew";
  // The value was put straight into cluster_config because FromJson would have refused it. The
  // record must still come back along with the error.
  auto [partial, partial_err] = status.RedactedJson();
  EXPECT_NE(partial_err.text().find("kSomethingNew"), std::string::npos);
  EXPECT_TRUE(partial["clusterConfig"]["proto"].isNull());
  EXPECT_TRUE(partial["isServiceStateSynced"].asBool());
}

}  // namespace
}  // namespace velantra::kavix::server::common
