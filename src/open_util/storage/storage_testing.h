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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "open_util/storage/write_ahead_log.h"

namespace velantra::storage {

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = std::string()) {
    std::string base = parent;
    if (base.empty()) {
      const char* tmp = getenv("TMPDIR");
      base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string templ = base + "/storage_test.XXXXXX";
    CHECK(mkdtemp(templ.data()) != nullptr) << templ;
    path_ = templ;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  static void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = opendir(path.c_str());
      if (dir != nullptr) {
        while (dirent* e = readdir(dir)) {
          const std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          RemoveTree(path + "/" + name);
        }
        closedir(dir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

 private:
  std::string path_;
};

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

}  // namespace velantra::storage
