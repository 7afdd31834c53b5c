// The write-ahead log's record store in one local directory.
//
// Files: wal_delta_N (delta records of episode N), tmp_wal_checkpoint_N (a
// checkpoint being written) and wal_checkpoint_N (a complete checkpoint, as
// of the start of delta episode N). The log is the newest checkpoint E and
// deltas E, E+1, ...; older files are obsolete.
//
// Frame of one record, little-endian: magic FE AF DC BA, int32 length L, the
// L record bytes, Adler-32 of the record. Each flush overwrites the previous
// end marker CE FA CE FA and writes a new one after its frames.
//
// All file work runs on one single-threaded disk worker.
#pragma once

#include <gflags/gflags_declare.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(wal_filesystem_latency_threshold_msecs);
DECLARE_bool(wal_filesystem_gc_old_files);
DECLARE_int32(wal_filesystem_max_record_size_bytes);
DECLARE_int32(wal_filesystem_max_buffered_file_data);
DECLARE_int32(wal_filesystem_extend_incr);
DECLARE_bool(wal_filesystem_use_fallocate);
DECLARE_int32(wal_filesystem_fallocate_mode);
DECLARE_bool(wal_filesystem_use_ftruncate);
DECLARE_int64(wal_filesystem_extend_file_size_threshold_for_ftruncate);
DECLARE_int64(wal_filesystem_injected_fdatasync_latency_msecs);
DECLARE_int64(wal_filesystem_injected_read_latency_msecs);

namespace velantra {
class SlidingWindowHistogram;
}  // namespace velantra

namespace velantra::storage {

// The file and directory calls whose order makes the store durable; tests
// replace them to record or fail them. Results follow the system calls
// (-1 with errno set on failure).
class WALFileOperations {
 public:
  virtual ~WALFileOperations() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual int Fdatasync(int fd, const std::string& path);
  // Used on directories.
  virtual int Fsync(int fd, const std::string& path);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual int Fallocate(int fd, int mode, int64_t offset, int64_t length);
  virtual int Ftruncate(int fd, int64_t length);
  // (success, bytes written) of one positional vectored write.
  virtual std::pair<bool, int64_t> Write(int fd, const ZeroCopyBuffer& data,
                                         int64_t offset);

  static std::shared_ptr<WALFileOperations> Default();
};

class WALFilesystem : public WriteAheadLog::RecordStore {
 public:
  struct Params {
    // Must run one closure at a time; empty: a thread of the store's own.
    std::shared_ptr<thread::ClosureRunner> disk_worker;
    bool durable_writes = true;
    int32_t max_records_per_delta_file = 50000;
    int32_t latency_stats_window_secs = 0;
    bool ensure_exclusivity = true;
    bool can_drop_old_delta_episodes = false;
    // Empty: the real system calls.
    std::shared_ptr<WALFileOperations> file_ops;
  };

  static constexpr uint32_t kPreambleMagicNumber = 0xBADCAFFE;
  static constexpr uint32_t kInvalidMagicNumber = 0xFACEFACE;

  class OpenFile;

  explicit WALFilesystem(const std::string& wal_dir);
  WALFilesystem(const std::string& wal_dir, const Params& params);
  ~WALFilesystem() override;

  WALFilesystem(const WALFilesystem&) = delete;
  WALFilesystem& operator=(const WALFilesystem&) = delete;

  bool CanDropOldDeltaEpisodes() const override { return can_drop_old_delta_episodes_; }
  void Queue(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
             std::function<void()> done) override;
  std::pair<int64_t, std::vector<int64_t>> GetPersistLatencies(
      const std::vector<double>& quantiles, int64_t now_usecs) override;
  std::pair<int64_t, std::vector<int64_t>> GetFinalizeCheckpointLatencies(
      const std::vector<double>& quantiles, int64_t now_usecs) override;
  void DropOldDeltaEpisodes(int64_t max_total_bytes,
                            int32_t num_episodes_to_keep) override;

  // wal_delta_N, wal_checkpoint_N or tmp_wal_checkpoint_N with N printing
  // back as "%ld"; false for any other name.
  static bool ParseFileName(const std::string& name, int64_t* episode,
                            bool* is_checkpoint, bool* is_temporary);
  static std::string FileName(bool is_checkpoint, bool is_temporary, int64_t episode);

  // The frame around one record; `dir` names the store in the fatal check.
  static ZeroCopyBuffer::Ptr MakeFrame(const ZeroCopyBuffer::PtrConst& record,
                                       const std::string& dir);

  // kTruncated: the file ends inside a frame.
  enum class FrameOutcome { kRecord, kEndOfData, kTruncated, kDamaged, kReadFailure };
  // Reads the frames of a file image from its start: the records of every
  // frame before the end of the data, and how the data ended; *end_offset
  // is where the first frame that was not returned begins.
  static FrameOutcome ReadFrames(int fd, const std::string& path,
                                 std::vector<ZeroCopyBuffer::Ptr>* records,
                                 int64_t* end_offset);

  // Offline repair: ends the file's data at `offset`, which must be a frame
  // boundary reached through intact frames, by writing the end marker
  // there. The records after it are lost; that is logged. False (with a
  // log line) when the file cannot be opened, the offset is not such a
  // boundary, or the write or sync fails.
  static bool TruncateFileAt(const std::string& path, int64_t offset);

  const std::string& wal_dir() const { return wal_dir_; }

 private:
  friend class OpenFile;

  void EnsureExclusivity();
  void InspectWALDirectory();
  // Syncs the directory through `dir_fd` (or a descriptor of its own when
  // negative) when writes are durable.
  void MaybeMakeWALDirectoryDurable(int dir_fd);
  void QueueDiskWorker(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
                       const std::function<void()>& done);
  void RecoverFromNextFile();
  void OpenForRecovery(bool is_checkpoint, int64_t episode, bool may_be_missing);
  void ReadRecord(WriteAheadLog::RecordStoreOp* op);
  void StartCheckpoint();
  void FinalizeCheckpoint();
  void WriteRecord(WriteAheadLog::RecordStoreOp* op);
  void CreateNewFile(bool is_checkpoint);
  void DropOldDeltaEpisodesOnWorker(int64_t max_total_bytes, int32_t num_episodes_to_keep);
  void AddPersistLatency(int64_t usecs);
  std::string Path(const std::string& name) const { return wal_dir_ + "/" + name; }

  const std::string wal_dir_;
  std::shared_ptr<WALFileOperations> file_ops_;
  WriteAheadLog::Error error_ = WriteAheadLog::kNoError;
  std::atomic<bool> outstanding_batch_{false};
  int64_t last_delta_episode_ = -1;
  int64_t last_closed_checkpoint_episode_ = -1;
  int64_t first_delta_episode_;
  std::shared_ptr<OpenFile> delta_;
  std::shared_ptr<OpenFile> checkpoint_;
  const bool can_drop_old_delta_episodes_;
  const bool durable_writes_;
  const int32_t max_records_per_delta_file_;
  const int32_t latency_stats_window_secs_;
  int64_t batch_start_usecs_ = 0;
  std::shared_ptr<thread::ClosureRunner> disk_worker_;
  std::shared_ptr<SlidingWindowHistogram> latency_histogram_;
  std::shared_ptr<SlidingWindowHistogram> finalize_checkpoint_histogram_;
  mutable thread::SpinLock stats_lock_;
  std::function<void()> exclusivity_releaser_;
  thread::CallbackMuter muter_;
};

class WALFilesystem::OpenFile {
 public:
  // Owns `fd`. `wal` may be null for a file that is only read.
  OpenFile(WALFilesystem* wal, std::string path, int fd, bool reading, int64_t episode);
  ~OpenFile();

  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  void WriteRecord(ZeroCopyBuffer::Ptr frame);
  void MaybeMakeDurable(int64_t start_usecs);
  void AskToSync() { sync_pending_ = true; }
  // The next bytes from the descriptor's position: num_bytes, fewer at the
  // end of the file; null on a read error.
  ZeroCopyBuffer::Ptr Read(int64_t num_bytes);
  // One frame at the read position.
  FrameOutcome ReadFrame(ZeroCopyBuffer::Ptr* record);
  // Whether a frame magic or an end marker lies anywhere after the first
  // four bytes of the frame at `frame_offset`: a flush completed beyond it.
  bool DataFollows(int64_t frame_offset) const;
  int64_t last_frame_offset() const { return last_frame_offset_; }

  bool reading() const { return reading_; }
  const std::string& path() const { return path_; }
  int64_t episode() const { return episode_; }
  int32_t num_records() const { return num_records_; }
  int64_t write_offset() const { return write_offset_; }
  int64_t allocated_size() const { return allocated_size_; }
  int64_t read_offset() const { return read_offset_; }

 private:
  void FlushBufferedData();
  int64_t ExtendFile(int fd, int64_t offset, int64_t length);
  void PersistFile();
  WALFileOperations* ops() const;
  void SetError();

  WALFilesystem* const wal_;
  const std::string path_;
  const int fd_;
  const int64_t episode_;
  const bool reading_;
  ZeroCopyBuffer::Ptr zcbuf_;
  int64_t write_offset_ = 0;
  int64_t allocated_size_ = 0;
  bool sync_pending_ = false;
  int32_t num_records_ = 0;
  // Bytes consumed by reads, for damage reports.
  int64_t read_offset_ = 0;
  int64_t last_frame_offset_ = 0;
};

}  // namespace velantra::storage
