// The files the code writes, read by an independent Python reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "open_util/storage/binary_log.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"

namespace velantra::storage {
namespace {

// Only the reader's standard output is captured. The caller gets the raw wait status from pclose,
// where 0 means that the process exited normally with code 0.
std::string RunReader(const std::string& kind, const std::string& path, int* status) {
  const std::string cmd = std::string("python3 ") + VELANTRA_SOURCE_DIR +
                          "/open_util/storage/tools/storage_files.py " + kind + " '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  CHECK(p) << cmd;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(IndependentReaderTest, PythonReadsWalFiles) {
  TempDir dir;
  {
    // The inner block destroys the log and its store before the reader opens the file.
    SyncWal wal(dir.path());
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddDelta("abc"), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddHeaderOnlyDelta(), WriteAheadLog::kNoError);
    // The two deltas took timestamps 0 and 1, so the image gets 2 and the closing record 3. The
    // closing record links back to 2 and saves 1, the last delta before the checkpoint began.
    ASSERT_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddCheckpoint("img"), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
  }
  int status = -1;
  // Clean-up removed delta 0; the checkpoint holds the image and the
  // closing record.
  EXPECT_EQ(RunReader("wal", dir.File("wal_checkpoint_1"), &status),
            "ts=2 last=- saved=- size=3 payload=696d67\n"
            "ts=3 last=2 saved=1 size=- payload=-\n");
  EXPECT_EQ(status, 0);
  // A second directory without a checkpoint keeps its delta file, so the delta chain can be read
  // too.
  TempDir dir2;
  {
    SyncWal wal(dir2.path());
    ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddDelta("abc"), WriteAheadLog::kNoError);
    ASSERT_EQ(wal.AddHeaderOnlyDelta(), WriteAheadLog::kNoError);
  }
  EXPECT_EQ(RunReader("wal", dir2.File("wal_delta_0"), &status),
            "ts=0 last=- saved=- size=3 payload=616263\n"
            "ts=1 last=0 saved=- size=- payload=-\n");
  EXPECT_EQ(status, 0);
}

TEST(IndependentReaderTest, ProtocDecodesTheRecordHeader) {
  TempDir dir;
  const std::string record = MakeWalRecord(5, 4, "abc")->ToString();
  // Drops the 4-byte length in front and the 3 payload bytes "abc" behind, which leaves the bare
  // serialized header for protoc.
  WriteFileOrDie(dir.File("hdr"), record.substr(4, record.size() - 4 - 3));
  const std::string cmd = std::string("protoc --proto_path=") + VELANTRA_SOURCE_DIR +
                          " --decode=velantra.storage.WriteAheadLogRecord"
                          " open_util/storage/write_ahead_log.proto < " + dir.File("hdr");
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512] = {};
  const size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "logical_timestamp: 5\nlast_logical_timestamp: 4\npayload_size: 3\n");
}

TEST(IndependentReaderTest, PythonReadsBinaryLogsPlainAndGzipped) {
  TempDir dir;
  std::string path;
  {
    BinaryLog::Writer writer(TestWriterParams(dir.File("prog")));
    WriteAheadLogRecord hdr;
    // With only this field set the header serializes to 08 05, the bytes expected below; "xy" is
    // 78 79.
    hdr.set_logical_timestamp(5);
    for (int64_t t : {100, 200}) {
      auto r = std::make_shared<BinaryLog::Record>();
      r->time_usecs = t;
      r->AppendElement(hdr);
      r->AppendElement(std::string("xy"));
      writer.Write(BinaryLog::Record::PtrConst(r));
    }
    // The path is taken while the writer exists, but the file is read after the writer is gone.
    path = writer.current_log_file_path();
  }
  // The -k option keeps the plain file beside the .gz, as the loop reads both and expects the same
  // text.
  ASSERT_EQ(system(("gzip -k '" + path + "'").c_str()), 0);
  const std::string want =
      "time=100 velantra.storage.WriteAheadLogRecord:0805 raw:7879\n"
      "time=200 velantra.storage.WriteAheadLogRecord:0805 raw:7879\n";
  for (const std::string& p : {path, path + ".gz"}) {
    int status = -1;
    EXPECT_EQ(RunReader("binlog", p, &status), want) << p;
    EXPECT_EQ(status, 0) << p;
  }
}

}  // namespace
}  // namespace velantra::storage
