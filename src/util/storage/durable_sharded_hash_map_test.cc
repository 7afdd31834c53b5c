/*
 * Exercises a hash map that logs its updates and erases before acknowledging them, from the exact
 * bytes of single records up to recovery after a killed process. Tests that need real files go
 * through a wrapper that can close and reopen the map over one directory, so that each reopening
 * replays the log. Tests about bytes, operation order or injected errors use a scripted record
 * store instead. The map reports completion through callbacks, which the tests turn into blocking
 * calls by waiting on a promise that the callback fulfils. Some cases drive the plain sharded
 * table alone, to pin its resizing and snapshots.
 */
#include "util/storage/durable_sharded_hash_map.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"

namespace velantra::storage {
namespace {

using Map = DurableShardedHashMap<int64_t, std::string>;
using Header = DurableShardedHashMapLogRecordHeader;

ZeroCopyBuffer::PtrConst StringSerializer(const std::string& v) {
  return ZeroCopyBuffer::FromString(v);
}
// A null buffer reads back as an empty string, so the caller cannot tell a missing value from an
// empty one.
std::string StringDeSerializer(const ZeroCopyBuffer::PtrConst& b) {
  return b ? b->ToString() : std::string();
}

std::string Cwd() {
  char buf[4096];
  // getcwd returns null when the path and its terminator do not fit in the buffer, and the CHECK
  // then aborts instead of letting a test run in an unknown place.
  CHECK(getcwd(buf, sizeof(buf)) != nullptr);
  return buf;
}

// Durability needs a real file system, not tmpfs: the tests work below the
// current directory and say what it is.
std::string FsType(const std::string& path) {
  struct statfs st;
  CHECK_EQ(statfs(path.c_str(), &st), 0);
  // The width and sign of f_type depend on the platform. Casting to one unsigned type lets
  // constants above 0x7FFFFFFF, such as 0x9123683E, compare correctly.
  switch (static_cast<uint64_t>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    case 0x01021994: return "tmpfs";
    default: return StringPrintf("0x%lx", static_cast<uint64_t>(st.f_type));
  }
}

// A map with its file store and log, reopened at will.
class MapOnDisk {
 public:
  explicit MapOnDisk(std::string dir, std::shared_ptr<WALFileOperations> ops = nullptr,
                     int64_t entries_per_shard = 100)
      : dir_(std::move(dir)), ops_(std::move(ops)), entries_per_shard_(entries_per_shard) {
    // Both drivers are made once and outlive every Close and Reopen; only the store, the log and
    // the map are rebuilt.
    ed_ = std::make_shared<thread::EventDriver>(2, "map_ed");
    disk_ = std::make_shared<thread::EventDriver>(1, "map_disk");
    Open(false);
  }
  ~MapOnDisk() { Close(); }

  // Builds store, log and map in that order, since each is handed to the next. Call Close first
  // when a map is already open: otherwise the old map would still exist while the new one is
  // constructed over the same directory. With start_empty false the map takes its contents from
  // the log.
  void Open(bool start_empty) {
    WALFilesystem::Params p;
    p.disk_worker = disk_;
    p.file_ops = ops_;
    store_ = std::make_shared<WALFilesystem>(dir_, p);
    WriteAheadLog::Params wp;
    wal_ = std::make_shared<WriteAheadLog>(store_, wp);
    map_ = std::make_unique<Map>(ed_, wal_, start_empty, DurableMapInt64Serializer,
                                 DurableMapInt64DeSerializer, StringSerializer,
                                 StringDeSerializer, entries_per_shard_);
  }
  // Drops the references in the reverse of the order in which Open built the objects, so the map
  // goes before the log and the log before the store it writes to.
  void Close() {
    map_.reset();
    wal_.reset();
    store_.reset();
  }
  void Reopen() {
    Close();
    Open(false);
  }

  // Blocks until the map has run the callback. The callback captures the local promise by
  // reference, so returning any earlier would leave it with a dangling reference.
  void Update(int64_t k, std::string v) {
    std::promise<void> done;
    map_->Update(k, std::move(v), [&] { done.set_value(); });
    done.get_future().wait();
  }
  void Erase(std::vector<int64_t> keys) {
    std::promise<void> done;
    map_->Erase(std::move(keys), [&] { done.set_value(); });
    done.get_future().wait();
  }
  std::pair<bool, std::string> Lookup(int64_t k) {
    std::promise<std::pair<bool, std::string>> done;
    map_->Lookup(k, [&](bool found, std::string v) { done.set_value({found, v}); });
    return done.get_future().get();
  }
  // Copies the whole table into an ordered map, so that a test can compare it with its expected
  // contents in one step. The lock lives as long as this function's scope, which keeps the table
  // still during the walk over all shards.
  std::map<int64_t, std::string> Contents(int64_t* num_shards = nullptr) {
    auto [lock, table] = map_->LockedShardedHashMap();
    std::map<int64_t, std::string> out;
    for (int64_t s = 0; s < table->num_shards(); ++s) {
      for (Map::Table::ShardIterator it(table.get(), s); it.Valid(); it.Next()) {
        out[it.key()] = it.value();
      }
    }
    if (num_shards) *num_shards = table->num_shards();
    // A key present in two shards would collapse into one entry of out and make it smaller than
    // the table's own count, so this catches duplicates as well as a wrong counter.
    CHECK_EQ(static_cast<int64_t>(out.size()), table->num_entries());
    return out;
  }

  Map* map() { return map_.get(); }

 private:
  const std::string dir_;
  std::shared_ptr<WALFileOperations> ops_;
  const int64_t entries_per_shard_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::EventDriver> disk_;
  std::shared_ptr<WALFilesystem> store_;
  std::shared_ptr<WriteAheadLog> wal_;
  std::unique_ptr<Map> map_;
};

// A map over a scripted record store, for byte and op-order checks.
struct ScriptedMap {
  // Starts the map empty, so no recovery records are needed. A small entries_per_shard makes the
  // table resize after few keys.
  explicit ScriptedMap(int64_t entries_per_shard = 100) {
    store = std::make_shared<ScriptedRecordStore>();
    wal = std::make_shared<WriteAheadLog>(store, WriteAheadLog::Params());
    ed = std::make_shared<thread::EventDriver>(2, "scripted_ed");
    map = std::make_unique<Map>(ed, wal, true, DurableMapInt64Serializer,
                                DurableMapInt64DeSerializer, StringSerializer,
                                StringDeSerializer, entries_per_shard);
  }
  // The map is destroyed while its event driver still runs; the driver is shut down only
  // afterwards.
  ~ScriptedMap() {
    map.reset();
    ed->Shutdown();
  }
  std::shared_ptr<ScriptedRecordStore> store;
  std::shared_ptr<WriteAheadLog> wal;
  std::shared_ptr<thread::EventDriver> ed;
  std::unique_ptr<Map> map;
};

// Pins the log format, because records already on disk must stay readable. The first four bytes
// hold the header length, high byte first: 6 in the first record, for three fields of two bytes.
// Key and value bytes follow with no separators, so that record takes 4 + 6 + 8 + 2 = 20 bytes.
TEST(DurableShardedHashMapRecordTest, GoldenBytes) {
  ScriptedMap m;
  // record_type 0, key_size 8, value_size 2; key 1 little-endian; "ab".
  EXPECT_EQ(HexBytes(m.map->MakeUpdateLogRecord(1, "ab")->ToString()),
            "00 00 00 06 08 00 10 08 18 02 01 00 00 00 00 00 00 00 61 62");
  // record_type 1, key_size 8, no value_size.
  EXPECT_EQ(HexBytes(m.map->MakeEraseLogRecord(0x0102)->ToString()),
            "00 00 00 04 08 01 10 08 02 01 00 00 00 00 00 00");
  // record_type 2, lengths unpacked (tag 0x20 each), keys in request order.
  EXPECT_EQ(HexBytes(m.map->MakeMultiEraseLogRecord({3, -1})->ToString()),
            "00 00 00 06 08 02 20 08 20 08 03 00 00 00 00 00 00 00 "
            "FF FF FF FF FF FF FF FF");
  // An empty value still writes value_size 0.
  EXPECT_EQ(HexBytes(m.map->MakeUpdateLogRecord(0, "")->ToString()),
            "00 00 00 06 08 00 10 08 18 00 00 00 00 00 00 00 00 00");
}

// Feeds the parser a record built by the map, then a hand-made one whose key lengths are packed.
// The map itself writes them unpacked, so only the hand-made record reaches the packed form.
TEST(DurableShardedHashMapRecordTest, ParserRoundTripAndPackedLengths) {
  ScriptedMap m;
  DurableShardedHashMapRecord r;
  ASSERT_EQ(ParseDurableShardedHashMapLogRecord(m.map->MakeUpdateLogRecord(7, "xyz"), &r), "");
  EXPECT_EQ(r.type, Header::kUpdateKey);
  EXPECT_EQ(DurableMapInt64DeSerializer(r.key), 7);
  EXPECT_EQ(r.value->ToString(), "xyz");

  Header hdr;
  hdr.set_record_type(Header::kMultiEraseKey);
  std::string packed;  // field 4, wire type 2, two lengths of 8.
  // The tag 0x22 is (4 << 3) | 2, the next byte is the payload length 2, and then come the two
  // lengths. Together with the two bytes of record_type the body has 6 bytes.
  std::string body = hdr.SerializeAsString() + std::string("\x22\x02\x08\x08", 4);
  // The explicit count keeps the zero bytes, which a plain C string would end at. Only the lowest
  // length byte is filled in, so the body must stay below 256 bytes.
  std::string rec = std::string("\0\0\0", 3) + static_cast<char>(body.size()) + body +
                    DurableMapInt64Serializer(5)->ToString() +
                    DurableMapInt64Serializer(6)->ToString();
  DurableShardedHashMapRecord r2;
  ASSERT_EQ(ParseDurableShardedHashMapLogRecord(ZeroCopyBuffer::FromString(rec), &r2), "");
  ASSERT_EQ(r2.multi_erase_keys.size(), 2u);
  EXPECT_EQ(DurableMapInt64DeSerializer(r2.multi_erase_keys[1]), 6);
}

// Each record breaks one rule of the format, and the parser must answer with text that contains
// the check that failed. A merely non-empty error would not do, because a record could then be
// refused for the wrong reason unnoticed.
TEST(DurableShardedHashMapRecordTest, BadRecordsNameTheFailedCheck) {
  ScriptedMap m;
  const std::string upd = m.map->MakeUpdateLogRecord(1, "ab")->ToString();
  const std::string era = m.map->MakeEraseLogRecord(1)->ToString();
  const std::string multi = m.map->MakeMultiEraseLogRecord({1, 2})->ToString();
  Header no_keys;
  no_keys.set_record_type(Header::kMultiEraseKey);
  // The extra byte is payload that no key length in the header accounts for.
  auto no_keys_rec = MakeDurableShardedHashMapLogRecord(no_keys, {})->ToString() + "x";
  Header unknown;
  unknown.set_record_type(Header::kUpdateKey);
  unknown.set_key_size(0);
  unknown.set_value_size(0);
  // The bytes are tag 0x28, which is field 5 as a varint, and the value 1. Key and value sizes are
  // zero and match the empty payload, so the unknown field is the only thing left to object to.
  std::string unknown_body = unknown.SerializeAsString() + std::string("\x28\x01", 2);
  std::string unknown_rec = std::string("\0\0\0", 3) +
                            static_cast<char>(unknown_body.size()) + unknown_body;
  // The sizes add up, with no key bytes and one value byte, so the parser gets past the size check
  // and has to refuse the value itself.
  Header erase_value;
  erase_value.set_record_type(Header::kEraseKey);
  erase_value.set_key_size(0);
  erase_value.set_value_size(1);
  const std::string erase_value_rec =
      MakeDurableShardedHashMapLogRecord(erase_value, {ZeroCopyBuffer::FromString("v")})
          ->ToString();
  // Some numbers behind the cases: a first byte of 0xFF makes the signed length negative; a length
  // of 9 needs 13 bytes where only 7 are present; cutting the last byte of the multi-erase record
  // leaves 7 bytes for a key of length 8.
  const struct {
    std::string record;
    std::string check;
  } cases[] = {
      {"", "record->size() > 4"},
      {std::string("\0\0\0\0", 4), "record->size() > 4"},
      {std::string("\xFF\0\0\0x", 5), "hdr_size >= 0"},
      {std::string("\0\0\0\x09", 4) + "abc", "record->size() >= hdr_size + 4"},
      {upd.substr(0, upd.size() - 1), "record->size() == 4 + hdr_size"},
      {upd + "z", "record->size() == 4 + hdr_size"},
      {era + "z", "record->size() == 4 + hdr_size"},
      {no_keys_rec, "hdr->multi_erase_key_length_size() > 0"},
      {multi.substr(0, multi.size() - 1), "key_zcbuf->size() == key_length"},
      {multi + "z", "payload->size() == 0"},
      {unknown_rec, "Incompatible WAL record found."},
      {erase_value_rec, "hdr->value_size() == 0"},
      // record_type 3 is not a known value: the required field is missing.
      {std::string("\0\0\0\x02\x08\x03", 6) + "k", "hdr->ParseFromZeroCopyStream"},
  };
  for (const auto& c : cases) {
    DurableShardedHashMapRecord r;
    const std::string got =
        ParseDurableShardedHashMapLogRecord(ZeroCopyBuffer::FromString(c.record), &r);
    EXPECT_NE(got.find(c.check), std::string::npos)
        << HexBytes(c.record) << " gave \"" << got << "\"";
  }
}

// With a target of 100, the table splits when the average reaches 200 per shard and merges when it
// falls to 50. So 199 keys stay in one shard and the 200th makes two; 101 keys keep both, and 100
// keys merge them. The gap between the thresholds keeps a table near one of them from resizing
// back and forth.
TEST(DurableShardedHashMapTest, SplitsAtTwiceTheTargetAndMergesBack) {
  ShardedHashMap<int64_t, int64_t> t(100);
  for (int64_t k = 0; k < 199; ++k) t.Lookup(k, true)->mutable_value() = k;
  EXPECT_EQ(t.num_shards(), 1);
  t.Lookup(199, true)->mutable_value() = 199;
  EXPECT_EQ(t.num_shards(), 2);
  for (int64_t k = 0; k < 200; ++k) {
    auto it = t.Lookup(k, false);
    ASSERT_TRUE(it->Valid());
    EXPECT_EQ(it->value(), k);
    EXPECT_EQ(t.ShardIndex(k), k % 2);
  }
  for (int64_t k = 0; k < 99; ++k) t.Remove(k);
  EXPECT_EQ(t.num_shards(), 2);  // 101 entries: average 50.5
  t.Remove(99);
  EXPECT_EQ(t.num_shards(), 1);
  EXPECT_EQ(t.num_entries(), 100);
  EXPECT_FALSE(t.Remove(5));
}

// Going from 8 to 40 keys at a target of 2 makes the table resize while the snapshot is held, and
// key 0 is overwritten too. The snapshot must still show 8 entries and the old value.
TEST(DurableShardedHashMapTest, SnapshotIsUnchangedByLaterWrites) {
  ShardedHashMap<int64_t, int64_t> t(2);
  for (int64_t k = 0; k < 8; ++k) t.Lookup(k, true)->mutable_value() = k;
  auto snap = t.TakeSnapshot();
  size_t before = 0;
  for (const auto& s : snap) before += s->size();
  for (int64_t k = 8; k < 40; ++k) t.Lookup(k, true)->mutable_value() = k;
  t.Lookup(0, true)->mutable_value() = 100;
  size_t after = 0;
  for (const auto& s : snap) {
    after += s->size();
    // Only the shard that holds key 0 can be asked for its value; at() would throw on the others.
    if (s->count(0)) EXPECT_EQ(s->at(0), 0);
  }
  EXPECT_EQ(before, 8u);
  EXPECT_EQ(after, 8u);
}

// Growth during checkpoints never restarts one: each checkpoint started in
// the log is finalized before the next starts.
TEST(DurableShardedHashMapTest, ResizeDuringCheckpointDoesNotRestartIt) {
  // A target of 4 makes the table grow again and again during the 3000 updates, so that resizes
  // and checkpoints overlap.
  ScriptedMap m(4);
  for (int64_t k = 0; k < 3000; ++k) {
    std::promise<void> done;
    m.map->Update(k, "v" + std::to_string(k), [&] { done.set_value(); });
    done.get_future().wait();
  }
  // Waits up to two seconds for the last checkpoint to end; one still open would leave the two
  // counts below unequal.
  for (int i = 0; i < 200 && m.map->num_active_checkpoints() != 0; ++i) usleep(10000);
  // running counts the checkpoints started so far, not those open at the moment. Equal counts at a
  // start therefore mean that every earlier one was finalized.
  int running = 0, finalized = 0;
  std::vector<WriteAheadLog::RecordStoreOp::Opcode> ops = m.store->opcodes();
  for (auto op : ops) {
    if (op == WriteAheadLog::RecordStoreOp::kStartCheckpoint) {
      EXPECT_EQ(running, finalized) << "a checkpoint was restarted";
      ++running;
    } else if (op == WriteAheadLog::RecordStoreOp::kFinalizeCheckpoint) {
      ++finalized;
    }
  }
  // The empty checkpoint of start_empty is the first.
  EXPECT_GT(finalized, 2);
  EXPECT_EQ(running, finalized);
}

// A lookup behind an update of the same key waits until the update's
// record is durable, then sees the new value.
TEST(DurableShardedHashMapTest, LookupWaitsForTheDurableUpdate) {
  ScriptedMap m;
  // From here on the store keeps back its completions until CompleteAll, which lets the test stop
  // the update between its write and its acknowledgement.
  m.store->hold_completions = true;
  std::promise<void> updated;
  m.map->Update(5, "new", [&] { updated.set_value(); });
  std::promise<std::pair<bool, std::string>> looked;
  m.map->Lookup(5, [&](bool found, std::string v) { looked.set_value({found, v}); });
  auto lookup = looked.get_future();
  for (int i = 0; i < 200 && m.store->num_held() == 0; ++i) usleep(1000);
  ASSERT_EQ(m.store->num_held(), 1u);
  // The lookup must still be pending after 50 ms, since the record it depends on has not been
  // completed.
  EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  m.store->CompleteAll();
  updated.get_future().wait();
  EXPECT_EQ(lookup.get(), std::make_pair(true, std::string("new")));
  std::promise<std::pair<bool, std::string>> missing;
  // Completions are still being held, so this lookup can only finish because a key with no pending
  // update does not wait for the store.
  m.map->Lookup(6, [&](bool found, std::string v) { missing.set_value({found, v}); });
  EXPECT_EQ(missing.get_future().get(), std::make_pair(false, std::string()));
  // Absent keys still write their erase record.
  const size_t before = m.store->written().size();
  std::promise<void> erased;
  // Two keys in one call must give a single record, hence before + 1 below. The completion is held
  // again, so the test waits for it to show up and releases it by hand.
  m.map->Erase({7, 8}, [&] { erased.set_value(); });
  for (int i = 0; i < 200 && m.store->num_held() == 0; ++i) usleep(1000);
  m.store->CompleteAll();
  erased.get_future().wait();
  ASSERT_EQ(m.store->written().size(), before + 1);
}

TEST(DurableShardedHashMapTest, ModelAgainstOracleThroughCheckpointsAndRecovery) {
  TempDir dir(Cwd());
  LOG(INFO) << "file system of " << dir.path() << ": " << FsType(dir.path());
  MapOnDisk m(dir.path(), nullptr, 8);
  std::map<int64_t, std::string> oracle;
  // The fixed seed gives the same sequence of steps on every run, so a failing step can be
  // reproduced.
  std::mt19937_64 rng(42);
  int64_t max_shards = 0;
  for (int step = 0; step < 3000; ++step) {
    // Keys run from -100 to 499. The cast comes before the subtraction, which would otherwise wrap
    // around in unsigned arithmetic.
    const int64_t k = static_cast<int64_t>(rng() % 600) - 100;
    const int action = rng() % 10;
    if (action < 6) {
      // Lengths run from 0 to 19, so empty values are logged and recovered as well.
      std::string v(rng() % 20, static_cast<char>('a' + step % 26));
      m.Update(k, v);
      oracle[k] = v;
    } else if (action < 8) {
      m.Erase({k});
      oracle.erase(k);
    } else if (action < 9) {
      // Neighbouring keys may be absent, and 500 and 501 are never updated at all, so a
      // multi-erase often mixes present and missing keys.
      std::vector<int64_t> keys = {k, k + 1, k + 2};
      m.Erase(keys);
      for (int64_t x : keys) oracle.erase(x);
    } else {
      auto [found, v] = m.Lookup(k);
      EXPECT_EQ(found, oracle.count(k) > 0);
      if (found) EXPECT_EQ(v, oracle[k]);
    }
    // Fires at steps 699, 1399, 2099 and 2799. Contents are compared before and after the
    // reopening, which tells a fault in the live table from one in recovery.
    if (step % 700 == 699) {
      int64_t shards = 0;
      EXPECT_EQ(m.Contents(&shards), oracle);
      max_shards = std::max(max_shards, shards);
      EXPECT_GT(m.map()->num_checkpoints_finalized(), 0);
      m.Reopen();
      ASSERT_EQ(m.Contents(), oracle) << "after recovery at step " << step;
    }
  }
  EXPECT_GT(max_shards, 4);
  m.Reopen();
  EXPECT_EQ(m.Contents(), oracle);
  m.Close();
  // Starting empty must discard what the log holds. The normal reopening that follows shows that
  // the discard itself was durable, since old entries would otherwise return.
  m.Open(true);
  EXPECT_TRUE(m.Contents().empty());
  m.Reopen();
  EXPECT_TRUE(m.Contents().empty());
}

// Writers on several threads race checkpoints and resizes; the recovered
// table holds every write.
TEST(DurableShardedHashMapTest, ConcurrentWritersSurviveReopen) {
  TempDir dir(Cwd());
  MapOnDisk m(dir.path(), nullptr, 8);
  constexpr int kThreads = 4, kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread owns its own range of keys, so the final table does not depend on how the
        // threads interleave.
        const int64_t k = t * kPerThread + i;
        m.Update(k, std::to_string(k * 3));
        // At i = 4 this erases the keys of i = 3 and i = 2. Both updates have been acknowledged by
        // then, because Update blocks.
        if (i % 5 == 4) m.Erase({k - 1, k - 2});
      }
    });
  }
  for (auto& t : threads) t.join();
  std::map<int64_t, std::string> expected;
  for (int64_t k = 0; k < kThreads * kPerThread; ++k) {
    // Leaves out the erased positions 2 and 3 of each group of five. The pattern restarts with
    // each thread's range, and 400 is a multiple of 5, so no group is cut short.
    if (k % kPerThread % 5 != 2 && k % kPerThread % 5 != 3) expected[k] = std::to_string(k * 3);
  }
  EXPECT_EQ(m.Contents(), expected);
  EXPECT_GT(m.map()->num_checkpoints_finalized(), 0);
  m.Reopen();
  EXPECT_EQ(m.Contents(), expected);
}

TEST(DurableShardedHashMapTest, FsyncOrder) {
  TempDir parent(Cwd());
  const std::string dir = parent.File("a/accepted_values");
  ASSERT_TRUE(MakeDurableMapDirectory(dir));
  ASSERT_TRUE(FileExists(dir));
  auto ops = std::make_shared<RecordingFileOperations>();
  MapOnDisk m(dir, ops);
  // Forgets the calls made while opening, so that a sync from start-up cannot pass for the one the
  // update needs.
  ops->Clear();
  std::promise<void> done;
  // Calls the map directly because the note has to be made inside the callback. It enters the same
  // recording as the file calls, which gives their relative order.
  m.map()->Update(1, "one", [&] {
    ops->Note("ack");
    done.set_value();
  });
  done.get_future().wait();
  const auto calls = ops->calls({"fdatasync", "fsync", "open", "ack"});
  auto ack = std::find(calls.begin(), calls.end(), "ack");
  ASSERT_NE(ack, calls.end());
  // Searches only the calls before the acknowledgement, so a result equal to ack means that no
  // sync came first. rfind with position 0 tests for a prefix.
  auto sync = std::find_if(calls.begin(), ack, [](const std::string& c) {
    return c.rfind("fdatasync wal_delta_", 0) == 0;
  });
  EXPECT_NE(sync, ack) << "the delta was not synced before the acknowledgement";
  // A newly created log file is followed by a sync of its directory.
  m.Close();
  ops->Clear();
  m.Open(false);
  m.Update(2, "two");
  const auto all = ops->calls({"open wal_", "open tmp_wal", "fsync dir", "rename"});
  bool created = false, synced_after = false;
  for (const auto& c : all) {
    if (c.rfind("open", 0) == 0) created = true;
    if (created && c == "fsync dir") synced_after = true;
  }
  EXPECT_TRUE(synced_after);
}

TEST(DurableShardedHashMapDeathTest, DamagedRecordOrLogStopsTheStart) {
  // The threadsafe style runs the test binary again for each death test instead of only forking,
  // which matters here because the event drivers own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A record the map cannot parse.
  auto store = std::make_shared<ScriptedRecordStore>();
  // The record announces a header of one byte, and that byte is a field tag with no value after
  // it. It is long enough to pass the size checks and fails when the header is parsed.
  store->recovery_records.push_back(
      {MakeWalRecord(0, -1, std::string("\0\0\0\x01\x08", 5)), false});
  EXPECT_DEATH(
      {
        auto wal = std::make_shared<WriteAheadLog>(store, WriteAheadLog::Params());
        auto ed = std::make_shared<thread::EventDriver>(1, "d");
        Map m(ed, wal, false, DurableMapInt64Serializer, DurableMapInt64DeSerializer,
              StringSerializer, StringDeSerializer, 100);
      },
      "Check failed");
  // A log whose replay reports an error, even one the log would let pass.
  auto store2 = std::make_shared<ScriptedRecordStore>();
  // The log is told not to crash on errors, so the abort has to come from the map, as the expected
  // message shows.
  store2->op_errors[0] = WriteAheadLog::kUnableToRead;
  EXPECT_DEATH(
      {
        WriteAheadLog::Params p;
        p.crash_on_error = false;
        auto wal = std::make_shared<WriteAheadLog>(store2, p);
        auto ed = std::make_shared<thread::EventDriver>(1, "d");
        Map m(ed, wal, false, DurableMapInt64Serializer, DurableMapInt64DeSerializer,
              StringSerializer, StringDeSerializer, 100);
      },
      "refusing to serve a partial table");
  ScriptedMap sm;
  // An erase needs at least one key. This matches the parser, which refuses a multi-erase record
  // without key lengths.
  EXPECT_DEATH(sm.map->Erase({}, [] {}), "key_vec.empty");
}

// The value depends on the key alone, so the parent can recompute it and the pipe needs to carry
// only keys. Key 27, for example, gives 27 times 'B' followed by "27". The key must not be
// negative, or the cast would yield a huge length.
std::string CrashValue(int64_t k) {
  return std::string(static_cast<size_t>(k % 300), static_cast<char>('A' + k % 26)) +
         std::to_string(k);
}

// A child updates keys and reports each acknowledgement through a pipe; the
// parent kills it at a random moment and checks every acknowledged key
// after recovery, with its exact bytes.
TEST(DurableShardedHashMapCrashTest, AcknowledgedUpdatesSurviveSigkill) {
  const char* env = getenv("VELANTRA_DURABLE_MAP_CRASH_TRIALS");
  const int trials = env ? atoi(env) : 4;
  TempDir dir(Cwd());
  std::cout << "crash trials: " << trials << " on " << FsType(dir.path()) << std::endl;
  std::mt19937 rng(7);
  int64_t next_key = 0;
  int64_t total_acked = 0;
  for (int trial = 0; trial < trials; ++trial) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int64_t first = next_key;
    // The parent's map from the previous trial has gone out of scope by now. The child builds its
    // own driver, log and map after the fork, since threads other than the calling one do not
    // carry over.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      auto ed = std::make_shared<thread::EventDriver>(2, "child_ed");
      auto store = std::make_shared<WALFilesystem>(dir.path());
      auto wal = std::make_shared<WriteAheadLog>(store, WriteAheadLog::Params());
      Map map(ed, wal, false, DurableMapInt64Serializer, DurableMapInt64DeSerializer,
              StringSerializer, StringDeSerializer, 10);
      // -1 is never used as a key here, so it can tell the parent that recovery is over and
      // updates are about to start.
      const int64_t ready = -1;
      CHECK_EQ(write(fds[1], &ready, sizeof(ready)), static_cast<ssize_t>(sizeof(ready)));
      for (int64_t k = first;; ++k) {
        std::promise<void> done;
        map.Update(k, CrashValue(k), [&] { done.set_value(); });
        done.get_future().wait();
        // Key 10, for example, erases 7 and 8. The erase finishes before k is reported, so a
        // report of k vouches for both operations.
        if (k % 7 == 3) {
          std::promise<void> erased;
          map.Erase({k - 3, k - 2}, [&] { erased.set_value(); });
          erased.get_future().wait();
        }
        // A write this small to a pipe is atomic, so the kill cannot leave half a key in it. What
        // was written stays readable after the child is dead.
        CHECK_EQ(write(fds[1], &k, sizeof(k)), static_cast<ssize_t>(sizeof(k)));
      }
    }
    // With its own write end open the parent would never see end of file, and the read loop after
    // the kill would block forever.
    close(fds[1]);
    // Most kills land while updates flow; every fifth one during recovery.
    int64_t k = 0;
    // Trials 4, 9 and so on skip this wait, so the delay below starts right after the fork. It
    // takes a count of at least 5 to reach one of them.
    if (trial % 5 != 4) {
      ASSERT_EQ(read(fds[0], &k, sizeof(k)), static_cast<ssize_t>(sizeof(k)));
      ASSERT_EQ(k, -1);
    }
    usleep(rng() % 80000);
    kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before the parent opens the same directory.
    waitpid(pid, &status, 0);
    std::vector<int64_t> acked;
    while (read(fds[0], &k, sizeof(k)) == static_cast<ssize_t>(sizeof(k))) {
      // Drops the ready mark, which is still in the pipe when the trial did not wait for it.
      if (k >= 0) acked.push_back(k);
    }
    close(fds[0]);
    total_acked += acked.size();
    MapOnDisk m(dir.path(), nullptr, 10);
    const auto contents = m.Contents();
    for (const int64_t a : acked) {
      // Keys 0 and 1 modulo 7 are the ones erased later, by key a + 3 or a + 2: both 7 and 8 by
      // 10. If that later key was not reported, the erase may or may not have become durable, so
      // neither branch below checks such a key.
      const bool erased = (a + 3) % 7 == 3 || (a + 2) % 7 == 3;
      const bool erase_acked = (erased && std::count(acked.begin(), acked.end(),
                                                     a + ((a + 3) % 7 == 3 ? 3 : 2)));
      auto it = contents.find(a);
      if (erase_acked) {
        EXPECT_EQ(it, contents.end()) << "erased key " << a << " came back";
      } else if (!erased) {
        ASSERT_NE(it, contents.end()) << "acknowledged key " << a << " lost, trial " << trial;
        EXPECT_EQ(it->second, CrashValue(a));
      }
    }
    // Covers unreported updates and keys of earlier trials too: whatever was recovered must be
    // complete to the last byte.
    for (const auto& [key, value] : contents) EXPECT_EQ(value, CrashValue(key));
    // The gap keeps the next trial clear of keys that were written but never reported. After a
    // last report of 57, the next trial starts at 1058.
    next_key = (acked.empty() ? first : acked.back() + 1) + 1000;
  }
  std::cout << "acknowledged updates checked: " << total_acked << std::endl;
}

}  // namespace
}  // namespace velantra::storage
