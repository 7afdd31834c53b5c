/*
 * Runs a wrapper against a FakeTaskHost and checks what reaches the log, when the callback runs
 * and how the size total moves. The fixture makes the host master, stores key a and takes the
 * global lock before it builds the wrapper, so a test body can start with lookups at once. A
 * typical test then reads or changes values, flushes, and looks at the records the host wrote;
 * hold_completions keeps an update from completing until CompleteAll, which separates written from
 * durable. Tests that count records compare with a count taken before the flush.
 */
#include "tolvane/server/db_wrapper.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/task_host_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::FakeTaskHost;
using testing::KeyValue;

std::string KeyDbKey(const std::string& name) { return DbUtils::GetDbKeyForKeyRecord(name); }

class DbWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.MakeMaster();
    host_.Put(KeyDbKey("a"), KeyValue("a", 3, "old"));
    ASSERT_TRUE(host_.global_lock()->TryExclusiveAcquire());
    wrapper_ = std::make_shared<DbWrapper>(&host_, host_.encapsulated_component());
  }
  // The wrapper holds a raw pointer to host_, so it goes first. The lock must be held on arrival,
  // since it is released here.
  void TearDown() override {
    wrapper_.reset();
    host_.global_lock()->Release();
  }
  // Flushes; returns whether done ran, after durability when held.
  bool Flush() {
    // Shared with the callback, which can run after this function has returned when completions
    // are held; a local bool would be gone by then.
    auto done = std::make_shared<bool>(false);
    wrapper_->Flush([done] { *done = true; });
    host_.Pump();
    return *done;
  }

  FakeTaskHost host_;
  std::shared_ptr<DbWrapper> wrapper_;
};

TEST_F(DbWrapperTest, NothingReadNothingWrittenCompletesAtOnce) {
  size_t before = host_.Written().size();
  // Flush is called directly, without Pump, to show that done ran before it returned.
  auto done = std::make_shared<bool>(false);
  wrapper_->Flush([done] { *done = true; });
  EXPECT_TRUE(*done);
  EXPECT_EQ(host_.Written().size(), before);
  EXPECT_TRUE(host_.keep_alive_answers.empty());
}

// A read-only batch writes only the marker and answers after it is durable;
// the client key named like the old marker keeps its value and version.
TEST_F(DbWrapperTest, ReadOnlyBatchWritesOnlyTheMarkerAndWaitsForIt) {
  const std::string legacy = DbWrapper::GetKeyForQuorumReader();
  host_.Put(KeyDbKey(legacy), KeyValue(legacy, 7, "client data"));
  ASSERT_TRUE(wrapper_->LookupDbValue(KeyDbKey("a")));
  EXPECT_TRUE(wrapper_->read_from_db());
  host_.store()->hold_completions = true;
  const size_t before = host_.Written().size();
  EXPECT_FALSE(Flush());
  auto written = host_.Written();
  ASSERT_EQ(written.size(), before + 1);
  const auto& record = written.back();
  ASSERT_EQ(record.updated_keys_size(), 1);
  EXPECT_EQ(record.updated_keys(0), DbWrapper::GetDbKeyForQuorumMarker());
  // The generator is written back with the value it had, so the marker uses up no incarnation id.
  EXPECT_EQ(record.updated_values(0).incarnation_id_generator(), 1);
  EXPECT_EQ(record.deleted_keys_size(), 0);
  host_.store()->CompleteAll();
  host_.Pump();
  auto client_key = host_.db()->Lookup(KeyDbKey(legacy));
  ASSERT_TRUE(client_key);
  EXPECT_EQ(client_key->key_record().version(), 7);
  EXPECT_EQ(client_key->key_record().value(), "client data");
}

TEST_F(DbWrapperTest, QuorumReadsOffOnlyInTestMode) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_enable_quorum_reads = false;
  ASSERT_TRUE(wrapper_->LookupDbValue(KeyDbKey("a")));
  const size_t before = host_.Written().size();
  // Outside test mode the switched-off flag is ignored, and the read still costs one record.
  FLAGS_tolvane_in_test_mode = false;
  EXPECT_TRUE(Flush());
  EXPECT_EQ(host_.Written().size(), before + 1) << "marker kept outside test mode";

  // A wrapper flushes once, so the second half needs its own.
  DbWrapper second(&host_, host_.encapsulated_component());
  ASSERT_TRUE(second.LookupDbValue(KeyDbKey("a")));
  FLAGS_tolvane_in_test_mode = true;
  auto done = std::make_shared<bool>(false);
  second.Flush([done] { *done = true; });
  EXPECT_TRUE(*done);
  EXPECT_EQ(host_.Written().size(), before + 1);
}

TEST_F(DbWrapperTest, ChangesAndMarkerGoInOneRecordAndSessionsGetKeepAlives) {
  host_.AddSession(42);
  auto key = wrapper_->MutableDbValue(KeyDbKey("a"));
  key->mutable_key_record()->set_version(4);
  auto session = wrapper_->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(42));
  session->mutable_session_record()->set_client_name("renamed");
  EXPECT_EQ(wrapper_->LookupDbValue(KeyDbKey("a")).get(), key.get());
  host_.store()->hold_completions = true;
  EXPECT_FALSE(Flush());
  EXPECT_TRUE(host_.keep_alive_answers.empty());
  EXPECT_FALSE(wrapper_->IsDirty());
  const auto record = host_.Written().back();
  // Key a, session 42 and the marker, which joins because taking a value for writing read the Db.
  EXPECT_EQ(record.updated_keys_size(), 3);
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_EQ(host_.keep_alive_answers, std::vector<int64_t>{42});
  EXPECT_EQ(host_.db()->Lookup(KeyDbKey("a"))->key_record().version(), 4);
}

TEST_F(DbWrapperTest, UnchangedCopiesAreNotWrittenButCounted) {
  auto key = wrapper_->MutableDbValue(KeyDbKey("a"));
  auto created = wrapper_->CreateNewDbValue(KeyDbKey("new"));
  EXPECT_FALSE(wrapper_->IsDirty());
  // The unchanged copy of a counts in full; the created value is empty and adds 0 bytes.
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), static_cast<int64_t>(key->ByteSizeLong()));
  const size_t before = host_.Written().size();
  gflags::FlagSaver saver;
  // With the marker off, a new record could come only from the two copies.
  FLAGS_tolvane_in_test_mode = true;
  FLAGS_tolvane_enable_quorum_reads = false;
  EXPECT_TRUE(Flush());
  FLAGS_tolvane_in_test_mode = false;
  EXPECT_EQ(host_.Written().size(), before);
  EXPECT_FALSE(host_.db()->Lookup(KeyDbKey("new")));
}

TEST_F(DbWrapperTest, MutationSizeFollowsEveryChangeOfTheBatch) {
  // The size is kept as a running total: each step must leave it where a
  // fresh walk over the batch would put it.
  const std::string a = KeyDbKey("a");
  const std::string b = KeyDbKey("b_new");
  auto size_of = [](const std::shared_ptr<DbValue>& v) {
    return static_cast<int64_t>(v->ByteSizeLong());
  };
  auto va = wrapper_->MutableDbValue(a);
  const int64_t a_first = size_of(va);
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), a_first);
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), a_first);  // asked twice, counted once

  // A change through the pointer alone is seen once the key is taken again.
  va->mutable_key_record()->set_value(std::string(300, 'x'));
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), a_first);
  EXPECT_EQ(wrapper_->MutableDbValue(a).get(), va.get());
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), size_of(va));

  auto vb = wrapper_->CreateNewDbValue(b);
  vb->mutable_key_record()->set_key("b_new");
  vb->mutable_key_record()->set_version(0);
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), size_of(va) + size_of(vb));

  // Deleting a measured entry swaps its size for its key's length.
  wrapper_->DeleteDbValue(a);
  wrapper_->DeleteDbValue(a);
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), static_cast<int64_t>(a.size()) + size_of(vb));

  // Taken again before the next measurement, then deleted: nothing of it stays.
  EXPECT_EQ(wrapper_->MutableDbValue(b).get(), vb.get());
  vb->mutable_key_record()->set_value("grown");
  // Deletes an entry that is marked but not measured again: its last measured size must leave the
  // total, not the grown one.
  wrapper_->DeleteDbValue(b);
  // 5 bytes for Key:a and 9 for Key:b_new, 14 together.
  const int64_t both_keys = static_cast<int64_t>(a.size() + b.size());
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), both_keys);

  // Created again after its deletion: the key's length goes, the new value counts.
  auto again = wrapper_->CreateNewDbValue(a);
  again->mutable_key_record()->set_key("a");
  again->mutable_key_record()->set_version(0);
  // Of the 14 bytes, the 5 of Key:a are taken back and 9 remain beside the new value.
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), static_cast<int64_t>(b.size()) + size_of(again));
  EXPECT_TRUE(Flush());
}

TEST_F(DbWrapperTest, DeletionsTable) {
  // Deleted then read or taken: null. Deleted keys count their length.
  wrapper_->DeleteDbValue(KeyDbKey("a"));  // 5 bytes
  wrapper_->DeleteDbValue("Key:never");    // 9 bytes, never existed
  // Answered from the batch's deletions although the Db still holds a; the Db isn't read for it,
  // so no marker joins the record.
  EXPECT_FALSE(wrapper_->LookupDbValue(KeyDbKey("a")));
  EXPECT_FALSE(wrapper_->MutableDbValue(KeyDbKey("a")));
  EXPECT_EQ(wrapper_->ApproxMutationSizeBytes(), 14);
  EXPECT_TRUE(wrapper_->IsDirty(KeyDbKey("a")));
  EXPECT_TRUE(Flush());
  const auto record = host_.Written().back();
  // Compared as a set, because the deletions are kept unordered and their order in the record
  // isn't fixed.
  std::set<std::string> deleted(record.deleted_keys().begin(), record.deleted_keys().end());
  EXPECT_EQ(deleted, (std::set<std::string>{KeyDbKey("a"), "Key:never"}));
  EXPECT_FALSE(host_.db()->Lookup(KeyDbKey("a")));
}

TEST_F(DbWrapperTest, TakenThenDeletedDropsTheChange) {
  auto key = wrapper_->MutableDbValue(KeyDbKey("a"));
  key->mutable_key_record()->set_version(9);
  wrapper_->DeleteDbValue(KeyDbKey("a"));
  EXPECT_TRUE(Flush());
  const auto record = host_.Written().back();
  ASSERT_EQ(record.deleted_keys_size(), 1);
  // The record does hold an update, the marker, since taking a read the Db; so the test looks for
  // the key rather than for an empty list.
  for (const auto& k : record.updated_keys()) EXPECT_NE(k, KeyDbKey("a"));
}

TEST_F(DbWrapperTest, DeleteThenCreateWithdrawsTheDeletion) {
  wrapper_->DeleteDbValue(KeyDbKey("a"));
  // Allowed while the Db still holds a, because the deletion came first; without it the same call
  // is fatal.
  auto created = wrapper_->CreateNewDbValue(KeyDbKey("a"));
  EXPECT_FALSE(wrapper_->IsDirty());
  *created = KeyValue("a", 0, "fresh");
  EXPECT_TRUE(Flush());
  EXPECT_EQ(host_.db()->Lookup(KeyDbKey("a"))->key_record().value(), "fresh");
}

TEST_F(DbWrapperTest, PlainLookupsAreDistinctPrivateCopies) {
  auto first = wrapper_->LookupDbValue(KeyDbKey("a"));
  auto second = wrapper_->LookupDbValue(KeyDbKey("a"));
  // Lookups that aren't for writing cache nothing, so both calls copied the stored value anew.
  EXPECT_NE(first.get(), second.get());
  EXPECT_FALSE(wrapper_->IsDirty());
}

using DbWrapperDeathTest = DbWrapperTest;

TEST_F(DbWrapperDeathTest, AccessWithoutTheLockOrAfterFlushIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Key a is stored and not deleted in this batch, so creating it fails a check. It is a child
  // process that dies; the wrapper here stays unflushed and usable.
  EXPECT_DEATH(wrapper_->CreateNewDbValue(KeyDbKey("a")), "Check failed");
  EXPECT_TRUE(Flush());
  EXPECT_DEATH(wrapper_->MutableDbValue(KeyDbKey("a")), "flushed_");
  host_.global_lock()->Release();
  EXPECT_DEATH(wrapper_->LookupDbValue(KeyDbKey("a")), "TryExclusiveAcquire");
  // Taken again because TearDown releases it.
  ASSERT_TRUE(host_.global_lock()->TryExclusiveAcquire());
}

}  // namespace
}  // namespace velantra::tolvane::server
