// Test helpers for the write-ahead log, its file store and the binary log:
// temporary directories, a scripted record store and a file-operations seam
// that records the durability calls in order.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <tuple>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/base/temp_dir_testing.h"
#include "open_util/storage/WAL_filesystem.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/write_ahead_log.pb.h"
#include "open_util/storage/write_ahead_log.h"

namespace velantra::storage {

using TempDir = test_files::TempDir;

// Names in a directory, sorted, without "." and "..".
inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> out;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  CHECK(in) << "Unable to read " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileOrDie(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  CHECK(out) << "Unable to write " << path;
  out.write(data.data(), data.size());
  CHECK(out);
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}


// Writer settings for tests: files under `prefix`, host "h", user "u".
inline BinaryLog::Writer::Params TestWriterParams(const std::string& prefix) {
  BinaryLog::Writer::Params p;
  p.log_file_path_prefix = prefix;
  p.host_name = "h";
  p.user_name = "u";
  return p;
}

// Bytes as upper-case hex pairs separated by spaces ("FE AF ...").
inline std::string HexBytes(const std::string& s) {
  std::string hex;
  for (char c : s) StringPrintf(&hex, "%02X ", static_cast<uint8_t>(c));
  if (!hex.empty()) hex.pop_back();
  return hex;
}

// A record as the log writes it (no encryption); negative fields are left
// out, an empty payload gives a header-only record.
inline ZeroCopyBuffer::PtrConst MakeWalRecord(int64_t ts, int64_t last, const std::string& payload,
                                              int64_t saved = -1) {
  WriteAheadLogRecord hdr;
  hdr.set_logical_timestamp(ts);
  if (last >= 0) hdr.set_last_logical_timestamp(last);
  if (saved >= 0) hdr.set_saved_last_delta_logical_timestamp(saved);
  ZeroCopyBuffer::PtrConst p;
  if (!payload.empty()) {
    hdr.set_payload_size(payload.size());
    p = ZeroCopyBuffer::FromString(payload);
  }
  return WriteAheadLog::MakeRecordStoreRecord(hdr, p);
}

// A record store whose behaviour a test scripts: completions held until the
// test releases them (or made at once), an error per op, and the records
// that recovery reads back. Thread-safe.
class ScriptedRecordStore : public WriteAheadLog::RecordStore {
 public:
  using Error = WriteAheadLog::Error;
  using Op = WriteAheadLog::RecordStoreOp;

  struct QueuedBatch {
    std::shared_ptr<const WriteAheadLog::OpDeque> ops;
    std::function<void()> done;
  };

  int32_t OutstandingBatchesLimit() const override { return outstanding_limit; }
  int32_t MaxBatchOpsLimit() const override {
    return max_batch_ops >= 0 ? max_batch_ops : RecordStore::MaxBatchOpsLimit();
  }
  bool CanDropOldDeltaEpisodes() const override { return can_drop; }

  void Queue(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
             std::function<void()> done) override {
    std::unique_lock<std::mutex> lock(mu_);
    for (const auto& op : *ops) {
      const int64_t index = num_ops_++;
      opcodes_.push_back(op->opcode);
      auto it = op_errors.find(index);
      if (it != op_errors.end()) op->error = it->second;
      if (op->opcode == Op::kWriteRecord && op->error == WriteAheadLog::kNoError) {
        written_.push_back({op->record, op->is_checkpoint});
      }
      if (op->opcode == Op::kReadRecord && op->error == WriteAheadLog::kNoError &&
          !recovery_records.empty()) {
        op->record = recovery_records.front().first;
        op->is_checkpoint = recovery_records.front().second;
        recovery_records.pop_front();
      }
    }
    batch_sizes_.push_back(static_cast<int>(ops->size()));
    if (!hold_completions) {
      lock.unlock();
      done();
      return;
    }
    held_.push_back({ops, std::move(done)});
  }

  // Completes the oldest held batch; false when none is held.
  bool CompleteOne() {
    QueuedBatch batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (held_.empty()) return false;
      batch = std::move(held_.front());
      held_.pop_front();
    }
    batch.done();
    return true;
  }
  // Completes held batches, also those queued meanwhile.
  int CompleteAll() {
    int n = 0;
    while (CompleteOne()) ++n;
    return n;
  }
  // Hands the oldest held batch to the caller without completing it.
  QueuedBatch TakeHeld() {
    std::lock_guard<std::mutex> lock(mu_);
    CHECK(!held_.empty());
    QueuedBatch batch = std::move(held_.front());
    held_.pop_front();
    return batch;
  }

  size_t num_held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }
  std::vector<int> batch_sizes() {
    std::lock_guard<std::mutex> lock(mu_);
    return batch_sizes_;
  }
  std::vector<Op::Opcode> opcodes() {
    std::lock_guard<std::mutex> lock(mu_);
    return opcodes_;
  }
  // Records written without error, with their kind, in order.
  std::vector<std::pair<ZeroCopyBuffer::PtrConst, bool>> written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

  // Script, set before the ops arrive.
  bool hold_completions = false;
  int32_t outstanding_limit = 1;
  int32_t max_batch_ops = -1;  // < 0: the flag.
  bool can_drop = false;
  // Global op index (from 0) -> error set on that op.
  std::map<int64_t, Error> op_errors;
  std::deque<std::pair<ZeroCopyBuffer::PtrConst, bool>> recovery_records;

 private:
  std::mutex mu_;
  int64_t num_ops_ = 0;
  std::deque<QueuedBatch> held_;
  std::vector<int> batch_sizes_;
  std::vector<Op::Opcode> opcodes_;
  std::vector<std::pair<ZeroCopyBuffer::PtrConst, bool>> written_;
};


// File operations that log the durability calls, by base name, in order:
// "open NAME", "fdatasync NAME", "fsync DIR", "rename FROM TO",
// "unlink NAME" ("fsync dir" for the WAL directory). Calls can be made to
// fail; Note() puts a test's own marks into the same log.
class RecordingFileOperations : public WALFileOperations {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    Log("open " + Base(path));
    if (Fails(fail_open, path)) return Fail(EACCES);
    return WALFileOperations::Open(path, flags, mode);
  }
  int Fdatasync(int fd, const std::string& path) override {
    Log("fdatasync " + Base(path));
    if (fail_fdatasync) return Fail(EIO);
    return WALFileOperations::Fdatasync(fd, path);
  }
  int Fsync(int fd, const std::string& path) override {
    Log("fsync dir");
    if (fail_fsync) return Fail(EIO);
    return WALFileOperations::Fsync(fd, path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Log("rename " + Base(from) + " " + Base(to));
    if (fail_rename) return Fail(EIO);
    return WALFileOperations::Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    Log("unlink " + Base(path));
    return WALFileOperations::Unlink(path);
  }
  int Fallocate(int fd, int mode, int64_t offset, int64_t length) override {
    Log("fallocate " + std::to_string(mode));
    if (fallocate_errno) {
      if (const int err = fallocate_errno(mode)) return Fail(err);
    }
    return WALFileOperations::Fallocate(fd, mode, offset, length);
  }
  int Ftruncate(int fd, int64_t length) override {
    Log("ftruncate");
    if (ftruncate_errno) return Fail(ftruncate_errno);
    return WALFileOperations::Ftruncate(fd, length);
  }
  std::pair<bool, int64_t> Write(int fd, const ZeroCopyBuffer& data, int64_t offset) override {
    if (fail_write) {
      errno = EIO;
      return {false, 0};
    }
    return WALFileOperations::Write(fd, data, offset);
  }

  void Note(const std::string& mark) { Log(mark); }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Only the calls that begin with one of the prefixes.
  std::vector<std::string> calls(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      for (const auto& p : prefixes) {
        if (c.compare(0, p.size(), p) == 0) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  // Base names whose Open fails.
  std::set<std::string> fail_open;
  bool fail_fdatasync = false;
  bool fail_fsync = false;
  bool fail_rename = false;
  bool fail_write = false;
  // Mode -> errno (0: let the call through).
  std::function<int(int)> fallocate_errno;
  int ftruncate_errno = 0;

 private:
  static std::string Base(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  static bool Fails(const std::set<std::string>& names, const std::string& path) {
    return names.count(Base(path)) > 0;
  }
  static int Fail(int err) {
    if (err == 0) return 0;
    errno = err;
    return -1;
  }
  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};


// A write-ahead log over a file store, driven synchronously: each call
// waits for its callback (which runs on the store's disk worker).
class SyncWal {
 public:
  using Error = WriteAheadLog::Error;
  struct Recovered {
    Error error = WriteAheadLog::kNoError;
    // (payload, is_checkpoint, logical timestamp) in delivery order.
    std::vector<std::tuple<std::string, bool, int64_t>> records;
  };

  SyncWal(const std::string& dir, WALFilesystem::Params store_params = WALFilesystem::Params(),
          WriteAheadLog::Params wal_params = NoCrash()) {
    store_ = std::make_shared<WALFilesystem>(dir, store_params);
    wal_ = std::make_unique<WriteAheadLog>(store_, wal_params);
  }
  ~SyncWal() {
    wal_.reset();
    store_.reset();
  }

  static WriteAheadLog::Params NoCrash() {
    WriteAheadLog::Params p;
    p.crash_on_error = false;
    return p;
  }

  Recovered Recover() {
    Recovered out;
    std::promise<void> done;
    wal_->InitiateRecovery(
        [&out](ZeroCopyBuffer::PtrConst payload, bool cp, int64_t ts) {
          out.records.emplace_back(payload->ToString(), cp, ts);
        },
        [&out, &done](Error e) {
          out.error = e;
          done.set_value();
        });
    done.get_future().wait();
    return out;
  }
  Error AddDelta(const std::string& payload, bool durable = true) {
    return Wait([&](WriteAheadLog::ErrorCallback cb) {
      wal_->AddDeltaRecord(ZeroCopyBuffer::FromString(payload), std::move(cb), durable);
    });
  }
  // A delta record without a payload: recovery reads it but delivers nothing.
  Error AddHeaderOnlyDelta() {
    return Wait([&](WriteAheadLog::ErrorCallback cb) {
      wal_->AddDeltaRecord(nullptr, std::move(cb), true);
    });
  }
  Error StartCheckpoint() {
    return Wait([&](WriteAheadLog::ErrorCallback cb) { wal_->StartCheckpoint(false, std::move(cb)); });
  }
  Error AddCheckpoint(const std::string& payload) {
    return Wait([&](WriteAheadLog::ErrorCallback cb) {
      wal_->AddCheckpointRecord(ZeroCopyBuffer::FromString(payload), std::move(cb));
    });
  }
  Error FinalizeCheckpoint() {
    return Wait([&](WriteAheadLog::ErrorCallback cb) { wal_->FinalizeCheckpoint(std::move(cb)); });
  }

  WriteAheadLog* wal() { return wal_.get(); }
  WALFilesystem* store() { return store_.get(); }

 private:
  template <typename F>
  Error Wait(F start) {
    auto result = std::make_shared<std::promise<Error>>();
    auto future = result->get_future();
    start([result](Error e) { result->set_value(e); });
    return future.get();
  }

  std::shared_ptr<WALFilesystem> store_;
  std::unique_ptr<WriteAheadLog> wal_;
};

// Writes a WAL file of the given records, as frames and an end marker.
inline void WriteWalFile(const std::string& path,
                         const std::vector<ZeroCopyBuffer::PtrConst>& records) {
  ZeroCopyBuffer out;
  for (const auto& r : records) out.Append(std::move(*WALFilesystem::MakeFrame(r, path)));
  const char marker[4] = {static_cast<char>(0xCE), static_cast<char>(0xFA),
                          static_cast<char>(0xCE), static_cast<char>(0xFA)};
  out.Append(marker, 4);
  WriteFileOrDie(path, out.ToString());
}

}  // namespace velantra::storage
