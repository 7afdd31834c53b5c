/*
 * Runs the loads, writes, deletes and watches of ClusterConfig against an in-memory StoreClient
 * and checks the errors and versions that come back. Tests put entries straight into the client's
 * key map to set the stored state, or go through the client to exercise its version checks.
 * Answers arrive during the call unless defer_answers is set, in which case they wait for
 * RunPending. Bad records are shown to reach readers as an error or not at all, without ending the
 * process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configs/cluster_config.h"
#include "configs/cluster_record_generator_testing.h"
#include "tolvane/base/error.h"
#include "tolvane/client/store_client_testing.h"

namespace velantra::configs {
namespace {

using tolvane::Error;
using tolvane::ErrorProto;
using tolvane::client::testing::StoreClient;

constexpr char kKey[] = "cluster_config";
// The client checks writes of "cluster_config" itself; the watch test
// stores broken records under another key to reach the readers.
constexpr char kUncheckedKey[] = "cluster_config_copy";

// The node count tells records apart: tests read it back as the size of node_id_map, and Record(5)
// and Record(6) differ in their bytes.
std::shared_ptr<const ClusterConfigProto> Record(int num_nodes = 4) {
  testing::RecordShape shape;
  shape.num_nodes = num_nodes;
  shape.disks_per_node = 2;
  return std::make_shared<const ClusterConfigProto>(testing::GenerateRecord(shape));
}

// A record that parses but has two nodes of one id.
std::shared_ptr<const ZeroCopyBuffer> BrokenRecordBytes() {
  // The copy of node 0 becomes a fifth node with an id already taken, so parsing succeeds and
  // validation is what refuses the record.
  ClusterConfigProto proto = *Record();
  *proto.add_node_vec() = proto.node_vec(0);
  return ZeroCopyBuffer::FromProto(proto);
}

std::shared_ptr<const ZeroCopyBuffer> NotARecord() {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  // Each byte has the varint continuation bit set, so the first field tag runs past the end of the
  // data and parsing fails.
  buf->Append("\xff\xff\xff", 3);
  return buf;
}

// Stores `proto` at `version` without going through a writer.
void Put(StoreClient* client, const std::shared_ptr<const ClusterConfigProto>& proto,
         int64_t version) {
  client->keys[kKey] = StoreClient::Entry{ZeroCopyBuffer::FromProto(*proto), version};
}

TEST(ClusterConfigStoreTest, StaticLoad) {
  StoreClient client;
  // Starts at a value that no case expects, so a callback that did not run would show.
  ErrorProto::Type error = Error::kRetry;
  std::shared_ptr<ClusterConfig> loaded;
  auto load = [&] {
    // Cleared so that a config from an earlier load cannot stand in for the new answer.
    loaded = nullptr;
    ClusterConfig::LoadFromTolvane(kKey, &client, [&](ErrorProto::Type e, auto config) {
      error = e;
      loaded = config;
    });
  };

  load();
  EXPECT_EQ(error, Error::kNonExistent);
  EXPECT_EQ(loaded, nullptr);

  Put(&client, Record(), 5);
  load();
  ASSERT_EQ(error, Error::kNoError);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->tolvane_version(), 5);
  EXPECT_EQ(loaded->node_id_map().size(), 4u);
  EXPECT_EQ(loaded->key(), kKey);

  // A stored record that does not parse or breaks a rule is refused, not
  // fatal.
  for (const auto& bytes : {NotARecord(), BrokenRecordBytes()}) {
    client.keys[kKey] = StoreClient::Entry{bytes, 6};
    load();
    EXPECT_EQ(error, Error::kCriticalError);
    EXPECT_EQ(loaded, nullptr);
  }
}

TEST(ClusterConfigStoreTest, WriteExpectsVersionBeforeItsOwn) {
  StoreClient client;
  std::vector<ErrorProto::Type> results;
  auto done = [&](ErrorProto::Type e) { results.push_back(e); };

  // A new key: version 0 writes with expected version -1.
  ClusterConfig fresh(kKey, Record(), 0);
  fresh.WriteToTolvane(&client, done);
  ASSERT_EQ(client.keys.at(kKey).version, 0);

  // With 5 stored, the instance at 5 expects 4 and is stale; the one at 6 expects 5 and moves the
  // key to 6.
  Put(&client, Record(), 5);
  ClusterConfig loaded_at_5(kKey, Record(), 5);
  loaded_at_5.WriteToTolvane(&client, done);
  ClusterConfig prepared_at_6(kKey, Record(5), 6);
  prepared_at_6.WriteToTolvane(&client, done);
  EXPECT_EQ(results, (std::vector<ErrorProto::Type>{Error::kNoError, Error::kStale, Error::kNoError}));
  EXPECT_EQ(client.keys.at(kKey).version, 6);

  // Unique-data mode: the same bytes already stored count as ours; other
  // bytes still fail.
  results.clear();
  // Version 6 is stored by now, so these three writes all expect an outdated 5. The first passes
  // because its bytes match the stored ones; the second has the same bytes but asks for the plain
  // mode.
  prepared_at_6.WriteToTolvane(&client, done, /*writer_writes_unique_data=*/true);
  prepared_at_6.WriteToTolvane(&client, done, false);
  ClusterConfig other_at_6(kKey, Record(6), 6);
  other_at_6.WriteToTolvane(&client, done, true);
  EXPECT_EQ(results, (std::vector<ErrorProto::Type>{Error::kNoError, Error::kStale, Error::kStale}));
}

TEST(ClusterConfigStoreDeathTest, WriteWithoutRecordIsFatal) {
  StoreClient client;
  ClusterConfig empty(kKey, nullptr, 1);
  // EXPECT_DEATH runs the write in a child process and looks for this text of the failed CHECK in
  // its error output.
  EXPECT_DEATH(empty.WriteToTolvane(&client, [](ErrorProto::Type) {}), "cluster_config_proto_");
}

TEST(ClusterConfigStoreTest, DeleteExpectsItsOwnVersion) {
  StoreClient client;
  std::vector<ErrorProto::Type> results;
  auto done = [&](ErrorProto::Type e) { results.push_back(e); };
  Put(&client, Record(), 5);
  ClusterConfig prepared_at_6(kKey, Record(), 6);
  // Expects 6 while 5 is stored, so the record stays for the next delete to remove. The last
  // delete finds no key.
  prepared_at_6.DeleteFromTolvane(&client, done);
  ClusterConfig loaded_at_5(kKey, Record(), 5);
  loaded_at_5.DeleteFromTolvane(&client, done);
  loaded_at_5.DeleteFromTolvane(&client, done);
  EXPECT_EQ(results,
            (std::vector<ErrorProto::Type>{Error::kStale, Error::kNoError, Error::kNonExistent}));
  EXPECT_EQ(client.keys.count(kKey), 0u);
}

TEST(ClusterConfigStoreTest, MemberLoad) {
  StoreClient client;
  struct Case {
    const char* name;
    bool present;
    bool deleted;
    ErrorProto::Type want;
    int64_t want_version;
    size_t want_nodes;
  };
  // A deleted key still reports its last version, 5, where one that never existed gives -1. Both
  // replace the 0 the instance starts with.
  const Case cases[] = {
      {"present", true, false, Error::kNoError, 5, 4},
      {"never existed", false, false, Error::kNonExistent, -1, 0},
      {"deleted", false, true, Error::kNonExistent, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client is shared by the cases, so both maps are emptied to keep one case from leaking
    // into the next.
    client.keys.clear();
    client.deleted_versions.clear();
    if (c.present) Put(&client, Record(), 5);
    if (c.deleted) client.deleted_versions[kKey] = 5;
    ClusterConfig config(kKey, nullptr, 0);
    ErrorProto::Type error = Error::kRetry;
    config.LoadFromTolvane(&client, [&](ErrorProto::Type e) { error = e; });
    EXPECT_EQ(error, c.want);
    EXPECT_EQ(config.tolvane_version(), c.want_version);
    EXPECT_EQ(config.cluster_config_proto() != nullptr, c.present);
    EXPECT_EQ(config.node_id_map().size(), c.want_nodes);
  }

  // A record that breaks a rule leaves the instance empty.
  client.keys[kKey] = StoreClient::Entry{BrokenRecordBytes(), 7};
  ClusterConfig config(kKey, nullptr, 0);
  // Starts at kNoError here, so the expected failure has to come from the callback.
  ErrorProto::Type error = Error::kNoError;
  config.LoadFromTolvane(&client, [&](ErrorProto::Type e) { error = e; });
  EXPECT_EQ(error, Error::kCriticalError);
  EXPECT_EQ(config.cluster_config_proto(), nullptr);
}

TEST(ClusterConfigStoreTest, DestroyedDuringMemberLoadGivesRetry) {
  StoreClient client;
  client.defer_answers = true;
  Put(&client, Record(), 5);
  std::vector<ErrorProto::Type> results;
  {
    // The block destroys the config while its lookup is still waiting in the client, so RunPending
    // delivers the answer to an object that is gone.
    auto config = std::make_unique<ClusterConfig>(kKey, nullptr, 0);
    config->LoadFromTolvane(&client, [&](ErrorProto::Type e) { results.push_back(e); });
  }
  ::testing::internal::CaptureStderr();
  client.RunPending();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(results, std::vector<ErrorProto::Type>{Error::kRetry});
  const std::string line = "Cluster config object was destroyed even before  lookup done callback";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching on from one character past the first hit shows that the message was logged once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

TEST(ClusterConfigStoreTest, WatchDeliversVersionsAndSkipsBrokenRecords) {
  StoreClient client;
  client.keys[kUncheckedKey] = StoreClient::Entry{ZeroCopyBuffer::FromProto(*Record()), 5};
  std::vector<std::shared_ptr<const ClusterConfig>> seen;
  auto watch = [&](int64_t known_version) {
    return ClusterConfig::WatchTolvane(
        &client, [&](std::shared_ptr<const ClusterConfig> c) { seen.push_back(c); }, kUncheckedKey,
        known_version);
  };

  // Known version equal to the stored one: nothing until a change.
  const int64_t quiet = watch(5);
  EXPECT_TRUE(seen.empty());
  ClusterConfig::CancelTolvaneWatch(&client, quiet);
  EXPECT_EQ(client.num_watches(), 0u);

  // -1: the current record at once.
  const int64_t id = watch(-1);
  EXPECT_GT(id, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]->tolvane_version(), 5);
  EXPECT_EQ(seen[0]->node_id_map().size(), 4u);

  // Records that do not parse or break a rule are skipped: readers keep
  // version 5.
  client.defer_answers = true;
  int64_t version = 5;
  for (const auto& bytes : {NotARecord(), BrokenRecordBytes()}) {
    ErrorProto::Type error = Error::kRetry;
    // Writes go in expecting 5 and then 6, which leaves version 7 stored; the config at 8 below
    // fits on top. The update itself succeeds, so the silence comes from the reader.
    client.UpdateKey(kUncheckedKey, bytes, version++, [&](ErrorProto::Type e) { error = e; });
    client.RunPending();
    EXPECT_EQ(error, Error::kNoError);
    EXPECT_EQ(seen.size(), 1u);
  }

  ClusterConfig next(kUncheckedKey, Record(3), 8);
  next.WriteToTolvane(&client, [](ErrorProto::Type) {});
  client.RunPending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]->tolvane_version(), 8);
  EXPECT_EQ(seen[1]->node_id_map().size(), 3u);

  // Deleting the key: an instance with a null record and empty indexes.
  seen[1]->DeleteFromTolvane(&client, [](ErrorProto::Type) {});
  client.RunPending();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2]->cluster_config_proto(), nullptr);
  EXPECT_TRUE(seen[2]->node_id_map().empty());
  EXPECT_EQ(seen[2]->tolvane_version(), 8);

  // After the cancel, a further write must not add to `seen`.
  ClusterConfig::CancelTolvaneWatch(&client, id);
  ClusterConfig again(kUncheckedKey, Record(), 0);
  again.WriteToTolvane(&client, [](ErrorProto::Type) {});
  client.RunPending();
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace velantra::configs
