/*
 * Exercises a write-ahead log kept as numbered files in a directory, from the bytes of one frame
 * up to recovery after kills and damage. The lower tests call the frame, file-name and truncation
 * functions directly; the others drive the log through SyncWal, which needs Recover to succeed
 * before deltas are added. A directory belongs to one store at a time, so tests that reopen it
 * close the first log in an inner scope. RecordingFileOperations stands between store and file
 * system, injecting errors and listing calls in order. Flags are process-wide, and stores change
 * some themselves, so a FlagSaver guards the tests that touch them.
 */
#include "open_util/storage/WAL_filesystem.h"

#include <fcntl.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"

namespace velantra::storage {
namespace {

// The log's tests keep worker threads alive around their death tests; a
// forked child could start with an allocator lock held by one of them and
// hang. Death tests of this binary re-run it instead of forking.
class ThreadsafeDeathTests : public testing::Environment {
 public:
  // gtest calls SetUp after it has parsed the command line and before the first test, so this
  // overrides a style given as a flag.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
// The variable exists for the effect of its initializer, which registers the environment before
// main runs. gtest takes ownership of the object and deletes it, so nothing here may do so.
[[maybe_unused]] testing::Environment* const kThreadsafeDeathTests =
    testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

using Error = WriteAheadLog::Error;
using Rec = std::tuple<std::string, bool, int64_t>;

const auto& Hex = HexBytes;

// Pins the on-disk bytes. A change that breaks this test also makes existing log files unreadable,
// so the expected bytes must not simply be updated to match.
TEST(WALFrameTest, GoldenFrameAndFlushLayout) {
  TempDir dir;
  const std::string path = dir.File("wal_delta_0");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto frame = WALFilesystem::MakeFrame(ZeroCopyBuffer::FromString("hello"), dir.path());
  // Four magic bytes, the length 5 in little-endian order, the five letters, then the Adler32 of
  // the record, 0x062C0215, also little-endian. That is 4 + 4 + 5 + 4 = 17 bytes, or 12 bytes of
  // framing around a record.
  EXPECT_EQ(Hex(frame->ToString()), "FE AF DC BA 05 00 00 00 68 65 6C 6C 6F 15 02 2C 06");
  {
    WALFilesystem::OpenFile file(nullptr, path, fd, false, 0);
    file.WriteRecord(frame->MakeClone());
    file.AskToSync();
    file.MaybeMakeDurable(0);
    // The write offset counts frames and leaves out the end marker behind them, while the file
    // itself has already grown to its allocated 128 KiB.
    EXPECT_EQ(file.write_offset(), 17);
    EXPECT_EQ(file.allocated_size(), 131072);
    std::string data = ReadFileOrDie(path);
    ASSERT_EQ(data.size(), 131072u);
    // The end marker sits directly behind the last frame, at bytes 17 to 20, and the rest of the
    // allocated space reads as zeros.
    EXPECT_EQ(Hex(data.substr(17, 4)), "CE FA CE FA");
    EXPECT_EQ(data.find_first_not_of('\0', 21), std::string::npos);
    file.WriteRecord(frame->MakeClone());
    file.AskToSync();
    file.MaybeMakeDurable(0);
    data = ReadFileOrDie(path);
    // The second frame starts at 17 and so overwrites the first marker; a new marker follows at 17
    // + 17 = 34. Were the marker left in place, a reader would stop there and miss the second
    // record.
    EXPECT_EQ(data.substr(17, 17), frame->ToString());
    EXPECT_EQ(Hex(data.substr(34, 4)), "CE FA CE FA");
  }
  const int rfd = open(path.c_str(), O_RDONLY);
  std::vector<ZeroCopyBuffer::Ptr> records;
  int64_t end = 0;
  // The reader stops at the marker, so the reported end is 34 and not the file size of 131072.
  EXPECT_EQ(WALFilesystem::ReadFrames(rfd, path, &records, &end),
            WALFilesystem::FrameOutcome::kEndOfData);
  close(rfd);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]->ToString(), "hello");
  EXPECT_EQ(end, 34);
}

// Each image starts with one intact frame of 17 bytes, so whatever follows, the reader must return
// that one record and report 17 as the place where it stopped.
TEST(WALFrameTest, DamagedFramesEndTheFileWithTheirWarning) {
  const std::string good = WALFilesystem::MakeFrame(ZeroCopyBuffer::FromString("hello"), "")->ToString();
  const std::string big_record(100, 'z');
  std::string flipped = WALFilesystem::MakeFrame(ZeroCopyBuffer::FromString(big_record), "")->ToString();
  // Byte 20 lies behind the 8 header bytes, so the flip hits byte 12 of the record. The header
  // stays intact and the checksum alone can reveal the change.
  flipped[20] ^= 0x01;
  // Copies the intact frame and overwrites bytes 4 to 7, its length field, leaving magic, record
  // and checksum as they were.
  auto with_len = [&](uint32_t len) {
    std::string f = good;
    memcpy(&f[4], &len, 4);
    return f;
  };
  // An outcome of kTruncated means the file ends inside a frame, and kDamaged means the bytes
  // present are wrong. The torn body keeps 12 of 17 bytes, the header and four of the five
  // letters, and is expected to pass without a log line. The flipped-bit image has a good frame
  // behind the bad one, which must not be returned.
  struct Case {
    const char* name;
    std::string image;
    WALFilesystem::FrameOutcome outcome;
    const char* warning;  // null: silent
  } cases[] = {
      {"marker", good + "\xCE\xFA\xCE\xFA", WALFilesystem::FrameOutcome::kEndOfData, nullptr},
      {"zeros", good + std::string(64, '\0'), WALFilesystem::FrameOutcome::kDamaged,
       "Invalid magic number found in "},
      {"torn body", good + good.substr(0, 12), WALFilesystem::FrameOutcome::kTruncated, nullptr},
      {"length 0", good + with_len(0), WALFilesystem::FrameOutcome::kDamaged,
       "record_sz: 0"},
      {"length 20971520", good + with_len(20971520), WALFilesystem::FrameOutcome::kDamaged,
       "record_sz: 20971520"},
      {"flipped bit", good + flipped + good, WALFilesystem::FrameOutcome::kDamaged,
       "Adler32 checksum match failed in "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("image");
    WriteFileOrDie(path, c.image);
    LogCapture capture;
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<ZeroCopyBuffer::Ptr> records;
    int64_t end = 0;
    EXPECT_EQ(WALFilesystem::ReadFrames(fd, path, &records, &end), c.outcome) << c.name;
    close(fd);
    EXPECT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(end, 17) << c.name;
    if (c.warning) {
      EXPECT_NE(capture.text().find(c.warning), std::string::npos) << c.name << capture.text();
      // ReadFrames is given no episode here, and the warning then shows -1. The offset is that of
      // the bad frame's first byte.
      EXPECT_NE(capture.text().find("(episode -1, offset 17)"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(capture.text(), "") << c.name;
    }
    if (std::string(c.name) == "flipped bit") {
      // At most 64 record bytes are dumped.
      std::string rec = big_record;
      // Applies the same flip to the plain record, since the dump shows the bytes as read and not
      // as they were written. Of 100 bytes the first 64 appear, followed by the full size.
      rec[12] ^= 0x01;
      EXPECT_NE(capture.text().find("record=" + HexString(rec.substr(0, 64)) + "..., size=100"),
                std::string::npos);
    }
  }
}

// The limit is exclusive: a record of exactly 20971520 bytes already dies. That agrees with the
// reader, which refuses the same number as a length in the damage test above. The directory passed
// as second argument must appear in the message.
TEST(WALFrameDeathTest, RecordAtTheSizeLimitIsFatal) {
  EXPECT_DEATH(WALFilesystem::MakeFrame(std::make_shared<ZeroCopyBuffer>(20971520), "/the/dir"),
               "val < FLAGS_wal_filesystem_max_record_size_bytes.*/the/dir");
}

// A name is accepted in its canonical spelling alone, so that an episode has one possible file
// name. Leading zeros, a plus sign, a minus sign, a missing number and trailing text are refused,
// and the tmp_ prefix is accepted for checkpoints but not for deltas.
TEST(WALFilesystemTest, FileNames) {
  struct Case {
    const char* name;
    bool ok;
    int64_t episode;
    bool checkpoint;
    bool temporary;
  } cases[] = {
      {"wal_delta_7", true, 7, false, false},
      {"wal_checkpoint_0", true, 0, true, false},
      {"tmp_wal_checkpoint_12", true, 12, true, true},
      {"wal_delta_007", false},
      {"wal_delta_+7", false},
      {"wal_delta_x", false},
      {"wal_delta_7_old", false},
      {"tmp_wal_delta_7", false},
      {"wal_delta_-1", false},
      {"wal_delta_", false},
  };
  for (const auto& c : cases) {
    int64_t episode = -1;
    bool cp = false, tmp = false;
    ASSERT_EQ(WALFilesystem::ParseFileName(c.name, &episode, &cp, &tmp), c.ok) << c.name;
    // A refused name sets no expectation on the output arguments, so the remaining fields of such
    // a case are left at their defaults and not compared.
    if (!c.ok) continue;
    EXPECT_EQ(episode, c.episode);
    EXPECT_EQ(cp, c.checkpoint);
    EXPECT_EQ(tmp, c.temporary);
    // The round trip through FileName must give back the exact input, which ties the parser and
    // the name builder together.
    EXPECT_EQ(WALFilesystem::FileName(cp, tmp, episode), c.name);
  }
}

// The directory edge cases: what replay returns and what files remain.
TEST(WALFilesystemTest, DirectoryStatesOnRecovery) {
  gflags::FlagSaver saver;
  // Builds a delta whose payload repeats its timestamp, so d(5, 2) carries "d5". The second number
  // is the timestamp of the record expected before it, with -1 for none; recovery uses this chain
  // to notice lost records.
  const auto d = [](int64_t ts, int64_t last) { return MakeWalRecord(ts, last, "d" + std::to_string(ts)); };
  struct Case {
    const char* name;
    bool gc;
    std::map<std::string, std::vector<ZeroCopyBuffer::PtrConst>> files;
    Error error;
    // A Rec holds the payload, whether it came from a checkpoint, and the timestamp.
    std::vector<Rec> records;
    std::vector<std::string> files_after;  // after one more delta record
    const char* log;
  } cases[] = {
      {"empty", true, {}, WriteAheadLog::kNoError, {}, {"wal_delta_0"},
       "No more files to open, recovery completed."},
      {"deltas 0 to 3",
       true,
       {{"wal_delta_0", {d(0, -1)}}, {"wal_delta_1", {d(1, 0)}}, {"wal_delta_2", {d(2, 1)}},
        {"wal_delta_3", {d(3, 2)}}},
       WriteAheadLog::kNoError,
       {{"d0", false, 0}, {"d1", false, 1}, {"d2", false, 2}, {"d3", false, 3}},
       {"wal_delta_0", "wal_delta_1", "wal_delta_2", "wal_delta_3", "wal_delta_4"}},
      {"checkpoint 5 with deltas 4 to 6, no clean-up",
       false,
       {{"wal_delta_4", {d(1, -1)}},
        {"wal_checkpoint_5", {MakeWalRecord(3, -1, "c3"), MakeWalRecord(4, 3, "", 2)}},
        {"wal_delta_5", {d(5, 2)}},
        {"wal_delta_6", {d(6, 5)}}},
       WriteAheadLog::kNoError,
       {{"c3", true, 3}, {"d5", false, 5}, {"d6", false, 6}},
       {"wal_checkpoint_5", "wal_delta_4", "wal_delta_5", "wal_delta_6", "wal_delta_7"}},
      {"missing wal_delta_2",
       true,
       {{"wal_delta_0", {d(0, -1)}}, {"wal_delta_1", {d(1, 0)}}, {"wal_delta_3", {d(3, 2)}}},
       WriteAheadLog::kMissingData,
       {{"d0", false, 0}, {"d1", false, 1}},
       {},
       "wal_delta_2 for reading"},
      {"stale tmp_wal_checkpoint_7",
       true,
       {{"wal_checkpoint_6", {MakeWalRecord(0, -1, "c0")}},
        {"wal_delta_6", {d(1, -1)}},
        {"tmp_wal_checkpoint_7", {MakeWalRecord(5, -1, "c5")}},
        {"wal_delta_7", {d(4, 1)}}},
       WriteAheadLog::kNoError,
       {{"c0", true, 0}, {"d1", false, 1}, {"d4", false, 4}},
       {"wal_checkpoint_6", "wal_delta_6", "wal_delta_7", "wal_delta_8"}},
      {"bad names are left alone",
       true,
       {{"wal_checkpoint_1", {MakeWalRecord(0, -1, "c0")}},
        {"wal_delta_0", {d(9, -1)}},
        {"wal_delta_1", {d(1, -1)}},
        {"wal_delta_007", {}},
        {"wal_delta_+7", {}},
        {"wal_delta_x", {}},
        {"wal_delta_7_old", {}},
        {"tmp_wal_delta_7", {}}},
       WriteAheadLog::kNoError,
       {{"c0", true, 0}, {"d1", false, 1}},
       {"tmp_wal_delta_7", "wal_checkpoint_1", "wal_delta_+7", "wal_delta_007", "wal_delta_1", "wal_delta_2",
        "wal_delta_7_old", "wal_delta_x"},
       "Unexpected spurious entry "},
  };
  for (const auto& c : cases) {
    // Set before the store is created in each round. The FlagSaver above the loop puts the old
    // value back once, after the last case.
    FLAGS_wal_filesystem_gc_old_files = c.gc;
    TempDir dir;
    for (const auto& [name, records] : c.files) WriteWalFile(dir.File(name), records);
    LogCapture capture;
    // The capture must exist before the store does, since some of the expected lines are logged
    // while the store recovers.
    SyncWal wal(dir.path());
    const auto got = wal.Recover();
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.records, c.records) << c.name;
    if (c.log) {
      EXPECT_NE(capture.text().find(c.log), std::string::npos) << c.name;
    }
    // After a failed recovery the log takes no further part in the case, so files_after stays
    // empty for it and is not compared.
    if (c.error != WriteAheadLog::kNoError) continue;
    // A first delta after recovery opens a new episode and does not append to the last file. With
    // deltas 0 to 3 on disk it creates wal_delta_4, which is why the expected lists have one file
    // more than the input.
    EXPECT_EQ(wal.AddDelta("next"), WriteAheadLog::kNoError) << c.name;
    EXPECT_EQ(ListDir(dir.path()), c.files_after) << c.name;
  }
}

// Follows one directory through three stores: the first writes deltas, the second replaces them by
// a checkpoint, and the third must see the checkpoint and what came after it, whether or not the
// old file was removed.
TEST(WALFilesystemTest, CheckpointReplacesOldFilesAndRecoveryContinues) {
  for (bool gc : {true, false}) {
    gflags::FlagSaver saver;
    FLAGS_wal_filesystem_gc_old_files = gc;
    TempDir dir;
    {
      SyncWal wal(dir.path());
      ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(wal.AddDelta("a" + std::to_string(i)), WriteAheadLog::kNoError);
    }
    {
      SyncWal wal(dir.path());
      ASSERT_EQ(wal.Recover().records.size(), 3u);
      ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
      // Episode 0 belongs to the first store, so the checkpoint gets episode 1. Until it is
      // finalized it carries the temporary name, which recovery does not replay.
      EXPECT_TRUE(FileExists(dir.File("tmp_wal_checkpoint_1")));
      ASSERT_EQ(wal.AddCheckpoint("image"), WriteAheadLog::kNoError);
      ASSERT_EQ(wal.AddDelta("b"), WriteAheadLog::kNoError);
      ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
      // The delta "b" was added while the checkpoint was open and lives in wal_delta_1, the file
      // with the checkpoint's own episode. That file must survive the clean-up; wal_delta_0 is
      // covered by the checkpoint and may go.
      const std::vector<std::string> want_gc = {"wal_checkpoint_1", "wal_delta_1"};
      const std::vector<std::string> want_kept = {"wal_checkpoint_1", "wal_delta_0", "wal_delta_1"};
      EXPECT_EQ(ListDir(dir.path()), gc ? want_gc : want_kept);
      ASSERT_EQ(wal.AddDelta("c"), WriteAheadLog::kNoError);
    }
    SyncWal wal(dir.path());
    const auto got = wal.Recover();
    EXPECT_EQ(got.error, WriteAheadLog::kNoError);
    // The three old deltas used timestamps 0 to 2, the image got 3 and "b" got 4.
    // FinalizeCheckpoint takes 5, so "c" has 6; a maintainer who changes what consumes a timestamp
    // will see it here.
    const std::vector<Rec> want = {{"image", true, 3}, {"b", false, 4}, {"c", false, 6}};
    EXPECT_EQ(got.records, want);
    EXPECT_EQ(wal.AddDelta("d"), WriteAheadLog::kNoError);
  }
}

// An empty payload is a record like any other; only a record written without
// a payload (a header) is read back silently, its timestamp still chained.
TEST(WALFilesystemTest, EmptyPayloadsComeBackHeaderOnlyRecordsDoNot) {
  TempDir dir;
  {
    SyncWal wal(dir.path());
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddDelta("a"), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddDelta(""), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddHeaderOnlyDelta(), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddDelta("b"), WriteAheadLog::kNoError);
  }
  SyncWal wal(dir.path());
  const auto got = wal.Recover();
  EXPECT_EQ(got.error, WriteAheadLog::kNoError);
  // The header-only record used timestamp 2. It is absent from the result, yet "b" at 3 is
  // accepted without a report of lost data, because the chain runs through the silent record.
  const std::vector<Rec> want = {{"a", false, 0}, {"", false, 1}, {"b", false, 3}};
  EXPECT_EQ(got.records, want);
}

TEST(WALFilesystemTest, DeltaFilesHoldAtMost50000Records) {
  TempDir dir;
  SyncWal wal(dir.path());
  ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
  std::atomic<int> done{0};
  for (int i = 0; i < 50001; ++i) {
    // Queues without waiting, and asks for durability on the last record alone, so that 50001
    // records do not cost as many disk syncs. The counter is atomic because callbacks may run on a
    // thread other than the test's.
    wal.wal()->AddDeltaRecord(ZeroCopyBuffer::FromString("r"), [&done](Error) { ++done; },
                              i == 50000);
  }
  // This waits for its own record, which is queued behind the others, so the earlier callbacks
  // have run by the time the counter is compared.
  EXPECT_EQ(wal.AddDelta("last"), WriteAheadLog::kNoError);
  EXPECT_EQ(done.load(), 50001);
  const std::vector<std::string> want = {"wal_delta_0", "wal_delta_1"};
  EXPECT_EQ(ListDir(dir.path()), want);
  const int fd = open(dir.File("wal_delta_1").c_str(), O_RDONLY);
  std::vector<ZeroCopyBuffer::Ptr> records;
  WALFilesystem::ReadFrames(fd, "wal_delta_1", &records, nullptr);
  close(fd);
  // In total 50002 records were written: 50000 fill wal_delta_0, and record 50001 and "last" go to
  // wal_delta_1. The null argument to ReadFrames shows that the end offset is optional.
  EXPECT_EQ(records.size(), 2u);
}

// After one failed write the store must refuse later ones too. If it carried on, a later record
// could be acknowledged although an earlier one is absent from the log, and recovery would find a
// gap.
TEST(WALFilesystemTest, FailuresAreStickyForTheWholeBatchAndLaterOnes) {
  TempDir dir;
  auto ops = std::make_shared<RecordingFileOperations>();
  ops->fail_open = {"wal_delta_0"};
  WALFilesystem::Params params;
  params.file_ops = ops;
  SyncWal wal(dir.path(), params);
  ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
  LogCapture capture;
  EXPECT_EQ(wal.AddDelta("a"), WriteAheadLog::kUnableToWrite);
  EXPECT_NE(capture.text().find("wal_delta_0 for writing"), std::string::npos);
  // The cause is gone from here on, so the next failure can come from the remembered error alone.
  // The directory stays empty, which shows that no second attempt to create the file was made.
  ops->fail_open.clear();
  EXPECT_EQ(wal.AddDelta("b"), WriteAheadLog::kUnableToWrite);
  EXPECT_TRUE(ListDir(dir.path()).empty());

  struct Case {
    const char* name;
    std::function<void(RecordingFileOperations*)> arm;
  } cases[] = {
      {"write", [](RecordingFileOperations* o) { o->fail_write = true; }},
      {"fdatasync", [](RecordingFileOperations* o) { o->fail_fdatasync = true; }},
      {"directory fsync", [](RecordingFileOperations* o) { o->fail_fsync = true; }},
  };
  for (const auto& c : cases) {
    TempDir d2;
    auto o = std::make_shared<RecordingFileOperations>();
    WALFilesystem::Params p;
    p.file_ops = o;
    SyncWal w(d2.path(), p);
    ASSERT_EQ(w.Recover().error, WriteAheadLog::kNoError);
    // Armed after Recover, so that the injected error meets the first delta and not the start of
    // the store. The directory fsync case matters because a new file whose name is not durable can
    // vanish in a crash along with its synced data.
    c.arm(o.get());
    EXPECT_EQ(w.AddDelta("a"), WriteAheadLog::kUnableToWrite) << c.name;
    EXPECT_EQ(w.AddDelta("b"), WriteAheadLog::kUnableToWrite) << c.name;
  }
}

// Checks the order of system calls that a crash at any point depends on: first the name of a new
// file and its data, then the acknowledgement; for a checkpoint first its data, then its final
// name, and the removal of old files last.
TEST(WALFilesystemTest, DurabilityOrder) {
  for (bool gc : {true, false}) {
    gflags::FlagSaver saver;
    FLAGS_wal_filesystem_gc_old_files = gc;
    TempDir dir;
    auto ops = std::make_shared<RecordingFileOperations>();
    WALFilesystem::Params params;
    params.file_ops = ops;
    SyncWal wal(dir.path(), params);
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    // Forgets the calls made during recovery, so that the lists below start with the first write.
    ops->Clear();
    wal.wal()->AddDeltaRecord(ZeroCopyBuffer::FromString("a"),
                              [&ops](Error) { ops->Note("done a"); }, true);
    wal.wal()->InvokeCallbackAfterPersistence([] {});
    ASSERT_EQ(wal.AddDelta("b"), WriteAheadLog::kNoError);
    const std::vector<std::string> first = {"open wal_delta_0", "fsync dir",
                                            "fdatasync wal_delta_0", "done a"};
    auto calls = ops->calls({"open", "fsync", "fdatasync", "done"});
    // Record "b" may share a batch with "a" or get its own, which changes what follows the fourth
    // call. The first four are the same in both cases, so the rest is cut off.
    calls.resize(4);
    EXPECT_EQ(calls, first);

    ops->Clear();
    ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddCheckpoint("image"), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
    // The temporary file's data is synced before the rename, or a crash could leave a checkpoint
    // with its final name and incomplete contents. Its temporary name gets no directory sync; the
    // one after the rename makes the final name durable.
    std::vector<std::string> want = {"open wal_delta_1", "fsync dir",
                                     "open tmp_wal_checkpoint_1",
                                     "fdatasync tmp_wal_checkpoint_1",
                                     "rename tmp_wal_checkpoint_1 wal_checkpoint_1",
                                     "fsync dir"};
    // Unlinking comes last because until the rename is durable the old delta may still be needed
    // for recovery.
    if (gc) want.push_back("unlink wal_delta_0");
    EXPECT_EQ(ops->calls({"open", "fsync", "fdatasync", "rename", "unlink"}), want) << gc;
  }
}

// Deltas that share a batch with a finalize reach the disk before the
// checkpoint's rename: a kill between the two must not leave a finalized
// checkpoint that skips them.
TEST(WALFilesystemTest, FinalizeWaitsForEarlierDeltasOfItsBatch) {
  TempDir dir;
  auto ops = std::make_shared<RecordingFileOperations>();
  WALFilesystem::Params params;
  params.file_ops = ops;
  SyncWal wal(dir.path(), params);
  ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
  ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
  ops->Clear();
  using Op = WriteAheadLog::RecordStoreOp;
  // The batch is built by hand and given straight to the store. Going through the log's own calls
  // would leave it to timing whether the three operations land in one batch.
  auto batch = std::make_shared<WriteAheadLog::OpDeque>();
  auto add = [&batch](Op::Opcode opcode, bool is_checkpoint, bool durable) {
    auto op = std::make_shared<Op>();
    op->opcode = opcode;
    op->is_checkpoint = is_checkpoint;
    op->make_durable = durable;
    if (opcode == Op::kWriteRecord) op->record = MakeWalRecord(1, -1, "payload");
    batch->push_back(op);
  };
  // The delta does not ask for durability; the finalize alone does. The store must still sync
  // wal_delta_0, since the checkpoint's rename implies that the deltas before it are on disk.
  add(Op::kWriteRecord, false, false);
  add(Op::kWriteRecord, true, false);
  add(Op::kFinalizeCheckpoint, true, true);
  std::promise<void> done;
  wal.store()->Queue(batch, [&done] { done.set_value(); });
  // The batch and its operations are shared with the store's thread, so their error fields may be
  // read only after the completion callback has fired.
  done.get_future().wait();
  for (const auto& op : *batch) EXPECT_EQ(op->error, WriteAheadLog::kNoError);
  EXPECT_EQ(ops->calls({"fdatasync", "rename"}),
            (std::vector<std::string>{"fdatasync wal_delta_0", "fdatasync tmp_wal_checkpoint_0",
                                      "rename tmp_wal_checkpoint_0 wal_checkpoint_0"}));
}

// With durable_writes off, a record asked to be durable still succeeds and its bytes reach the
// file, where another reader sees them. The guarantee against a machine crash is given up,
// including the directory sync around a checkpoint.
TEST(WALFilesystemTest, NonDurableWritesIssueNoSyncsButWriteTheData) {
  TempDir dir;
  auto ops = std::make_shared<RecordingFileOperations>();
  WALFilesystem::Params params;
  params.file_ops = ops;
  params.durable_writes = false;
  SyncWal wal(dir.path(), params);
  ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
  ASSERT_EQ(wal.AddDelta("payload"), WriteAheadLog::kNoError);
  EXPECT_NE(ReadFileOrDie(dir.File("wal_delta_0")).find("payload"), std::string::npos);
  ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
  ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
  EXPECT_TRUE(ops->calls({"fsync", "fdatasync"}).empty());
}

TEST(WALFilesystemTest, DroppingOldDeltaEpisodesKeepsTheNewest) {
  TempDir dir;
  // The files hold plain letters and not frames, which is enough here: dropping goes by names and
  // sizes, and the test does not call Recover.
  for (int i = 0; i < 5; ++i) WriteFileOrDie(dir.File("wal_delta_" + std::to_string(i)), std::string(400, 'x'));
  WALFilesystem::Params params;
  params.can_drop_old_delta_episodes = true;
  SyncWal wal(dir.path(), params);
  EXPECT_TRUE(wal.store()->CanDropOldDeltaEpisodes());
  wal.store()->DropOldDeltaEpisodes(1000, 3);
  // Runs after the dropping on the same worker, and starts episode 5.
  ASSERT_EQ(wal.AddDelta("x"), WriteAheadLog::kNoError);
  // Of five files with 400 bytes each, episodes 0 and 1 are dropped. The three that stay hold 1200
  // bytes; dropping one more would leave 800, below the 1000 passed, and two files instead of
  // three.
  const std::vector<std::string> want = {"wal_delta_2", "wal_delta_3", "wal_delta_4", "wal_delta_5"};
  EXPECT_EQ(ListDir(dir.path()), want);
}

TEST(WALFilesystemDeathTest, SecondStoreOnADirectory) {
  TempDir dir;
  const char* kText =
      "WAL directory already in use by another instance of WALFilesystem from this process or "
      "another process: ";
  EXPECT_DEATH(
      {
        WALFilesystem a(dir.path());
        WALFilesystem b(dir.path());
      },
      kText);
  // The death test's child is another process; this process holds the lock.
  WALFilesystem a(dir.path());
  EXPECT_DEATH({ WALFilesystem b(dir.path()); }, kText);
}

// A child of a death test dies before its destructors run; the test process
// removes what it left, in both death-test styles.
TEST(TempDirDeathTest, ADeadChildsDirectoriesAreSwept) {
  // Saved because the loop changes the style for the whole binary; the last line of the test
  // restores it for the tests that run afterwards.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  const std::string parent = TempDir::DefaultParent();
  // Earlier death tests of this process may have left directories too. Without this sweep the
  // count of one below would depend on which tests ran before.
  TempDir::SweepDeadChildren();
  for (const char* each : {"fast", "threadsafe"}) {
    GTEST_FLAG_SET(death_test_style, each);
    EXPECT_DEATH(
        {
          TempDir dir;
          LOG(FATAL) << "dying with " << dir.path();
        },
        "dying with ");
    EXPECT_EQ(TempDir::ChildDirs(parent, getpid()).size(), 1u) << each;
    TempDir::SweepDeadChildren();
    EXPECT_TRUE(TempDir::ChildDirs(parent, getpid()).empty()) << each;
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(WALFilesystemTest, FallocateFallbacks) {
  struct Case {
    const char* name;
    // Maps the mode given to fallocate to the errno it should fail with, where 0 means success.
    // This lets a case refuse one mode and accept another.
    std::function<int(int)> fallocate_errno;
    int ftruncate_errno;
    bool use_fallocate;
    int mode;
    bool use_ftruncate;
  } cases[] = {
      {"zero range refused", [](int mode) { return mode ? EOPNOTSUPP : 0; }, 0, true, 0, true},
      {"no fallocate at all", [](int) { return EOPNOTSUPP; }, 0, false, 0, true},
      {"kernel without fallocate", [](int) { return ENOSYS; }, 0, false, 16, true},
      {"ftruncate refused", [](int) { return ENOSYS; }, EPERM, false, 16, false},
  };
  for (const auto& c : cases) {
    // The store rewrites these flags itself when a call is refused. Without a saver inside the
    // loop, one case would hand its fallbacks to the next.
    gflags::FlagSaver saver;
    FLAGS_wal_filesystem_extend_file_size_threshold_for_ftruncate = 0;
    TempDir dir;
    auto ops = std::make_shared<RecordingFileOperations>();
    ops->fallocate_errno = c.fallocate_errno;
    ops->ftruncate_errno = c.ftruncate_errno;
    WALFilesystem::Params params;
    params.file_ops = ops;
    SyncWal wal(dir.path(), params);
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    // A refused allocation must not fail the write: growing the file ahead is an optimization, and
    // the record is acknowledged in all four cases.
    EXPECT_EQ(wal.AddDelta("a"), WriteAheadLog::kNoError) << c.name;
    EXPECT_EQ(FLAGS_wal_filesystem_use_fallocate, c.use_fallocate) << c.name;
    EXPECT_EQ(FLAGS_wal_filesystem_fallocate_mode, c.mode) << c.name;
    EXPECT_EQ(FLAGS_wal_filesystem_use_ftruncate, c.use_ftruncate) << c.name;
    // The change holds for later files and stores.
    EXPECT_EQ(wal.AddDelta("b"), WriteAheadLog::kNoError) << c.name;
    EXPECT_EQ(FLAGS_wal_filesystem_fallocate_mode, c.mode) << c.name;
  }
}

TEST(WALFilesystemTest, FallocateOnRealFileSystems) {
  // tmpfs has no zero-range allocation; the build directory's file system
  // (ext4 here) has. Either way the data must read back.
  struct Case {
    std::string parent;
  } cases[] = {{"/dev/shm"}, {"."}};
  for (const auto& c : cases) {
    struct stat st;
    // Skips a parent directory the machine does not have.
    if (stat(c.parent.c_str(), &st) != 0) continue;
    gflags::FlagSaver saver;
    FLAGS_wal_filesystem_extend_file_size_threshold_for_ftruncate = 0;
    TempDir dir(c.parent);
    {
      SyncWal wal(dir.path());
      ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
      // Three records of 100000 bytes go well beyond the first 131072 allocated bytes, so the file
      // must be extended again while it already holds data.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(wal.AddDelta(std::string(100000, 'a' + i)), WriteAheadLog::kNoError);
      LOG(INFO) << c.parent << ": use_fallocate=" << FLAGS_wal_filesystem_use_fallocate
                << " mode=" << FLAGS_wal_filesystem_fallocate_mode;
      EXPECT_TRUE(FLAGS_wal_filesystem_use_fallocate);
      const int mode = FLAGS_wal_filesystem_fallocate_mode;
      EXPECT_TRUE(mode == 0 || mode == FALLOC_FL_ZERO_RANGE);
      // tmpfs refuses the zero-range mode, so here the first step of the fallback must have
      // happened for real and not through an injected error.
      if (c.parent == "/dev/shm") {
        EXPECT_EQ(mode, 0);
      }
    }
    SyncWal wal(dir.path());
    // Reads the data back through a second store. It would show whether a later allocation had
    // wiped frames already written.
    EXPECT_EQ(wal.Recover().records.size(), 3u);
  }
}

TEST(WALFilesystemTest, TruncationToolEndsAFileAtDamage) {
  TempDir dir;
  WriteWalFile(dir.File("wal_delta_0"), {MakeWalRecord(0, -1, "a"), MakeWalRecord(1, 0, "b"), MakeWalRecord(2, 1, "c")});
  std::string data = ReadFileOrDie(dir.File("wal_delta_0"));
  // Offset 5 lies inside the first frame's header. The tool refuses it, since cutting there would
  // leave a torn frame; the file must be unchanged by the refused call, because its earlier
  // contents are written back below.
  EXPECT_FALSE(WALFilesystem::TruncateFileAt(dir.File("wal_delta_0"), 5));  // not a boundary
  // Damage the third frame; replay stops there and names where.
  const size_t c_pos = data.rfind('c');
  data[c_pos] = 'X';
  WriteFileOrDie(dir.File("wal_delta_0"), data);
  WriteWalFile(dir.File("wal_delta_1"), {MakeWalRecord(3, 2, "d")});
  int64_t damaged_at = -1;
  {
    LogCapture capture;
    SyncWal wal(dir.path());
    const auto got = wal.Recover();
    // This is corruption and not a torn tail, because the end marker still follows the damaged
    // frame.
    EXPECT_EQ(got.error, WriteAheadLog::kCorrupt);
    const size_t at = capture.text().find("(episode 0, offset ");
    ASSERT_NE(at, std::string::npos) << capture.text();
    // The searched text is 19 characters long, so the number starts 19 behind its first character;
    // stoll reads the digits and stops at what follows them.
    damaged_at = std::stoll(capture.text().substr(at + 19));
  }
  LogCapture capture;
  ASSERT_TRUE(WALFilesystem::TruncateFileAt(dir.File("wal_delta_0"), damaged_at));
  EXPECT_NE(capture.text().find("Truncated WAL file "), std::string::npos);
  // The loss is now explicit; the operator accepts the gap it leaves.
  gflags::FlagSaver saver;
  // Record "d" names 2 as its predecessor, and 2 was the record just cut off. Without this flag
  // recovery would have to treat the break in the chain as lost data. The result is "a", "b" and
  // "d", three records.
  FLAGS_write_ahead_log_ignore_lost_records_during_recovery = true;
  SyncWal wal(dir.path());
  const auto got = wal.Recover();
  EXPECT_EQ(got.error, WriteAheadLog::kNoError);
  EXPECT_EQ(got.records.size(), 3u);
}

}  // namespace
}  // namespace velantra::storage

namespace velantra::storage {
namespace {

TEST(WALFilesystemTest, LatencyStatistics) {
  TempDir dir;
  WALFilesystem::Params params;
  // Statistics exist only for a store created with a window; the last check of the test shows that
  // asking a store without one is fatal.
  params.latency_stats_window_secs = 60;
  SyncWal wal(dir.path(), params);
  ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(wal.AddDelta("x"), WriteAheadLog::kNoError);
  ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
  ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
  const int64_t now = WallTime::NowUsecs();
  // Returns a count together with one value per requested percentile, so two percentiles must give
  // two values.
  auto [persists, p] = wal.store()->GetPersistLatencies({0.5, 1.0}, now);
  EXPECT_GT(persists, 0);
  EXPECT_EQ(p.size(), 2u);
  auto [finalizes, f] = wal.store()->GetFinalizeCheckpointLatencies({0.99}, now);
  EXPECT_GT(finalizes, 0);
  TempDir plain_dir;
  SyncWal plain(plain_dir.path(), WALFilesystem::Params());
  EXPECT_DEATH(plain.store()->GetPersistLatencies({0.5}, now), "latency_histogram_");
}

}  // namespace
}  // namespace velantra::storage

namespace velantra::storage {
namespace {

// Offsets of the frames of a WAL file image and of its end marker.
std::pair<std::vector<size_t>, size_t> FrameOffsets(const std::string& data) {
  // Walks from magic to magic and trusts the length fields without looking at checksums, so it
  // must be given an intact image. The walk ends at the first bytes that are not a magic, which in
  // such a file is the end marker.
  std::vector<size_t> frames;
  size_t pos = 0;
  while (pos + 8 <= data.size() && data.compare(pos, 4, "\xFE\xAF\xDC\xBA") == 0) {
    uint32_t len;
    memcpy(&len, &data[pos + 4], 4);
    frames.push_back(pos);
    // A frame has 12 bytes besides its record: magic, length and checksum. A record of 5 bytes
    // therefore moves the position by 17.
    pos += 12 + len;
  }
  return {frames, pos};
}

// Separates two kinds of damage. A write cut short leaves nothing behind the break, so its record
// was never acknowledged and may be dropped. If more data follows, acknowledged records could be
// lost, and recovery must stop with an error.
TEST(WALFilesystemTest, DamageStopsRecoveryAndOnlyATornTailIsCutOff) {
  // Five acknowledged records: r0 to r2 in wal_delta_0, r3 and r4 in
  // wal_delta_1, the last file.
  TempDir fixture;
  // Each round opens its own store, and a new store starts a new delta file, so the records split
  // into the two files as described. The inner loop covers 0 to 2 and then 3 to 4.
  for (int part = 0; part < 2; ++part) {
    SyncWal wal(fixture.path());
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    for (int i = part * 3; i < (part == 0 ? 3 : 5); ++i) {
      ASSERT_EQ(wal.AddDelta("r" + std::to_string(i) + std::string(40, 'x')), WriteAheadLog::kNoError);
    }
  }
  const std::string torn_frame =
      WALFilesystem::MakeFrame(ZeroCopyBuffer::FromString(std::string(60, 'u')), "")->ToString();
  // Each edit gets the file image, its frame offsets and its marker offset.
  using Edit = std::function<void(std::string*, const std::vector<size_t>&, size_t)>;
  // The position counts from the start of the frame: 0 to 3 is the magic, 4 to 7 the length, and
  // the record starts at 8. So flip(1, 7) changes the length's top byte and adds 67108864 to it,
  // far above the size limit.
  const auto flip = [](int frame, size_t at) -> Edit {
    return [=](std::string* d, const std::vector<size_t>& f, size_t) { (*d)[f[frame] + at] ^= 0x04; };
  };
  const auto torn = [&](size_t n) -> Edit {
    return [=](std::string* d, const std::vector<size_t>&, size_t marker) {
      // Clears the marker first. With n = 2 the frame covers just two of its four bytes, and the
      // other two would otherwise remain as stray data behind the torn write.
      d->replace(marker, 4, std::string(4, '\0'));
      d->replace(marker, n, torn_frame.substr(0, n));
    };
  };
  struct Case {
    const char* name;
    const char* file;
    Edit edit;
    Error error;
    size_t records;
  } cases[] = {
      {"flip in the last record", "wal_delta_1", flip(1, 20), WriteAheadLog::kCorrupt, 0},
      {"flip in its checksum", "wal_delta_1",
       [](std::string* d, const std::vector<size_t>&, size_t marker) { (*d)[marker - 2] ^= 0x04; },
       WriteAheadLog::kCorrupt, 0},
      {"flip in a record followed by more", "wal_delta_1", flip(0, 30), WriteAheadLog::kCorrupt, 0},
      {"flip in a length", "wal_delta_1", flip(1, 4), WriteAheadLog::kCorrupt, 0},
      {"flip in a length's high byte", "wal_delta_1", flip(1, 7), WriteAheadLog::kCorrupt, 0},
      {"flip in a magic", "wal_delta_1", flip(1, 1), WriteAheadLog::kCorrupt, 0},
      {"zeros over a record", "wal_delta_1",
       [](std::string* d, const std::vector<size_t>& f, size_t) { d->replace(f[0], f[1] - f[0], f[1] - f[0], '\0'); },
       WriteAheadLog::kCorrupt, 0},
      {"flip in an earlier file", "wal_delta_0", flip(2, 20), WriteAheadLog::kCorrupt, 0},
      {"torn body", "wal_delta_1", torn(30), WriteAheadLog::kNoError, 5},
      {"torn before the checksum", "wal_delta_1", torn(torn_frame.size() - 2), WriteAheadLog::kNoError, 5},
      {"torn header", "wal_delta_1", torn(6), WriteAheadLog::kNoError, 5},
      {"torn magic", "wal_delta_1", torn(2), WriteAheadLog::kNoError, 5},
      {"torn tail of an earlier file", "wal_delta_0", torn(30), WriteAheadLog::kNoError, 5},
      {"flipped end marker", "wal_delta_1",
       [](std::string* d, const std::vector<size_t>&, size_t marker) { (*d)[marker + 1] ^= 0x10; },
       WriteAheadLog::kNoError, 5},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Works on a fresh copy, so that the edits of one case do not reach the next and the fixture
    // stays intact.
    for (const auto& name : ListDir(fixture.path())) {
      WriteFileOrDie(dir.File(name), ReadFileOrDie(fixture.File(name)));
    }
    std::string data = ReadFileOrDie(dir.File(c.file));
    const auto [frames, marker] = FrameOffsets(data);
    // Guards the edits, which index into the frame list: a fixture with fewer frames would make
    // them write out of bounds.
    ASSERT_EQ(frames.size(), std::string(c.file) == "wal_delta_0" ? 3u : 2u);
    c.edit(&data, frames, marker);
    WriteFileOrDie(dir.File(c.file), data);
    LogCapture capture;
    SyncWal wal(dir.path());
    const auto got = wal.Recover();
    EXPECT_EQ(got.error, c.error) << c.name;
    if (c.error == WriteAheadLog::kNoError) {
      EXPECT_EQ(got.records.size(), c.records) << c.name;
      // Recovery that dropped a torn tail must leave a log that accepts new records.
      EXPECT_EQ(wal.AddDelta("next"), WriteAheadLog::kNoError) << c.name;
    } else {
      EXPECT_NE(capture.text().find("is followed by more data; recovery stops"), std::string::npos)
          << c.name << capture.text();
      EXPECT_NE(capture.text().find(std::string(c.file) + " (episode "), std::string::npos) << c.name;
    }
  }
}

TEST(WALFilesystemTest, CheckpointWithoutItsDeltaFileRecovers) {
  // A kill after the checkpoint's rename and before its own delta file
  // exists: the delta reads as empty and the next delta takes its episode.
  for (bool gc : {true, false}) {
    gflags::FlagSaver saver;
    FLAGS_wal_filesystem_gc_old_files = gc;
    TempDir dir;
    {
      SyncWal wal(dir.path());
      ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(wal.AddDelta("a" + std::to_string(i)), WriteAheadLog::kNoError);
      ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
      ASSERT_EQ(wal.AddCheckpoint("image"), WriteAheadLog::kNoError);
      ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
    }
    // Recreates the state after the kill by removing the file; the store has been closed by the
    // end of the scope above.
    ASSERT_EQ(unlink(dir.File("wal_delta_1").c_str()), 0);
    {
      SyncWal wal(dir.path());
      const auto got = wal.Recover();
      ASSERT_EQ(got.error, WriteAheadLog::kNoError) << gc;
      // With clean-up off, wal_delta_0 is still in the directory, and its three records must not
      // come back beside the checkpoint that covers them.
      ASSERT_EQ(got.records.size(), 1u) << gc;
      EXPECT_EQ(std::get<0>(got.records[0]), "image");
      ASSERT_EQ(wal.AddDelta("b"), WriteAheadLog::kNoError);
      EXPECT_TRUE(FileExists(dir.File("wal_delta_1")));
    }
    SyncWal wal(dir.path());
    const auto got = wal.Recover();
    ASSERT_EQ(got.error, WriteAheadLog::kNoError) << gc;
    ASSERT_EQ(got.records.size(), 2u) << gc;
    // The second recovery proves that the recreated wal_delta_1 is read as the checkpoint's own
    // delta file, not as a gap or a stray.
    EXPECT_EQ(std::get<0>(got.records[1]), "b");
  }
}

}  // namespace
}  // namespace velantra::storage
