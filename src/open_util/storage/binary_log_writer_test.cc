/*
 * Checks BinaryLog::Writer by what it leaves on disk: file names, mode, link, batch framing, and
 * the counts of unwritten and dropped records. ParseBatches decodes files without
 * BinaryLog::Reader, so an error shared by writer and reader cannot hide. When the write pass runs
 * is up to the closure runner: without one, tests read the file right after Write; a ManualRunner
 * holds records back until RunReady, and a one-thread pool lets a test block the pass. The last
 * test covers the parsing of file names alone.
 */
#include <dirent.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "open_util/base/walltime.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/binary_log.pb.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/test_runner.h"
#include "open_util/thread/thread_pool.h"

namespace velantra::storage {
namespace {

// One decoded frame. The payload is the bytes of the elements of its records, joined in record
// order with no separators.
struct Batch {
  BinaryLogRecordBatchProto msg;
  std::string payload;
};

// Splits a file into its batches; fails the test on damaged framing.
std::vector<Batch> ParseBatches(const std::string& path) {
  const std::string data = ReadFileOrDie(path);
  std::vector<Batch> out;
  size_t pos = 0;
  while (pos < data.size()) {
    EXPECT_LE(pos + 4, data.size());
    // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended and spoiling the
    // sum.
    const uint32_t n = (uint8_t(data[pos]) << 24) | (uint8_t(data[pos + 1]) << 16) |
                       (uint8_t(data[pos + 2]) << 8) | uint8_t(data[pos + 3]);
    Batch b;
    EXPECT_TRUE(b.msg.ParseFromString(data.substr(pos + 4, n)));
    // The payload length is not stored in the frame; it is the sum of the element sizes in the
    // message.
    int64_t p = 0;
    for (const auto& r : b.msg.record_vec()) {
      for (const auto& e : r.element_vec()) p += e.size();
    }
    b.payload = data.substr(pos + 4 + n, p);
    EXPECT_EQ(data.substr(pos + 4 + n + p, 4), std::string("\x0b\xad\xca\xfe", 4));
    // Length, message, payload and trailer: with n = 20 and p = 30 the next batch starts 58 bytes
    // on.
    pos += 4 + n + p + 4;
    out.push_back(std::move(b));
  }
  return out;
}

class BinaryLogWriterTest : public ::testing::Test {
 protected:
  BinaryLog::Writer::Params MakeParams() {
    BinaryLog::Writer::Params p;
    p.log_file_path_prefix = dir_.path() + "/prog";
    p.host_name = "node1.example.net";
    p.user_name = "svc";
    // Far above the 250 records queued below. With a ManualRunner a full writer would block the
    // one thread that could call RunReady.
    p.max_unwritten_records = 1000;
    p.max_log_file_size_bytes = 1 << 20;
    return p;
  }
  std::vector<std::string> LogFiles() {
    std::vector<std::string> out;
    for (const auto& name : ListDir(dir_.path())) {
      // The dot at the end leaves out the link, whose name stops at .log.BINARY.
      if (name.find(".log.BINARY.") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(BinaryLogWriterTest, NamesModeAndLinkOfTheFirstFile) {
  BinaryLog::Writer writer(MakeParams());
  // Creating a writer makes no file; the first record does.
  EXPECT_TRUE(LogFiles().empty());
  BinaryLogRecordProto msg;
  msg.set_time_usecs(42);
  writer.Write(int64_t{-1}, msg);
  const auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  BinaryLog::PathComponents pc;
  ASSERT_TRUE(BinaryLog::ParseComponents(dir_.path() + "/" + files[0], &pc)) << files[0];
  EXPECT_EQ(pc.base_name, "prog");
  // The name takes the host up to its first dot, as further dots would blur the borders between
  // the fields.
  EXPECT_EQ(pc.host_name, "node1");
  EXPECT_EQ(pc.user_name, "svc");
  EXPECT_EQ(pc.pid, getpid());
  EXPECT_NEAR(pc.creation_time_secs, WallTime::NowSecs(), 5);

  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/" + files[0]).c_str(), &st), 0);
  // Owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char target[300] = {};
  ASSERT_GT(readlink((dir_.path() + "/prog.log.BINARY").c_str(), target, sizeof(target) - 1), 0);
  // The target is a bare file name, so the link holds even if the directory is moved.
  EXPECT_EQ(std::string(target), files[0]);

  const auto batches = ParseBatches(dir_.path() + "/" + files[0]);
  ASSERT_EQ(batches.size(), 1u);
  const auto& rec = batches[0].msg.record_vec(0);
  // The convenience form fills in the current time.
  EXPECT_NEAR(rec.time_usecs(), WallTime::NowUsecs(), 10 * 1000000);
  // Ids count from 1 within a file.
  EXPECT_EQ(batches[0].msg.protobuf_name_map().at("velantra.storage.BinaryLogRecordProto"), 1);
  BinaryLogRecordProto back;
  ASSERT_TRUE(back.ParseFromString(batches[0].payload));
  EXPECT_EQ(back.time_usecs(), 42);
}

TEST_F(BinaryLogWriterTest, QueuedRecordsMakeFullBatchesAndIdsAreNamedOnce) {
  auto runner = std::make_shared<thread::ManualRunner>();
  auto params = MakeParams();
  params.closure_runner = runner;
  BinaryLog::Writer writer(params);
  int written = 0;
  BinaryLogRecordBatchProto typed;
  for (int i = 0; i < 250; ++i) {
    auto r = std::make_shared<BinaryLog::Record>();
    r->time_usecs = i;  // Kept as given, also -1 would be.
    r->AppendElement(std::to_string(i));
    // Batches take 100 records, so 150 falls in the second and 220 is record 20 of the third.
    if (i == 150) r->AppendElement(typed);  // First typed use in batch 2.
    if (i == 220) r->AppendElement(typed);
    r->written_cb = [&written] { ++written; };
    writer.Write(BinaryLog::Record::PtrConst(r));
  }
  EXPECT_TRUE(LogFiles().empty());
  // The count covers records handed over but not yet written; it drops to zero after the pass.
  EXPECT_EQ(writer.UnwrittenRecords(), 250);
  runner->RunReady();
  EXPECT_EQ(written, 250);
  EXPECT_EQ(writer.UnwrittenRecords(), 0);
  const auto batches = ParseBatches(writer.current_log_file_path());
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].msg.record_vec_size(), 100);
  EXPECT_EQ(batches[1].msg.record_vec_size(), 100);
  EXPECT_EQ(batches[2].msg.record_vec_size(), 50);
  EXPECT_TRUE(batches[0].msg.protobuf_name_map().empty());
  EXPECT_EQ(batches[1].msg.protobuf_name_map().size(), 1u);
  EXPECT_TRUE(batches[2].msg.protobuf_name_map().empty());
  // The third batch uses id 1 without naming it, so whoever reads the file has to carry names over
  // from earlier batches.
  EXPECT_EQ(batches[2].msg.record_vec(20).element_vec(1).protobuf_id(), 1);
  EXPECT_FALSE(batches[2].msg.record_vec(20).element_vec(0).has_protobuf_id());
  int64_t t = 0;
  for (const auto& b : batches) {
    for (const auto& r : b.msg.record_vec()) EXPECT_EQ(r.time_usecs(), t++);
  }
  // The first payload starts with the texts of records 0, 1 and 2.
  EXPECT_EQ(batches[0].payload.substr(0, 3), "012");
}

TEST_F(BinaryLogWriterTest, SizeZeroRotatesOncePerSecondAndLinkFollows) {
  auto params = MakeParams();
  // With a limit of zero a file is full after its first write, so the next Write opens another.
  params.max_log_file_size_bytes = 0;
  BinaryLog::Writer writer(params);
  const int64_t start = WallTime::NowUsecs();
  BinaryLogRecordProto msg;
  writer.Write(int64_t{1}, msg, msg);
  const std::string first = writer.current_log_file_path();
  writer.Write(int64_t{2}, msg);
  const std::string second = writer.current_log_file_path();
  EXPECT_NE(first, second);
  BinaryLog::PathComponents a, b;
  ASSERT_TRUE(BinaryLog::ParseComponents(first, &a));
  ASSERT_TRUE(BinaryLog::ParseComponents(second, &b));
  EXPECT_GT(b.creation_time_secs, a.creation_time_secs);
  // Names hold whole seconds, so the second file has to wait for the next one. The bound shows
  // that this wait stays short.
  EXPECT_LE(WallTime::NowUsecs() - start, 3 * 1000000);
  // A new file restarts its ids and names its types again.
  EXPECT_EQ(ParseBatches(second)[0].msg.protobuf_name_map().size(), 1u);
  char target[300] = {};
  ASSERT_GT(readlink((dir_.path() + "/prog.log.BINARY").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(dir_.path() + "/" + target, second);
  EXPECT_EQ(LogFiles().size(), 2u);
}

TEST_F(BinaryLogWriterTest, WriteWaitsForRoomAndCallbacksMayLogAgain) {
  thread::ThreadPool::Params tp;
  tp.name = "binlog_test";
  auto pool = std::make_shared<thread::ThreadPool>(1, tp);
  std::promise<void> gate;
  // A shared_future can be copied into the lambda below, which a plain future cannot.
  std::shared_future<void> opened = gate.get_future().share();
  // Occupies the only thread of the pool, so no write pass can run until the gate opens.
  pool->Add([opened] { opened.wait(); });
  auto params = MakeParams();
  params.closure_runner = pool;
  params.max_unwritten_records = 2;
  BinaryLog::Writer writer(params);
  std::atomic<int> cb_writes{0};
  auto rec = [&](bool relog) {
    auto r = std::make_shared<BinaryLog::Record>();
    r->time_usecs = 1;
    if (relog) {
      // Runs on the pool thread during the write pass. If Write waited for room here, the thread
      // that makes room would be waiting for itself.
      r->written_cb = [&writer, &cb_writes] {
        // The writer is full here; this must not wait for its own pass.
        auto again = std::make_shared<BinaryLog::Record>();
        again->time_usecs = 2;
        writer.Write(BinaryLog::Record::PtrConst(again));
        ++cb_writes;
      };
    }
    return BinaryLog::Record::PtrConst(r);
  };
  writer.Write(rec(true));
  // Two records reach the limit of two, so the next Write from outside has to wait.
  writer.Write(rec(true));
  std::atomic<bool> third_done{false};
  std::thread t([&] {
    writer.Write(rec(false));
    third_done = true;
  });
  // Gives the thread time to get into Write; a Write that did not wait would be done by then.
  usleep(50 * 1000);
  EXPECT_FALSE(third_done.load());
  gate.set_value();
  t.join();
  EXPECT_TRUE(third_done.load());
  // The records logged by the callbacks may need a later pass, so this polls for up to two
  // seconds.
  for (int i = 0; i < 200 && writer.UnwrittenRecords() > 0; ++i) usleep(10 * 1000);
  EXPECT_EQ(writer.UnwrittenRecords(), 0);
  EXPECT_EQ(cb_writes.load(), 2);
  pool.reset();
}

TEST_F(BinaryLogWriterTest, FailedFileCreationDropsRecordsAndRetriesLater) {
  auto params = MakeParams();
  params.log_file_path_prefix = dir_.path() + "/missing/prog";
  BinaryLog::Writer writer(params);
  bool called = false;
  auto r = std::make_shared<BinaryLog::Record>();
  r->time_usecs = 1;
  r->written_cb = [&called] { called = true; };
  writer.Write(BinaryLog::Record::PtrConst(r));
  // The callback reports written records, so a drop does not call it. The record still leaves the
  // unwritten count and is counted as dropped instead.
  EXPECT_FALSE(called);
  EXPECT_EQ(writer.DroppedRecords(), 1);
  EXPECT_EQ(writer.UnwrittenRecords(), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/missing").c_str(), 0700), 0);
  // The same writer tries to create its file again for the new record; one failure does not
  // disable it.
  writer.Write(BinaryLog::Record::PtrConst(r));
  EXPECT_TRUE(called);
  EXPECT_EQ(ParseBatches(writer.current_log_file_path()).size(), 1u);
}

TEST_F(BinaryLogWriterTest, OversizedRecordsAreDroppedAndBatchesCutUnderTheLimit) {
  // Restores the flag when the test ends, so that later tests see its former value.
  gflags::FlagSaver saver;
  FLAGS_binary_log_max_record_or_payload_size = 1000;
  auto runner = std::make_shared<thread::ManualRunner>();
  auto params = MakeParams();
  params.closure_runner = runner;
  BinaryLog::Writer writer(params);
  // 600 + 600 is over 1000, so the second record starts a new batch. 2000 is too large even alone.
  // The 300 would fit beside the second 600, but that batch was already cut when the 2000 came up.
  for (int size : {600, 600, 2000, 300}) {
    auto r = std::make_shared<BinaryLog::Record>();
    r->time_usecs = size;
    r->AppendElement(std::string(size, 'x'));
    writer.Write(BinaryLog::Record::PtrConst(r));
  }
  // One pass sees the four records together, which is what lets it decide where to cut.
  runner->RunReady();
  EXPECT_EQ(writer.DroppedRecords(), 1);
  const auto batches = ParseBatches(writer.current_log_file_path());
  // 600 | 600 (cut before the 2000) | 300 (the 2000 dropped).
  ASSERT_EQ(batches.size(), 3u);
  for (const auto& b : batches) EXPECT_EQ(b.msg.record_vec_size(), 1);
  EXPECT_EQ(batches[2].msg.record_vec(0).time_usecs(), 300);
}

TEST(BinaryLogNameTest, ParsesOnlyWellFormedNames) {
  const std::string good = "/d/prog.node1.svc.log.BINARY.20210302-140509-GMT+0100.4242";
  // A pid has to be in plain decimal form, without sign or leading zero. Base and host may not be
  // empty, the kind has to be BINARY, and .gz is the one suffix accepted.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {good, true},
      {good + ".gz", true},
      {"/d/prog.node1.svc.log.BINARY.20210302-140509-GMT+0100.04242", false},
      {good + ".bz2", false},
      {"/d/prog..svc.log.BINARY.20210302-140509-GMT+0100.4242", false},
      {"/d/prog.node1.svc.log.BINARY.20210302-140509-GMT+0100", false},
      {"/d/prog.node1.svc.log.BINARY.20210302-140509-GMT+0100.+4242", false},
      {"/d/prog.node1.svc.log.BINARY.20210302-140509-GMT+0100.-4", false},
      {"/d/prog.node1.svc.log.TEXT.20210302-140509-GMT+0100.4242", false},
      {"/d/.node1.svc.log.BINARY.20210302-140509-GMT+0100.4242", false},
  };
  for (const auto& c : cases) {
    BinaryLog::PathComponents pc;
    EXPECT_EQ(BinaryLog::ParseComponents(c.name, &pc), c.ok) << c.name;
  }
  BinaryLog::PathComponents pc;
  ASSERT_TRUE(BinaryLog::ParseComponents(good + ".gz", &pc));
  EXPECT_EQ(pc.directory, "/d");
  // The +0100 of the name in seconds; it is subtracted from the local time to get the creation
  // time.
  EXPECT_EQ(pc.gmt_offset_secs, 3600);
  EXPECT_EQ(pc.pid, 4242);
  EXPECT_TRUE(pc.gzipped);
  // 2021-03-02 14:05:09 at +0100 is 13:05:09 UTC.
  EXPECT_EQ(pc.creation_time_secs, 1614690309);
}

}  // namespace
}  // namespace velantra::storage
