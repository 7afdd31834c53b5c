/*
 * Checks that BinaryLog::Reader returns the records a writer stored, filters them, and stops
 * cleanly at the end or at damage. WriteLog produces files through the real writer with a chosen
 * batch size, and ReadTimes reads a file to its end, verifying the elements on the way. Tests of
 * damage cut or extend such files, or build batches by hand: a four-byte big-endian length, the
 * batch message, the payload bytes and a fixed trailer. The last test kills a writing child
 * process and reads what it left on disk.
 */
#include <gflags/gflags.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/binary_log.pb.h"
#include "open_util/storage/proto_descriptor_pool_loader.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"
#include "open_util/thread/test_runner.h"

namespace velantra::storage {
namespace {

// The pool of the message types linked into this binary. Descriptors found in it are the very
// objects that descriptor() returns, so ReadTimes can compare pointers.
const google::protobuf::DescriptorPool* Pool() {
  return google::protobuf::DescriptorPool::generated_pool();
}

// Writes records (time, typed header of that time, raw bytes) to one file.
std::string WriteLog(const std::string& dir, const std::vector<int64_t>& times,
                     int per_batch = 100) {
  BinaryLog::Writer::Params p = TestWriterParams(dir + "/prog");
  // A limit of 1 GiB keeps the whole log in one file, which the single returned path relies on.
  p.max_log_file_size_bytes = 1 << 30;
  // Queued records are written when RunReady is called, so the calls below decide where batches
  // end. Five times with per_batch 2 give batches of 2, 2 and 1.
  auto runner = std::make_shared<thread::ManualRunner>();
  p.closure_runner = runner;
  BinaryLog::Writer writer(p);
  int in_batch = 0;
  for (int64_t t : times) {
    auto r = std::make_shared<BinaryLog::Record>();
    r->time_usecs = t;
    WriteAheadLogRecord hdr;
    hdr.set_logical_timestamp(t);
    r->AppendElement(hdr);
    // The raw size follows from the time, so a reader can check it without further data: 20 gives
    // 20 bytes, 50 gives none. Times must not be negative, as the cast would turn them into a huge
    // size.
    r->AppendElement(std::string(static_cast<size_t>(t % 50), 'r'));
    writer.Write(BinaryLog::Record::PtrConst(r));
    if (++in_batch == per_batch) {
      runner->RunReady();
      in_batch = 0;
    }
  }
  // Writes the last, partly filled batch. For four times in batches of two nothing is left to do
  // here.
  runner->RunReady();
  return writer.current_log_file_path();
}

// Path and pool in rp are overwritten; callers set just the filters. The result lists the record
// times in file order.
std::vector<int64_t> ReadTimes(const std::string& path, BinaryLog::Reader::Params rp = {}) {
  rp.log_file_path = path;
  rp.descriptor_pool = Pool();
  BinaryLog::Reader reader(rp);
  std::vector<int64_t> out;
  while (auto r = reader.Read()) {
    out.push_back(r->time_usecs);
    // Two elements mean the layout of WriteLog. Records with another count, such as a lone raw
    // string, pass without these checks.
    if (r->elements.size() == 2) {
      WriteAheadLogRecord hdr;
      // The payload holds the elements back to back, so the header is its first elements[0].size
      // bytes.
      EXPECT_TRUE(hdr.ParseFromString(r->payload->MakeClone(0, r->elements[0].size)->ToString()));
      EXPECT_EQ(hdr.logical_timestamp(), r->time_usecs);
      EXPECT_EQ(r->elements[0].descriptor, WriteAheadLogRecord::descriptor());
      EXPECT_EQ(r->elements[1].size, r->time_usecs % 50);
    }
  }
  // Reading on after the end has to yield nothing again, rather than start over or fail.
  EXPECT_FALSE(reader.Read());
  return out;
}

// Most significant byte first: 3 becomes 00 00 00 03. The initializer list keeps zero bytes, at
// which a C string would end.
std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(BinaryLogReaderTest, ReadsBackWhatTheWriterWroteWithFilters) {
  TempDir dir;
  const std::string path = WriteLog(dir.path(), {10, 20, 30, 40, 50}, 2);
  EXPECT_EQ(ReadTimes(path), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  BinaryLog::Reader::Params window;
  window.start_time_usecs = 20;
  // Both ends of the window are inclusive: the records at exactly 20 and 40 are returned.
  window.end_time_usecs = 40;
  EXPECT_EQ(ReadTimes(path, window), (std::vector<int64_t>{20, 30, 40}));
  BinaryLog::Reader::Params outside;
  // The second batch holds 30 and 40, so it overlaps this window although neither of its records
  // lies inside. Filtering by batch alone would let them through.
  outside.start_time_usecs = 31;
  outside.end_time_usecs = 39;
  EXPECT_TRUE(ReadTimes(path, outside).empty());
  BinaryLog::Reader::Params regex;
  // The records also hold a raw element without a type; the header's name is enough for a match.
  regex.protobuf_name_regex = "velantra\\.storage\\..*";
  EXPECT_EQ(ReadTimes(path, regex).size(), 5u);
  regex.protobuf_name_regex = "storage\\..*";  // must match the whole name
  EXPECT_TRUE(ReadTimes(path, regex).empty());

  // A record of raw elements only never matches a type filter.
  TempDir raw_dir;
  BinaryLog::Writer::Params p = TestWriterParams(raw_dir.path() + "/raw");
  BinaryLog::Writer writer(p);
  auto r = std::make_shared<BinaryLog::Record>();
  r->time_usecs = 1;
  r->AppendElement(std::string("bytes"));
  writer.Write(BinaryLog::Record::PtrConst(r));
  BinaryLog::Reader::Params typed;
  // This pattern matches whatever name there is, so the record can only be missing because it has
  // no name at all.
  typed.protobuf_name_regex = ".*";
  EXPECT_TRUE(ReadTimes(writer.current_log_file_path(), typed).empty());
  EXPECT_EQ(ReadTimes(writer.current_log_file_path()).size(), 1u);
}

TEST(BinaryLogReaderTest, DamagedFilesEndAtTheirFirstBadBatch) {
  TempDir dir;
  const std::string path = WriteLog(dir.path(), {1, 2, 3, 4}, 2);
  const std::string good = ReadFileOrDie(path);
  // Length prefix plus message length: the offset where the payload of batch one begins. Searching
  // from here keeps bytes of the message from being taken for the trailer.
  const size_t first_batch = 4 + ((uint8_t(good[0]) << 24) | (uint8_t(good[1]) << 16) |
                                  (uint8_t(good[2]) << 8) | uint8_t(good[3]));
  // Find the end of batch one: its trailer.
  const size_t b1_end = good.find(std::string("\x0b\xad\xca\xfe", 4), first_batch) + 4;
  // Length zero, no message bytes, no payload, then the trailer: eight bytes that hold no record.
  const std::string empty_batch = BE32(0) + std::string("\x0b\xad\xca\xfe", 4);
  // A null warning means that none may be logged. Cutting at b1_end + 2 leaves half a length, + 6
  // a length and two message bytes, and dropping the last 6 bytes takes the trailer and two bytes
  // of payload. 0x80000000 read as a signed number is -2147483648, and 104857601 is one above 100
  // MiB. Three 0xff bytes are a varint that does not end, so they cannot parse.
  struct Case {
    const char* name;
    std::string image;
    std::vector<int64_t> times;
    const char* warning;
  } cases[] = {
      {"empty file", "", {}, nullptr},
      {"whole", good, {1, 2, 3, 4}, nullptr},
      {"empty batches pass", empty_batch + good.substr(0, b1_end) + empty_batch, {1, 2}, nullptr},
      {"cut in length", good.substr(0, b1_end + 2), {1, 2}, "Only read 2 bytes rather than 4 for size from offset "},
      {"cut in message", good.substr(0, b1_end + 6), {1, 2}, "Couldn't read "},
      {"cut in payload", good.substr(0, good.size() - 6), {1, 2}, " bytes of payload data at offset "},
      {"bad trailer", good.substr(0, good.size() - 1) + "X", {1, 2}, "Incorrect magic number read from offset "},
      {"top-bit length", good.substr(0, b1_end) + BE32(0x80000000u), {1, 2}, "Bad size -2147483648 read from offset "},
      {"oversized length", good.substr(0, b1_end) + BE32(104857601), {1, 2}, "Bad size 104857601"},
      {"garbage message", good.substr(0, b1_end) + BE32(3) + "\xff\xff\xff", {1, 2},
       "Unable to parse BinaryLogRecordBatchProto from offset "},
  };
  for (const auto& c : cases) {
    WriteFileOrDie(path, c.image);
    // A capture per case keeps a warning of an earlier image from satisfying a later check.
    LogCapture capture;
    EXPECT_EQ(ReadTimes(path), c.times) << c.name;
    if (c.warning) {
      EXPECT_NE(capture.text().find(c.warning), std::string::npos) << c.name << ": " << capture.text();
      EXPECT_NE(capture.text().find(" of log file " + path), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(capture.text().find("WARN"), std::string::npos) << c.name;
    }
  }
}

TEST(BinaryLogReaderTest, UnknownIdsAndNamesDropRecordsAndBatches) {
  // Batch 1 names an unknown type; batch 2 holds a record of ids 1 and 7
  // (7 unknown) and then a record of its own bytes.
  BinaryLogRecordBatchProto b1;
  (*b1.mutable_protobuf_name_map())["no.such.Type"] = 3;
  // This record has no elements, yet it is dropped: the unknown name in the map costs the whole
  // batch.
  b1.add_record_vec()->set_time_usecs(100);
  BinaryLogRecordBatchProto b2;
  (*b2.mutable_protobuf_name_map())["velantra.storage.WriteAheadLogRecord"] = 1;
  WriteAheadLogRecord hdr;
  hdr.set_logical_timestamp(9);
  const std::string h = hdr.SerializeAsString();
  auto* bad = b2.add_record_vec();
  bad->set_time_usecs(200);
  auto* e = bad->add_element_vec();
  e->set_protobuf_id(1);
  e->set_size(h.size());
  e = bad->add_element_vec();
  e->set_protobuf_id(7);
  e->set_size(5);
  // Without an id this element is raw bytes. It is lost too, since one unknown id drops the record
  // as a whole.
  e = bad->add_element_vec();
  e->set_size(2);
  auto* ok = b2.add_record_vec();
  ok->set_time_usecs(300);
  e = ok->add_element_vec();
  e->set_size(3);
  // The payload has to be as long as the element sizes in b add up to; the lambda does not check
  // this.
  auto frame = [](const BinaryLogRecordBatchProto& b, const std::string& payload) {
    const std::string m = b.SerializeAsString();
    return BE32(m.size()) + m + payload + std::string("\x0b\xad\xca\xfe", 4);
  };
  TempDir dir;
  const std::string path = dir.File("x");
  // To find "own" the reader has to step over the header, the five 7s and the two 2s of the
  // dropped record.
  WriteFileOrDie(path, frame(b1, "") + frame(b2, h + "77777" + "22" + "own"));
  LogCapture capture;
  BinaryLog::Reader::Params rp;
  rp.log_file_path = path;
  rp.descriptor_pool = Pool();
  BinaryLog::Reader reader(rp);
  auto r = reader.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time_usecs, 300);
  EXPECT_EQ(r->payload->ToString(), "own");
  EXPECT_FALSE(reader.Read());
  EXPECT_NE(capture.text().find("Protobuf descriptor not found for name no.such.Type"), std::string::npos);
  EXPECT_NE(capture.text().find("Unknown protobuf id 7 found in batch at offset "), std::string::npos);
}

TEST(BinaryLogReaderTest, GzipFilesAreReadThroughGunzip) {
  TempDir dir;
  const std::string path = WriteLog(dir.path(), {5, 6, 7});
  // The option -k keeps the plain file beside the new one, whose name is the old one plus .gz.
  ASSERT_EQ(system(("gzip -k '" + path + "'").c_str()), 0);
  EXPECT_EQ(ReadTimes(path + ".gz"), (std::vector<int64_t>{5, 6, 7}));
  // Not gzip: the decompressor fails, the reader ends without records.
  WriteFileOrDie(dir.File("bad.gz"), "not gzip");
  EXPECT_TRUE(ReadTimes(dir.File("bad.gz")).empty());
  // Starts after the bad.gz read, so the message checked below belongs to the missing file.
  LogCapture capture;
  EXPECT_TRUE(ReadTimes(dir.File("missing")).empty());
  EXPECT_NE(capture.text().find("Unable to open log file "), std::string::npos);
}

TEST(BinaryLogReaderTest, AWriterKilledMidBatchLeavesItsWholeBatches) {
  TempDir dir;
  const std::string prefix = dir.path() + "/killed";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BinaryLog::Writer::Params p = TestWriterParams(prefix);
    BinaryLog::Writer writer(p);
    // The loop has no exit, so the child cannot fall through into the parent's checks; the signal
    // ends it.
    for (int64_t t = 0;; ++t) {
      auto r = std::make_shared<BinaryLog::Record>();
      r->time_usecs = t;
      r->AppendElement(std::string(4096, 'k'));
      writer.Write(BinaryLog::Record::PtrConst(r));
      // Sent once Write has returned for record 200, which lets the parent wait for real progress
      // instead of guessing a delay.
      if (t == 200) CHECK_EQ(write(fds[1], "x", 1), 1);
    }
  }
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  // The child goes on writing meanwhile, so the kill comes at an arbitrary point of its work, past
  // record 200.
  usleep(20 * 1000);
  kill(pid, SIGKILL);
  // Once the child is reaped nothing can change the file any more.
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  // readlink adds no terminator; the zeroed array and the size less one provide it.
  char target[300] = {};
  // The writer lived in the child, so the parent learns the file name from the link, whose target
  // is relative to the directory.
  ASSERT_GT(readlink((prefix + ".log.BINARY").c_str(), target, sizeof(target) - 1), 0);
  std::string path = dir.File(target);
  // Cut into its last batch, as a kill inside a write would leave it.
  const std::string data = ReadFileOrDie(path);
  // A hundred bytes are less than the 4096 of one record, so the cut reaches through the trailer
  // into the last record's payload.
  WriteFileOrDie(path, data.substr(0, data.size() - 100));
  const auto times = ReadTimes(path);
  ASSERT_GT(times.size(), 200u);
  // Time equals index, so this finds lost, doubled and reordered records alike.
  for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], static_cast<int64_t>(i));
}

}  // namespace
}  // namespace velantra::storage
