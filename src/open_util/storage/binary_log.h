// The binary log: time-ordered records of typed (protobuf) and raw elements,
// appended in checked batches to rotating files, read back and printed.
//
// File layout: a sequence of batches, each a 4-byte big-endian length N, a
// serialized BinaryLogRecordBatchProto of N bytes, the element payload bytes
// (their sizes are in the batch message) and the trailer 0B AD CA FE. Type
// ids are per file; a batch names only the ids it uses first.
#pragma once

#include <gflags/gflags_declare.h>
#include <regex.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/condition_variable.h"
#include "open_util/thread/spin_lock.h"

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class DynamicMessageFactory;
class Message;
}  // namespace google::protobuf

DECLARE_int32(binary_log_max_batch_size);
DECLARE_int32(binary_log_max_record_or_payload_size);

namespace velantra::storage {

class BinaryLog {
 public:
  class Writer;
  class Reader;
  class Printer;

  // One record. Shared as a pointer to const once handed to a writer.
  struct Record {
    using Ptr = std::shared_ptr<Record>;
    using PtrConst = std::shared_ptr<const Record>;

    // Typed element of the message's type, partially serialized.
    void AppendElement(const google::protobuf::Message& msg);
    // Raw element.
    void AppendElement(std::string data);
    // Typed element whose bytes the caller vouches are a `descriptor`.
    void AppendElement(const google::protobuf::Descriptor* descriptor,
                       const ZeroCopyBuffer::PtrConst& data);
    // Raw element, sharing the buffer.
    void AppendElement(const ZeroCopyBuffer::PtrConst& data);

    struct Element {
      // Null for a raw element.
      const google::protobuf::Descriptor* descriptor = nullptr;
      int32_t size = 0;
    };

    int64_t time_usecs = -1;
    bool sync_after_write = false;
    std::function<void()> written_cb;
    std::deque<Element> elements;
    ZeroCopyBuffer::Ptr payload = std::make_shared<ZeroCopyBuffer>();
  };

  // The parts of a binary log file name.
  struct PathComponents {
    std::string directory;
    std::string base_name;
    std::string host_name;
    std::string user_name;
    int64_t creation_time_secs = 0;
    int32_t gmt_offset_secs = 0;
    int32_t pid = 0;
    bool gzipped = false;
  };

  // False when the name (after its directory) is not
  // base.host.user.log.BINARY.<time>.<pid>[.gz].
  static bool ParseComponents(const std::string& path,
                              PathComponents* components);

  // The process's writer; set by the program that owns one. Components log
  // through it only while it is set and their verbosity flag allows.
  static Writer* global_writer_;
};

class BinaryLog::Writer {
 public:
  struct Params {
    // Directory and base name: the text before and after the last "/".
    std::string log_file_path_prefix;
    // Where disk passes run; empty: in the thread whose Write found the
    // writer idle.
    std::shared_ptr<thread::ClosureRunner> closure_runner;
    std::string host_name;
    std::string user_name;
    int32_t max_unwritten_records = 1000;
    int64_t max_log_file_size_bytes = 64LL << 20;
  };

  explicit Writer(const Params& params);
  ~Writer();

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues the record; blocks while max_unwritten_records are waiting.
  void Write(const Record::PtrConst& record);

  // A record of the given messages; a negative time means now.
  template <typename... Msgs>
  void Write(const int64_t& time_usecs, const Msgs&... msgs) {
    auto record = std::make_shared<Record>();
    record->time_usecs = time_usecs;
    (record->AppendElement(msgs), ...);
    if (record->time_usecs < 0) record->time_usecs = WallTime::ApproxNowUsecs();
    Write(Record::PtrConst(std::move(record)));
  }

  int32_t UnwrittenRecords() const;
  // Records lost to failed file operations or to their size.
  int64_t DroppedRecords() const;
  // The file being written (empty before the first batch).
  std::string current_log_file_path() const;

 private:
  // Drains the queue batch by batch.
  void DiskPass();
  // Opens the first or the next file; false when none could be made.
  bool MaybeOpenOrRotateFile();
  void CloseFile();
  void UpdateSymlink(const std::string& file_name);
  // Reports a failed file operation (once per run of failures) and closes
  // the file so that the next batch starts a new one.
  void FileFailed(const std::string& what);

  std::string directory_;
  std::string base_name_;
  std::string host_name_;
  std::string user_name_;
  int32_t pid_;
  std::shared_ptr<thread::ClosureRunner> closure_runner_;
  int32_t max_unwritten_records_;
  int64_t max_log_file_size_bytes_;

  // File state, used only by the one running disk pass.
  int fd_ = -1;
  std::string log_file_path_;
  int64_t bytes_written_ = 0;
  int32_t next_protobuf_id_ = 1;
  std::unordered_map<const google::protobuf::Descriptor*, int32_t> id_map_;
  bool in_failure_ = false;
  int64_t dropped_since_failure_ = 0;

  mutable thread::SpinLock lock_;
  thread::ConditionVariable<thread::SpinLock> cv_;
  std::list<Record::PtrConst> queue_;
  int32_t unwritten_records_ = 0;
  bool pass_scheduled_ = false;
  bool writer_waiting_ = false;
  int64_t dropped_records_ = 0;
  std::string current_path_copy_;

  thread::CallbackMuter muter_;
};

class BinaryLog::Reader {
 public:
  struct Params {
    std::string log_file_path;
    const google::protobuf::DescriptorPool* descriptor_pool = nullptr;
    // POSIX extended expression over full type names; empty: no filter.
    std::string protobuf_name_regex;
    int64_t start_time_usecs = 0;
    int64_t end_time_usecs = std::numeric_limits<int64_t>::max();
  };

  explicit Reader(const Params& params);
  ~Reader();

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next record passing both filters; null at the end of the file or
  // after the first damaged batch, and from then on.
  Record::PtrConst Read();

  // Stream position of the current batch (-1 on a pipe).
  int64_t batch_position() const { return batch_position_; }

 private:
  // True when the caller should read another batch at once.
  bool ReadBatch();
  // Reads up to n bytes; the count read.
  int64_t ReadBytes(char* dest, int64_t n);
  bool Matches(const Record& record) const;
  void Close();

  const std::string log_file_path_;
  const google::protobuf::DescriptorPool* const descriptor_pool_;
  const std::string protobuf_name_regex_;
  regex_t compiled_regex_;
  const int64_t start_time_usecs_;
  const int64_t end_time_usecs_;

  FILE* fp_ = nullptr;
  pid_t child_pid_ = -1;
  int64_t offset_ = 0;
  int64_t batch_position_ = -1;
  std::deque<Record::PtrConst> records_;
  std::unordered_map<int32_t, const google::protobuf::Descriptor*> id_map_;
};

class BinaryLog::Printer {
 public:
  using RecordHandler = std::function<void(const Record::PtrConst&)>;
  using FlushFunc = std::function<void()>;
  using ElementPrinter = std::function<void(
      const google::protobuf::Descriptor*, const ZeroCopyBuffer::PtrConst&)>;

  struct Params {
    std::string protofile_desc_set_path;
    int64_t start_time_usecs = 0;
    int64_t end_time_usecs = std::numeric_limits<int64_t>::max();
    std::string protobuf_name_regex;
    // < 1: no limit.
    int32_t max_element_print_length = 0;
    // < 1: full type names.
    int32_t num_type_name_components = 0;
    bool allow_custom_record_handlers = true;
    bool allow_custom_element_printers = true;
    bool flush_after_each_record = false;
  };

  explicit Printer(const Params& params);
  ~Printer();

  // Prints every record of the files, ordered by program and time.
  void Process(std::vector<std::string> paths);

  void RegisterRecordHandler(const std::string& prefix, RecordHandler handler,
                             FlushFunc flush);
  void RegisterElementPrinter(const std::string& prefix,
                              ElementPrinter printer);
  void PrintElement(const google::protobuf::Descriptor* descriptor,
                    const ZeroCopyBuffer::PtrConst& data, bool print_name);
  void FlushDelayedRecords();
  void GenericRecordHandler(const Record::PtrConst& record);
  void GenericElementPrinter(const google::protobuf::Descriptor* descriptor,
                             const ZeroCopyBuffer::PtrConst& data);

  std::vector<std::pair<std::string, PathComponents>> PruneLogPaths(
      std::vector<std::string> paths) const;

  const std::string& current_path() const { return current_path_; }
  int64_t current_batch_position() const { return current_batch_position_; }
  int64_t current_record_time_usecs() const { return current_time_usecs_; }

 private:
  template <typename T>
  const T& Find(const std::map<std::string, T>& registry,
                std::unordered_map<std::string, T>* cache,
                const std::string& name);

  std::shared_ptr<google::protobuf::DescriptorPool> pool_;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
  const Params params_;
  std::map<std::string, std::pair<RecordHandler, FlushFunc>> record_handlers_;
  std::map<std::string, ElementPrinter> element_printers_;
  std::unordered_map<std::string, std::pair<RecordHandler, FlushFunc>>
      record_handler_cache_;
  std::unordered_map<std::string, ElementPrinter> element_printer_cache_;
  std::string current_path_;
  int64_t current_batch_position_ = -1;
  int32_t current_gmt_offset_secs_ = -1;
  int64_t current_time_usecs_ = -1;
};

}  // namespace velantra::storage
