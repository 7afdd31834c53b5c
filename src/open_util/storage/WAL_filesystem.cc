/*
 * Stores write-ahead log records as checksummed frames in numbered delta and checkpoint files of
 * one directory, and reads them back in order. Batches of operations run on a single-threaded disk
 * worker: each operation changes the open files or their buffers, and the buffers are flushed and
 * synced once at the batch's end before the caller hears of it. The open files, the episode
 * counters and the error code are shared without a lock, so they depend on that single thread. The
 * first error sticks: it stops the batch and is reported on every operation of it and of later
 * ones. Recovery replays the newest finished checkpoint, then the deltas from its episode on, and
 * has to reach the end of the log before records are written.
 */
#include "open_util/storage/WAL_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "open_util/base/sliding_window_histogram.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/thread_id.h"
#include "open_util/thread/thread_pool.h"

// With 0 the batch start is not measured either, so the persist latency then counts from the flush
// instead of from the start of the batch.
DEFINE_int32(wal_filesystem_latency_threshold_msecs, 750,
             "Log a warning whenever serving a batch takes more time than this "
             "threshold. Disabled if 0.");
DEFINE_bool(wal_filesystem_gc_old_files, true,
            "Whether or not to garbage collect old unneeded WAL files.");
// The bound is exclusive: MakeFrame dies on a record of exactly this size, and ReadFrame calls a
// frame of that length damaged. Lowering it below the size of records already on disk therefore
// makes their log unreadable.
DEFINE_int32(wal_filesystem_max_record_size_bytes, 20971520,
             "Max wal record size allowed in bytes.");
// A trigger, not a cap. The size is compared after a frame is appended and the flush waits for the
// end of the batch, so one large batch can buffer far more than this.
DEFINE_int32(wal_filesystem_max_buffered_file_data, 65536,
             "The max number of bytes we'll buffer in memory per WAL file before "
             "making it durable.");
// With 0 files are never extended ahead and each write grows the file itself.
DEFINE_int32(wal_filesystem_extend_incr, 131072,
             "The amount by which a file needs to be extended before writing. ");
// ExtendFile clears this at run time when the kernel or the filesystem lacks fallocate. The change
// holds for the whole process, so it reaches other stores too, even those on another filesystem.
DEFINE_bool(wal_filesystem_use_fallocate, true,
            "Whether to use fallocate for extending a file. If not set to true, "
            "we will try to use ftruncate if enabled. If the file size is less "
            "than or equal to wal_filesystem_extend_file_size_threshold_for_"
            "ftruncate flag's value, we will always use ftruncate even if this "
            "flag is set to true.");
// ExtendFile sets this to 0 when the filesystem rejects the mode, so the value can differ from the
// one given at start.
DEFINE_int32(wal_filesystem_fallocate_mode, 16,
             "Mode used for fallocate. The default value of 0x10 is "
             "FALLOC_FL_ZERO_RANGE.");
DEFINE_bool(wal_filesystem_use_ftruncate, true,
            "Whether to use ftruncate when fallocate is not available.");
DEFINE_int64(wal_filesystem_extend_file_size_threshold_for_ftruncate, 1048576,
             "If the size in bytes of the file being extended is less than or "
             "equal to this threshold, we will use ftruncate instead of "
             "fallocate even if wal_filesystem_use_fallocate flag is set to "
             "true. This flag will not have any impact if "
             "wal_filesystem_use_ftruncate flag is set to false.");
DEFINE_int64(wal_filesystem_injected_fdatasync_latency_msecs, 0,
             "Debug flag for injecting additional latency to disk writes.");
DEFINE_int64(wal_filesystem_injected_read_latency_msecs, 0,
             "Debug flag to inject latency during reads.");
DEFINE_int32(wal_filesystem_inject_parital_read_one_in_chance, 5,
             "Accepted for compatibility; has no effect.");
DEFINE_int64(wal_filesystem_right_trim_record_bytes_test_only, 0,
             "Accepted for compatibility; has no effect.");

namespace velantra::storage {

using Error = WriteAheadLog::Error;
using Op = WriteAheadLog::RecordStoreOp;

namespace {

// The checksum warning shows no more than this much of a record: records
// are large and may hold plain state.
constexpr int64_t kMaxDumpBytes = 64;

// Bucket bounds in microseconds, from 1 ms to 10 s, shared by the persist and the finalize
// histograms.
const std::vector<int64_t>& LatencyBuckets() {
  static const std::vector<int64_t> kBuckets = {
      1000, 2000, 5000, 10000, 20000, 50000, 100000, 500000, 1000000, 10000000};
  return kBuckets;
}

// Shifting fixes the byte order on disk, whatever the byte order of the host.
void PutLE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
  p[2] = static_cast<char>(v >> 16);
  p[3] = static_cast<char>(v >> 24);
}

// Needs 4 bytes in the buffer from the offset on. The bytes are unsigned because a signed 0x80
// would widen to 0xFFFFFF80 and overwrite the higher bytes when they are combined.
uint32_t GetLE32(const ZeroCopyBuffer& buf, int64_t offset) {
  unsigned char b[4];
  buf.CopyToBuffer(reinterpret_cast<char*>(b), offset, 4);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
         (uint32_t{b[3]} << 24);
}

}  // namespace

// --- File operations --------------------------------------------------------

int WALFileOperations::Open(const std::string& path, int flags, mode_t mode) {
  return TEMP_FAILURE_RETRY(open(path.c_str(), flags, mode));
}
int WALFileOperations::Fdatasync(int fd, const std::string& path) { return fdatasync(fd); }
int WALFileOperations::Fsync(int fd, const std::string& path) { return fsync(fd); }
int WALFileOperations::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}
int WALFileOperations::Unlink(const std::string& path) { return unlink(path.c_str()); }
int WALFileOperations::Fallocate(int fd, int mode, int64_t offset, int64_t length) {
  return TEMP_FAILURE_RETRY(fallocate(fd, mode, offset, length));
}
int WALFileOperations::Ftruncate(int fd, int64_t length) {
  return TEMP_FAILURE_RETRY(ftruncate(fd, length));
}
std::pair<bool, int64_t> WALFileOperations::Write(int fd, const ZeroCopyBuffer& data,
                                                  int64_t offset) {
  return data.WriteToDescriptor(fd, offset);
}

std::shared_ptr<WALFileOperations> WALFileOperations::Default() {
  static const auto ops = std::make_shared<WALFileOperations>();
  return ops;
}

// --- Names and frames -------------------------------------------------------

bool WALFilesystem::ParseFileName(const std::string& name, int64_t* episode,
                                  bool* is_checkpoint, bool* is_temporary) {
  // Splits at each underscore: "wal_delta_7" gives three parts and "tmp_wal_checkpoint_7" four.
  // The two flags may already be set when the number is then rejected, so the outputs count only
  // when the result is true.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t us = name.find('_', start);
    parts.push_back(name.substr(start, us == std::string::npos ? std::string::npos : us - start));
    if (us == std::string::npos) break;
    start = us + 1;
  }
  std::string number;
  if (parts.size() == 3 && parts[0] == "wal" &&
      (parts[1] == "checkpoint" || parts[1] == "delta")) {
    *is_checkpoint = parts[1] == "checkpoint";
    *is_temporary = false;
    number = parts[2];
  } else if (parts.size() == 4 && parts[0] == "tmp" && parts[1] == "wal" &&
             parts[2] == "checkpoint") {
    *is_checkpoint = true;
    *is_temporary = true;
    number = parts[3];
  } else {
    return false;
  }
  long value = 0;
  char tail = 0;
  // A result of 1 means that a number was read and no character followed it; "7x" gives 2 and an
  // empty string does not give 1.
  if (sscanf(number.c_str(), "%ld%c", &value, &tail) != 1) return false;
  // Printing the value again must give the same text, so "007" and "+7" are refused. This way two
  // different names cannot stand for the same file, and FileName rebuilds exactly the name that
  // was parsed.
  if (StringPrintf("%ld", value) != number || value < 0) return false;
  *episode = value;
  return true;
}

std::string WALFilesystem::FileName(bool is_checkpoint, bool is_temporary, int64_t episode) {
  return StringPrintf("%swal_%s_%ld", is_temporary ? "tmp_" : "",
                      is_checkpoint ? "checkpoint" : "delta", episode);
}

// Frame layout: 4 bytes of magic number, 4 bytes of payload length, the payload, then 4 bytes of
// Adler-32 over the payload alone. A payload of 100 bytes makes a frame of 112. The directory is
// used only in the failure message.
ZeroCopyBuffer::Ptr WALFilesystem::MakeFrame(const ZeroCopyBuffer::PtrConst& record,
                                             const std::string& dir) {
  const int64_t val = record->size();
  CHECK(val < FLAGS_wal_filesystem_max_record_size_bytes) << dir;
  auto frame = std::make_shared<ZeroCopyBuffer>();
  char head[8];
  PutLE32(head, kPreambleMagicNumber);
  PutLE32(head + 4, static_cast<uint32_t>(val));
  frame->Append(head, 8);
  frame->Append(*record);
  char sum[4];
  PutLE32(sum, record->Adler32Checksum());
  frame->Append(sum, 4);
  return frame;
}

// --- OpenFile ---------------------------------------------------------------

WALFilesystem::OpenFile::OpenFile(WALFilesystem* wal, std::string path, int fd,
                                  bool reading, int64_t episode)
    : wal_(wal), path_(std::move(path)), fd_(fd), episode_(episode), reading_(reading) {}

// Dropping the last reference to a file being written is how the store closes it: whatever is
// still buffered is flushed and synced, even if no record asked for that. A failure here shows up
// only in the store's error code, so callers that go on after a reset must look at it.
WALFilesystem::OpenFile::~OpenFile() {
  if (!reading_) {
    sync_pending_ = true;
    MaybeMakeDurable(0);
  }
  if (TEMP_FAILURE_RETRY(close(fd_)) != 0) {
    PLOG(FATAL) << "Closing descriptor " << fd_ << " failed";
  }
}

// ReadFrames and TruncateFileAt open files without a store, so the store pointer may be null here
// and in the other helpers.
WALFileOperations* WALFilesystem::OpenFile::ops() const {
  return wal_ ? wal_->file_ops_.get() : WALFileOperations::Default().get();
}

void WALFilesystem::OpenFile::SetError() {
  if (wal_) wal_->error_ = WriteAheadLog::kUnableToWrite;
}

// Only buffers the frame; nothing reaches the file until MaybeMakeDurable runs with a sync
// pending. Frames that do not ask for durability can stay in memory over several batches, until a
// later request, the size threshold or the closing of the file.
void WALFilesystem::OpenFile::WriteRecord(ZeroCopyBuffer::Ptr frame) {
  CHECK(!reading_);
  if (!zcbuf_ || zcbuf_->empty()) {
    zcbuf_ = std::move(frame);
  } else {
    zcbuf_->Append(std::move(*frame));
  }
  ++num_records_;
  if (zcbuf_->size() >= FLAGS_wal_filesystem_max_buffered_file_data) sync_pending_ = true;
}

// Does nothing unless a sync was requested, so it can be called after every batch. The request is
// cleared before the flush: when the write fails, the frames stay buffered but wait for a new
// request or for the destructor. A positive start time makes the recorded latency cover the
// handling of the batch as well.
void WALFilesystem::OpenFile::MaybeMakeDurable(int64_t start_usecs) {
  if (reading_ || !sync_pending_) return;
  sync_pending_ = false;
  if (!zcbuf_ || zcbuf_->empty()) return;
  const bool stats = wal_ && wal_->latency_histogram_;
  const int64_t start = start_usecs > 0 ? start_usecs : WallTime::NowUsecs();
  FlushBufferedData();
  if (!wal_ || wal_->durable_writes_) PersistFile();
  if (stats) wal_->AddPersistLatency(WallTime::NowUsecs() - start);
}

// Writes all buffered frames and an end marker in one write. The write offset then steps back 4
// bytes, so the next flush starts on top of the marker. For example, a first frame of 112 bytes is
// written as 116, the offset becomes 112, and the next frame replaces the marker there.
void WALFilesystem::OpenFile::FlushBufferedData() {
  CHECK(zcbuf_->size() > 0);
  char marker[4];
  PutLE32(marker, kInvalidMagicNumber);
  zcbuf_->Append(marker, 4);
  const int64_t s = zcbuf_->size();
  // Grows the file in fixed steps until the write fits. With the default step of 131072, a first
  // flush of 300000 bytes takes three steps, to 393216. If a step fails the loop just ends,
  // because the write can still grow the file by itself.
  while (write_offset_ + s > allocated_size_ && FLAGS_wal_filesystem_extend_incr > 0) {
    const int64_t extended = ExtendFile(fd_, allocated_size_, FLAGS_wal_filesystem_extend_incr);
    if (extended <= 0) break;
    allocated_size_ += extended;
  }
  const auto ret = ops()->Write(fd_, *zcbuf_, write_offset_);
  if (!ret.first) {
    PLOG(ERROR) << "Unable to to flush file " << path_;
    SetError();
    // Kept for a later flush, without the marker added here.
    zcbuf_->Erase(s - 4, 4);
    return;
  }
  CHECK(ret.second == zcbuf_->size());
  write_offset_ += s;
  // Without a successful extension the write went past the known size, and the next extension must
  // start from the new end rather than inside written data.
  allocated_size_ = std::max(allocated_size_, write_offset_);
  write_offset_ -= 4;
  zcbuf_.reset();
}

// Returns the number of bytes added, or 0 when the file could not be extended. Each failure that
// is known to be lasting switches off a flag or a mode before the next attempt, so the loop runs
// out of choices and ends.
int64_t WALFilesystem::OpenFile::ExtendFile(int fd, int64_t offset, int64_t length) {
  for (;;) {
    bool use_ftruncate;
    if (FLAGS_wal_filesystem_use_fallocate) {
      // The threshold is compared with the size after the extension. With the defaults, the first
      // eight steps of 131072 end at 1048576 and use ftruncate; the ninth would end at 1179648 and
      // uses fallocate.
      use_ftruncate = offset + length <= FLAGS_wal_filesystem_extend_file_size_threshold_for_ftruncate &&
                      FLAGS_wal_filesystem_use_ftruncate;
    } else {
      if (!FLAGS_wal_filesystem_use_ftruncate) return 0;
      use_ftruncate = true;
    }
    if (!use_ftruncate) {
      const int mode = FLAGS_wal_filesystem_fallocate_mode;
      if (ops()->Fallocate(fd, mode, offset, length) == 0) return length;
      const int err = errno;
      if (err == ENOSYS) {
        LOG(INFO) << "Kernel does not support fallocate(). Falling back to "
                  << "using ftruncate() permanently.";
        FLAGS_wal_filesystem_use_fallocate = false;
        if (!FLAGS_wal_filesystem_use_ftruncate) return 0;
      } else if (err == EOPNOTSUPP && mode != 0) {
        // Mode 0, plain allocation, may work where the configured mode does not, so it gets its
        // own attempt before fallocate is given up.
        FLAGS_wal_filesystem_fallocate_mode = 0;
        continue;
      } else if (err == EOPNOTSUPP) {
        LOG(INFO) << "Filesystem does not support fallocate(). Falling back "
                  << "to ftruncate() permanently.: " << strerror(err);
        FLAGS_wal_filesystem_use_fallocate = false;
        if (!FLAGS_wal_filesystem_use_ftruncate) return 0;
      } else {
        LOG(ERROR) << "fallocate() failed.: " << strerror(err);
        return 0;
      }
    }
    // Reached by choice for small files, and also as the fallback within the same pass after
    // fallocate was switched off above.
    if (ops()->Ftruncate(fd, offset + length) == 0) return length;
    const int err = errno;
    if (err == EPERM) {
      LOG(INFO) << "File system doesn't support extending the file. "
                << "Permanently disabling ftruncate.: " << strerror(err);
      // The next pass either tries fallocate, now for files of any size, or returns 0 if that is
      // switched off too.
      FLAGS_wal_filesystem_use_ftruncate = false;
      continue;
    }
    LOG(ERROR) << "ftruncate() failed: " << strerror(err);
    return 0;
  }
}

// A failed sync puts the store into its error state, since the data may not be on disk although
// the write itself succeeded. Nothing here clears that state again.
void WALFilesystem::OpenFile::PersistFile() {
  if (FLAGS_wal_filesystem_injected_fdatasync_latency_msecs > 0) {
    WallTime::SleepMsecs(FLAGS_wal_filesystem_injected_fdatasync_latency_msecs);
  }
  if (ops()->Fdatasync(fd_, path_) != 0) {
    PLOG(ERROR) << "Unable to sync " << path_;
    SetError();
  }
}

// Collects short reads until the requested size or the end of the file, so the result may be
// shorter than asked, or empty. Null means a read error, which ReadFrame must tell apart from an
// end of file.
ZeroCopyBuffer::Ptr WALFilesystem::OpenFile::Read(int64_t num_bytes) {
  CHECK(num_bytes > 0);
  auto result = std::make_shared<ZeroCopyBuffer>();
  int64_t remaining = num_bytes;
  while (remaining > 0) {
    ZeroCopyBuffer tmp;
    if (!tmp.ReadFromDescriptor(fd_, remaining, -1)) {
      PLOG(ERROR) << "An error has happened: remaining_bytes=" << remaining;
      return nullptr;
    }
    CHECK(tmp.size() <= num_bytes);
    if (tmp.empty()) break;
    remaining -= tmp.size();
    result->Append(std::move(tmp));
  }
  read_offset_ += result->size();
  return result;
}

// Reads one frame from the current position and hands out its payload only for kRecord. The offset
// at which the frame began is kept, because the read position has moved on by the time ReadRecord
// needs to know where a bad frame lies.
WALFilesystem::FrameOutcome WALFilesystem::OpenFile::ReadFrame(ZeroCopyBuffer::Ptr* record) {
  const int64_t frame_offset = read_offset_;
  last_frame_offset_ = frame_offset;
  const std::string where =
      StringPrintf(" (episode %ld, offset %ld)", episode_, frame_offset);
  auto head = Read(8);
  if (!head) {
    PLOG(WARNING) << "Unable to read from " << path_;
    return FrameOutcome::kReadFailure;
  }
  // The file stops exactly at a frame boundary, without a marker; this is also how a newly
  // created, still empty file reads.
  if (head->empty()) return FrameOutcome::kEndOfData;
  // The end marker may be the file's last bytes (no extension ahead).
  if (head->size() >= 4 && GetLE32(*head, 0) == kInvalidMagicNumber) return FrameOutcome::kEndOfData;
  if (head->size() < 8) return FrameOutcome::kTruncated;
  const uint32_t magic = GetLE32(*head, 0);
  if (magic != kPreambleMagicNumber) {
    if (magic == kInvalidMagicNumber) return FrameOutcome::kEndOfData;
    LOG(WARNING) << "Invalid magic number found in " << path_ << where;
    return FrameOutcome::kDamaged;
  }
  // The signed conversion turns lengths of 2^31 and more negative, for example 0xFFFFFFFF into -1,
  // so the range check below rejects them before any read of that size is tried.
  const int32_t len = static_cast<int32_t>(GetLE32(*head, 4));
  if (len <= 0 || len >= FLAGS_wal_filesystem_max_record_size_bytes) {
    LOG(WARNING) << "Bad record size read from " << path_ << " record_sz: " << len << where;
    return FrameOutcome::kDamaged;
  }
  if (FLAGS_wal_filesystem_injected_read_latency_msecs > 0) {
    WallTime::SleepMsecs(FLAGS_wal_filesystem_injected_read_latency_msecs);
  }
  auto body = Read(int64_t{len} + 4);
  if (!body) {
    PLOG(WARNING) << "Unable to read from " << path_;
    return FrameOutcome::kReadFailure;
  }
  if (body->size() < int64_t{len} + 4) return FrameOutcome::kTruncated;
  const uint32_t stored = GetLE32(*body, len);
  // The stored checksum is cut off before the sum is computed, as it covers the payload alone, and
  // the caller then gets exactly the bytes that were logged.
  body->Erase(len, 4);
  const uint32_t computed = body->Adler32Checksum();
  if (computed != stored) {
    const std::string dump = body->MakeClone(0, std::min<int64_t>(len, kMaxDumpBytes))->ToString();
    LOG(WARNING) << "Adler32 checksum match failed in " << path_
                 << ": record=" << HexString(dump) << (len > kMaxDumpBytes ? "..." : "")
                 << ", size=" << len << ", chksum=" << computed
                 << ", expected_chksum=" << static_cast<int32_t>(stored) << where;
    return FrameOutcome::kDamaged;
  }
  *record = std::move(body);
  return FrameOutcome::kRecord;
}

// Tells a torn last flush from damage in the middle of the log by looking for a frame magic or an
// end marker behind the bad frame. It scans raw bytes because the length in a damaged frame may be
// wrong. A payload that happens to contain either pattern counts as a match, so doubt leads to an
// error and not to dropped records.
bool WALFilesystem::OpenFile::DataFollows(int64_t frame_offset) const {
  constexpr int64_t kChunk = 1 << 20;
  char magic[4];
  char marker[4];
  PutLE32(magic, kPreambleMagicNumber);
  PutLE32(marker, kInvalidMagicNumber);
  std::string buf(kChunk + 3, '\0');
  // Skips the bad frame's own first 4 bytes, which may be an intact magic number and would match
  // at once.
  int64_t offset = frame_offset + 4;
  size_t carried = 0;  // the last 3 bytes of the previous chunk
  for (;;) {
    const ssize_t n = TEMP_FAILURE_RETRY(pread(fd_, &buf[carried], kChunk, offset));
    if (n < 0) {
      // Unreadable: the caller must not take this for a torn tail.
      PLOG(WARNING) << "Unable to read from " << path_;
      return true;
    }
    if (n == 0) return false;
    const size_t size = carried + n;
    const std::string_view view(buf.data(), size);
    if (view.find(std::string_view(magic, 4)) != std::string_view::npos ||
        view.find(std::string_view(marker, 4)) != std::string_view::npos) {
      return true;
    }
    offset += n;
    // Moving the last 3 bytes to the front lets the next search see a pattern split between two
    // reads, such as one byte at the end of a chunk and three at the start of the next. Fewer than
    // 4 bytes are carried, so a whole pattern is not searched twice.
    carried = std::min<size_t>(size, 3);
    memmove(&buf[0], &buf[size - carried], carried);
  }
}

// Reads frames until one is not intact and returns why it stopped; the end offset is where the
// last good frame ended. Either output may be null. Offsets count from 0, so the descriptor has to
// stand at the start of the file for them to be file offsets.
WALFilesystem::FrameOutcome WALFilesystem::ReadFrames(int fd, const std::string& path,
                                                      std::vector<ZeroCopyBuffer::Ptr>* records,
                                                      int64_t* end_offset) {
  // OpenFile closes its descriptor, so it gets a duplicate and the caller keeps its own. Both
  // share one file position, which means the caller's descriptor has moved afterwards.
  const int dup_fd = dup(fd);
  CHECK_GE(dup_fd, 0);
  OpenFile file(nullptr, path, dup_fd, true, -1);
  for (;;) {
    const int64_t offset = file.read_offset();
    ZeroCopyBuffer::Ptr record;
    const FrameOutcome outcome = file.ReadFrame(&record);
    if (outcome != FrameOutcome::kRecord) {
      if (end_offset) *end_offset = offset;
      return outcome;
    }
    if (records) records->push_back(std::move(record));
  }
}

// Ends the log at an offset without shrinking the file: an end marker is written there, and
// ReadFrame stops at it whatever older bytes follow.
bool WALFilesystem::TruncateFileAt(const std::string& path, int64_t offset) {
  const int fd = TEMP_FAILURE_RETRY(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd < 0) {
    PLOG(ERROR) << "Unable to open " << path;
    return false;
  }
  std::vector<ZeroCopyBuffer::Ptr> records;
  int64_t end = 0;
  // Walk the intact frames: the offset must be one of their boundaries.
  bool ok = false;
  int64_t kept = 0;
  {
    OpenFile file(nullptr, path, dup(fd), true, -1);
    while (file.read_offset() < offset) {
      ZeroCopyBuffer::Ptr record;
      if (file.ReadFrame(&record) != FrameOutcome::kRecord) break;
      ++kept;
    }
    end = file.read_offset();
    ok = end == offset;
  }
  if (!ok) {
    LOG(ERROR) << "Offset " << offset << " of " << path
               << " is not the end of an intact frame; nothing changed";
    close(fd);
    return false;
  }
  char marker[4];
  PutLE32(marker, kInvalidMagicNumber);
  // The explicit offset matters, as the walk above moved the position that the duplicated
  // descriptor shares with this one. Success is reported only after the marker has been synced.
  if (TEMP_FAILURE_RETRY(pwrite(fd, marker, 4, offset)) != 4 || fdatasync(fd) != 0) {
    PLOG(ERROR) << "Unable to write the end marker into " << path;
    close(fd);
    return false;
  }
  struct stat st;
  const int64_t size = fstat(fd, &st) == 0 ? st.st_size : -1;
  close(fd);
  LOG(WARNING) << "Truncated WAL file " << path << " at offset " << offset << ": kept "
               << kept << " records; everything after (up to " << size - offset
               << " bytes of the file) is dropped";
  return true;
}

// --- Store ------------------------------------------------------------------

WALFilesystem::WALFilesystem(const std::string& wal_dir) : WALFilesystem(wal_dir, Params()) {}

// The directory is locked before the inspection is queued, because the inspection deletes files
// that another running store might still need. The inspection runs on the worker like everything
// else that touches the episode counters, and recovery depends on its results.
WALFilesystem::WALFilesystem(const std::string& wal_dir, const Params& params)
    : wal_dir_(wal_dir),
      file_ops_(params.file_ops ? params.file_ops : WALFileOperations::Default()),
      first_delta_episode_(std::numeric_limits<int64_t>::max()),
      can_drop_old_delta_episodes_(params.can_drop_old_delta_episodes),
      durable_writes_(params.durable_writes),
      max_records_per_delta_file_(params.max_records_per_delta_file),
      latency_stats_window_secs_(params.latency_stats_window_secs),
      disk_worker_(params.disk_worker) {
  if (params.ensure_exclusivity) EnsureExclusivity();
  // With a window of 0 neither histogram exists, the timing code is skipped, and the two latency
  // getters must not be called.
  if (latency_stats_window_secs_ > 0) {
    const int64_t s = latency_stats_window_secs_;
    latency_histogram_ =
        std::make_shared<SlidingWindowHistogram>(s * 1000000, 60, LatencyBuckets());
    // The window is ten times that of the persist latencies: 60 seconds there mean 600 here.
    finalize_checkpoint_histogram_ =
        std::make_shared<SlidingWindowHistogram>(s * 10000000, 60, LatencyBuckets());
  }
  if (!disk_worker_) {
    thread::ThreadPool::Params tp;
    tp.name = "wal_filesystem";
    disk_worker_ = std::make_shared<thread::ThreadPool>(1, tp);
  }
  // A pool passed in by the caller must obey this too. With two threads, batches, inspections and
  // clean-ups could change the open files at the same time.
  CHECK_EQ(disk_worker_->MaxConcurrency().first, 1) << "disk worker should be single threaded.";
  std::function<void()> inspect = [this] { InspectWALDirectory(); };
  muter_.Wrap(&inspect);
  disk_worker_->Add(std::move(inspect));
}

// The order matters. Worker tasks are muted and waited for first, as they use this object. Closing
// the files then flushes them, which still needs the histograms, and only after that is the
// directory given up, so that another store cannot enter during the last writes. An unfinished
// checkpoint keeps its temporary name and is deleted by the next inspection.
WALFilesystem::~WALFilesystem() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  delta_.reset();
  checkpoint_.reset();
  if (exclusivity_releaser_) exclusivity_releaser_();
  latency_histogram_.reset();
  finalize_checkpoint_histogram_.reset();
  disk_worker_.reset();
}

// Takes the lock without waiting and ends the process if it is held. The lock belongs to this one
// opening of the directory, so a second store in the same process conflicts as well.
void WALFilesystem::EnsureExclusivity() {
  DIR* dir = opendir(wal_dir_.c_str());
  PCHECK(dir != nullptr) << "Unable to open " << wal_dir_;
  const int fd = dirfd(dir);
  PCHECK(fd >= 0);
  if (TEMP_FAILURE_RETRY(flock(fd, LOCK_EX | LOCK_NB)) != 0) {
    if (errno == EWOULDBLOCK) {
      LOG(FATAL) << "WAL directory already in use by another instance of "
                 << "WALFilesystem from this process or another process: " << wal_dir_;
    }
    PLOG(FATAL) << "flock of " << wal_dir_ << " failed";
  }
  // The directory stream stays open inside the releaser for the life of the store, since closing
  // its descriptor would drop the lock.
  exclusivity_releaser_ = [dir, fd] {
    PCHECK(TEMP_FAILURE_RETRY(flock(fd, LOCK_UN)) == 0);
    PCHECK(closedir(dir) == 0);
  };
}

// Syncing a file does not secure its name, so a created or renamed file could be gone after a
// power loss until the directory is synced. A negative descriptor makes this open and close the
// directory itself; one passed in stays open for its owner.
void WALFilesystem::MaybeMakeWALDirectoryDurable(int dir_fd) {
  if (!durable_writes_) return;
  int fd = dir_fd;
  if (fd < 0) {
    fd = TEMP_FAILURE_RETRY(open(wal_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    PCHECK(fd >= 0) << "Unable to open " << wal_dir_;
  }
  if (file_ops_->Fsync(fd, wal_dir_) != 0) {
    PLOG(ERROR) << "Unable to persist WAL directory " << wal_dir_;
    error_ = WriteAheadLog::kUnableToWrite;
  }
  if (dir_fd < 0) close(fd);
}

// Rebuilds the episode counters from the file names and removes what is no longer needed. It runs
// once at start and again after each finalized checkpoint when the clean-up is on; the counters
// only widen, so a repeat does not lose what the running store knows.
void WALFilesystem::InspectWALDirectory() {
  DIR* dir = opendir(wal_dir_.c_str());
  PCHECK(dir != nullptr) << "Unable to open " << wal_dir_;
  std::multimap<int64_t, std::string> files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Path(name);
    // Some filesystems do not fill in the entry type, so a regular file is then recognised through
    // lstat.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      PCHECK(lstat(path.c_str(), &st) == 0) << "Unable to stat " << path;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    int64_t episode;
    bool is_checkpoint, is_temporary;
    if (type != DT_REG || !ParseFileName(name, &episode, &is_checkpoint, &is_temporary)) {
      LOG(WARNING) << "Unexpected spurious entry " << path;
      continue;
    }
    // A checkpoint with its temporary name was never finalized, and the older files still hold its
    // content. During a finalization the store's own checkpoint has already been renamed, so it is
    // not hit here.
    if (is_temporary) {
      VLOG(1) << "Unlinking temporary checkpoint " << path;
      file_ops_->Unlink(path);
      continue;
    }
    // A multimap, because a checkpoint and the delta of the same episode share a key.
    files.emplace(episode, path);
    if (is_checkpoint) {
      last_closed_checkpoint_episode_ = std::max(last_closed_checkpoint_episode_, episode);
    } else {
      last_delta_episode_ = std::max(last_delta_episode_, episode);
      first_delta_episode_ = std::min(first_delta_episode_, episode);
    }
  }
  // A kill between a checkpoint's rename and the creation of its own delta
  // episode leaves the checkpoint without that delta. The next delta then
  // takes the checkpoint's episode, never one the clean-up would remove.
  last_delta_episode_ = std::max(last_delta_episode_, last_closed_checkpoint_episode_ - 1);
  VLOG(1) << "InspectWALDirectory: inspection complete. last_delta_episode_:"
          << last_delta_episode_ << ", last_closed_checkpoint_episode_:"
          << last_closed_checkpoint_episode_;
  if (FLAGS_wal_filesystem_gc_old_files) {
    // The rename that completed the checkpoint reaches the disk before the
    // files it replaces disappear.
    MaybeMakeWALDirectoryDurable(dirfd(dir));
    // Without a successful directory sync the old files may be the only lasting copy, so the
    // process ends here rather than delete them.
    CHECK_EQ(error_, WriteAheadLog::kNoError);
    for (const auto& [episode, path] : files) {
      // The files are sorted by episode. With checkpoint 5 as the newest, episodes 3 and 4 go,
      // while checkpoint 5 and deltas 5 and 6 stay, as recovery needs them.
      if (episode >= last_closed_checkpoint_episode_) break;
      VLOG(1) << "Garbage collecting " << path;
      file_ops_->Unlink(path);
    }
  }
  closedir(dir);
}

// Accepts one batch at a time and dies on a second one, so the caller has to wait for the
// completion callback before queueing again.
void WALFilesystem::Queue(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
                          std::function<void()> done) {
  CHECK(!outstanding_batch_.exchange(true));
  std::function<void()> work = [this, ops, done = std::move(done)] {
    QueueDiskWorker(ops, done);
  };
  muter_.Wrap(&work);
  disk_worker_->Add(std::move(work));
}

void WALFilesystem::QueueDiskWorker(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
                                    const std::function<void()>& done) {
  const int64_t start_usecs =
      FLAGS_wal_filesystem_latency_threshold_msecs > 0 ? WallTime::NowUsecs() : 0;
  batch_start_usecs_ = start_usecs;
  for (const auto& op : *ops) {
    // An operation after a failure is skipped, as writing on would leave a gap in the log.
    if (error_ != WriteAheadLog::kNoError) break;
    switch (op->opcode) {
      case Op::kInitiateRecovery:
        CHECK(!checkpoint_ && !delta_);
        RecoverFromNextFile();
        break;
      case Op::kReadRecord:
        ReadRecord(op.get());
        break;
      case Op::kStartCheckpoint:
        StartCheckpoint();
        break;
      case Op::kFinalizeCheckpoint:
        FinalizeCheckpoint();
        break;
      case Op::kWriteRecord:
        WriteRecord(op.get());
        break;
    }
  }
  // One flush and sync per file serves all records of the batch. It has to come before the error
  // is copied to the operations, since it is often here that a write fails.
  if (delta_) delta_->MaybeMakeDurable(start_usecs);
  if (checkpoint_) checkpoint_->MaybeMakeDurable(start_usecs);
  if (error_ != WriteAheadLog::kNoError) {
    // Operations that ran before the failure get the error as well: their records may still have
    // been in the buffer that was not written.
    for (const auto& op : *ops) op->error = error_;
  }
  if (start_usecs > 0) {
    const int64_t msecs = (WallTime::NowUsecs() - start_usecs) / 1000;
    if (msecs > FLAGS_wal_filesystem_latency_threshold_msecs) {
      LOG(WARNING) << "Processing batch of size " << ops->size() << " took " << msecs
                   << " msecs";
    }
  }
  // Cleared before the callback, so that the callback itself may queue the next batch.
  CHECK(outstanding_batch_.exchange(false));
  done();
}

// Picks the next file to replay. With checkpoint 5 and deltas 5 and 6 the calls open checkpoint 5,
// delta 5 and delta 6, and the call after that opens nothing. Without a checkpoint the replay
// starts at delta 0, or at the oldest delta present if old ones may be dropped.
void WALFilesystem::RecoverFromNextFile() {
  bool is_checkpoint = false;
  // The delta of the checkpoint's own episode may be missing (see
  // InspectWALDirectory); it reads as empty. The record chain still
  // catches records lost with it.
  bool may_be_missing = false;
  int64_t episode;
  if (delta_) {
    episode = delta_->episode() + 1;
  } else if (checkpoint_) {
    episode = checkpoint_->episode();
    may_be_missing = true;
  } else if (last_closed_checkpoint_episode_ >= 0) {
    episode = last_closed_checkpoint_episode_;
    is_checkpoint = true;
  } else {
    episode = can_drop_old_delta_episodes_ && first_delta_episode_ != std::numeric_limits<int64_t>::max()
                  ? first_delta_episode_
                  : 0;
  }
  // Closed before the early return below, since two null files are what tells ReadRecord that the
  // log has ended. They also make the first write after recovery start a new delta instead of
  // adding to an old one.
  delta_.reset();
  checkpoint_.reset();
  // A finalized checkpoint is replayed even when no delta follows it.
  if (!is_checkpoint && last_delta_episode_ < episode) return;
  OpenForRecovery(is_checkpoint, episode, may_be_missing);
}

void WALFilesystem::OpenForRecovery(bool is_checkpoint, int64_t episode, bool may_be_missing) {
  const std::string path = Path(FileName(is_checkpoint, false, episode));
  LOG(INFO) << "Opening file " << path << " for recovery.";
  const int fd = TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0 && errno == ENOENT && may_be_missing) {
    LOG(WARNING) << "No " << path << " after its checkpoint; reading it as empty";
    // Only this one delta may be absent. The next one is opened without that allowance, so a
    // further gap ends in kMissingData.
    if (last_delta_episode_ > episode) OpenForRecovery(false, episode + 1, false);
    return;
  }
  if (fd < 0) {
    PLOG(ERROR) << "Unable to open " << path << " for reading";
    error_ = WriteAheadLog::kMissingData;
    return;
  }
  auto file = std::make_shared<OpenFile>(this, path, fd, true, episode);
  (is_checkpoint ? checkpoint_ : delta_) = std::move(file);
}

// Returns the next record, moving over as many files as needed. At the end of the log the
// operation is left without a record and without an error.
void WALFilesystem::ReadRecord(Op* op) {
  for (;;) {
    OpenFile* file = checkpoint_ ? checkpoint_.get() : delta_.get();
    if (file == nullptr) {
      LOG(INFO) << "No more files to open, recovery completed.";
      return;
    }
    ZeroCopyBuffer::Ptr record;
    switch (file->ReadFrame(&record)) {
      case FrameOutcome::kRecord:
        op->is_checkpoint = checkpoint_ != nullptr;
        op->record = std::move(record);
        return;
      case FrameOutcome::kReadFailure:
        error_ = WriteAheadLog::kMissingData;
        return;
      case FrameOutcome::kTruncated:
      case FrameOutcome::kDamaged: {
        // A flush writes its frames and then the end marker in one write, so
        // a flush cut short leaves nothing after its torn frame but zeros.
        // A bad frame with a frame or marker after it was written whole: its
        // records were acknowledged, and recovery must not go on without
        // them. WALFilesystem::TruncateFileAt ends the file there offline.
        const std::string where = StringPrintf("(episode %ld, offset %ld)", file->episode(),
                                               file->last_frame_offset());
        if (file->DataFollows(file->last_frame_offset())) {
          LOG(ERROR) << "Damaged frame in " << file->path() << " " << where
                     << " is followed by more data; recovery stops. wal_truncate --wal_file="
                     << file->path() << " --offset=" << file->last_frame_offset()
                     << " ends the file there, dropping the records after it";
          error_ = WriteAheadLog::kCorrupt;
          return;
        }
        // A torn frame is not limited to the newest delta. After each recovery writing goes on in
        // a new file, so an older delta can keep its torn end, and the replay continues with the
        // next episode.
        LOG(WARNING) << "Replay of " << file->path() << " ends at a torn final frame " << where;
        RecoverFromNextFile();
        if (error_ != WriteAheadLog::kNoError) return;
        break;
      }
      case FrameOutcome::kEndOfData:
        RecoverFromNextFile();
        if (error_ != WriteAheadLog::kNoError) return;
        break;
    }
  }
}

// A new delta takes the next episode, while a checkpoint takes the episode of the newest delta.
// StartCheckpoint creates the delta first, so after episode 4 both get 5: the checkpoint covers
// what came before, and delta 5 holds what follows.
void WALFilesystem::CreateNewFile(bool is_checkpoint) {
  const int64_t episode = is_checkpoint ? last_delta_episode_ : last_delta_episode_ + 1;
  const std::string path = Path(FileName(is_checkpoint, is_checkpoint, episode));
  const int fd = file_ops_->Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    PLOG(ERROR) << "Unable to open " << path << " for writing";
    error_ = WriteAheadLog::kUnableToWrite;
    return;
  }
  auto file = std::make_shared<OpenFile>(this, path, fd, false, episode);
  if (is_checkpoint) {
    checkpoint_ = std::move(file);
  } else {
    delta_ = std::move(file);
    last_delta_episode_ = episode;
    // A delta must be findable before its records count as durable. A checkpoint skips this,
    // because its name becomes final only with the rename, which is followed by a directory sync.
    MaybeMakeWALDirectoryDurable(-1);
  }
  VLOG(1) << "Created file " << path << " for writing.";
}

// Closing the old delta flushes it before the new one is created. If that or the creation fails,
// no checkpoint file is made and the batch reports the error.
void WALFilesystem::StartCheckpoint() {
  CHECK(!can_drop_old_delta_episodes_);
  checkpoint_.reset();
  delta_.reset();
  CreateNewFile(false);
  if (error_ == WriteAheadLog::kNoError) CreateNewFile(true);
}

void WALFilesystem::FinalizeCheckpoint() {
  const int64_t start = finalize_checkpoint_histogram_ ? WallTime::NowUsecs() : 0;
  // Records the duration on each way out of the function, failures included, as its destructor
  // runs at every return.
  struct Recorder {
    WALFilesystem* wal;
    int64_t start;
    ~Recorder() {
      if (!wal->finalize_checkpoint_histogram_) return;
      const int64_t now = WallTime::NowUsecs();
      thread::ScopedSpinLocker ssl(&wal->stats_lock_);
      wal->finalize_checkpoint_histogram_->Add(now - start, now);
    }
  } recorder{this, start};
  CHECK(checkpoint_);
  // Delta records queued before the finalize in this batch are still
  // buffered. Once the rename lands, recovery starts from this checkpoint,
  // which may already hold part of their effect, so they must be on disk
  // first.
  if (delta_) {
    delta_->AskToSync();
    delta_->MaybeMakeDurable(0);
    if (error_ != WriteAheadLog::kNoError) return;
  }
  const std::string tmp_path = checkpoint_->path();
  const int64_t episode = checkpoint_->episode();
  // Closing writes and syncs the remaining checkpoint frames. This has to happen before the
  // rename, or a crash could leave an incomplete checkpoint under its final name.
  checkpoint_.reset();
  if (error_ != WriteAheadLog::kNoError) return;
  const std::string final_path = Path(FileName(true, false, episode));
  if (file_ops_->Rename(tmp_path, final_path) != 0) {
    PLOG(ERROR) << "Rename failed from " << tmp_path << " to " << final_path;
    error_ = WriteAheadLog::kUnableToWrite;
    return;
  }
  last_closed_checkpoint_episode_ = episode;
  if (FLAGS_wal_filesystem_gc_old_files) {
    // Syncs the directory, then deletes the files of earlier episodes. The delta in use has at
    // least the checkpoint's episode, so it is kept.
    InspectWALDirectory();
  } else {
    // Without the clean-up's directory sync the rename must still be durable
    // before the finalization reports success.
    MaybeMakeWALDirectoryDurable(-1);
  }
}

// Frames the record and buffers it in the open checkpoint or delta. Checkpoint records need a
// StartCheckpoint before them, and a file still open for recovery is a fatal error for both kinds.
void WALFilesystem::WriteRecord(Op* op) {
  OpenFile* file;
  if (op->is_checkpoint) {
    CHECK(checkpoint_);
    CHECK(!checkpoint_->reading());
    file = checkpoint_.get();
  } else {
    if (delta_) {
      CHECK(!delta_->reading());
      // The full delta is flushed and synced before its successor exists, so records reach the
      // disk in order. With a limit of 1000, record 1001 opens the next file.
      if (delta_->num_records() >= max_records_per_delta_file_) delta_.reset();
    }
    if (!delta_) {
      CreateNewFile(false);
      if (error_ != WriteAheadLog::kNoError) return;
    }
    file = delta_.get();
  }
  auto frame = MakeFrame(op->record, wal_dir_);
  if (op->make_durable) file->AskToSync();
  file->WriteRecord(std::move(frame));
}

// Called from another thread, this only queues the work and returns before anything is deleted; on
// the worker itself it runs at once.
void WALFilesystem::DropOldDeltaEpisodes(int64_t max_total_bytes,
                                         int32_t num_episodes_to_keep) {
  CHECK(can_drop_old_delta_episodes_);
  if (!disk_worker_->IsWorkerThread(thread::ThreadId::Self())) {
    std::function<void()> work = [this, max_total_bytes, num_episodes_to_keep] {
      DropOldDeltaEpisodesOnWorker(max_total_bytes, num_episodes_to_keep);
    };
    muter_.Wrap(&work);
    disk_worker_->Add(std::move(work));
    return;
  }
  DropOldDeltaEpisodesOnWorker(max_total_bytes, num_episodes_to_keep);
}

void WALFilesystem::DropOldDeltaEpisodesOnWorker(int64_t max_total_bytes,
                                                 int32_t num_episodes_to_keep) {
  // At least one episode is kept, even for 0 or a negative argument, so the newest delta, which
  // may be open for writing, is not deleted.
  const size_t keep = std::max(num_episodes_to_keep, 1);
  DIR* dir = opendir(wal_dir_.c_str());
  PCHECK(dir != nullptr) << "Unable to open " << wal_dir_;
  struct Entry {
    int64_t size;
    std::string path;
  };
  std::map<int64_t, Entry> episodes;
  int64_t total = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Path(name);
    int64_t episode;
    bool is_checkpoint, is_temporary;
    if (!ParseFileName(name, &episode, &is_checkpoint, &is_temporary)) {
      LOG(WARNING) << "Unexpected spurious entry " << path;
      continue;
    }
    // Stores that may drop old deltas do not take checkpoints, so finding one means the directory
    // belongs to a log of the other kind, whose deltas must not be dropped by size.
    CHECK(!is_checkpoint) << path;
    struct stat st;
    PCHECK(lstat(path.c_str(), &st) == 0) << "Unable to stat " << path;
    if (entry->d_type != DT_REG) {
      LOG(WARNING) << "Unexpected spurious entry " << path;
      continue;
    }
    // This is the file size, which includes space extended ahead of the data, so a delta with few
    // records can count as a full extension step.
    total += st.st_size;
    CHECK(episodes.emplace(episode, Entry{st.st_size, path}).second) << path;
  }
  // Deletes the oldest first and stops only below the limit. Three files of 100 bytes with a limit
  // of 200 and one to keep: 300 and then 200 each remove a file, and 100 ends the loop.
  while (total >= max_total_bytes && episodes.size() > keep) {
    const auto it = episodes.begin();
    LOG(INFO) << "Garbage collecting " << it->second.path << ", size=" << it->second.size;
    file_ops_->Unlink(it->second.path);
    total -= it->second.size;
    episodes.erase(it);
  }
  closedir(dir);
}

// The lock is needed because other threads may read the histogram while the worker adds to it. The
// caller has checked that the histogram exists.
void WALFilesystem::AddPersistLatency(int64_t usecs) {
  const int64_t now = WallTime::NowUsecs();
  thread::ScopedSpinLocker ssl(&stats_lock_);
  latency_histogram_->Add(usecs, now);
}

namespace {

// Returns the values in the order of the requested quantiles. The caller must hold the lock that
// guards the histogram.
std::pair<int64_t, std::vector<int64_t>> Quantiles(const SlidingWindowHistogram& h,
                                                   const std::vector<double>& quantiles,
                                                   int64_t now_usecs) {
  std::vector<int64_t> values;
  for (double q : quantiles) values.push_back(h.GetQuantile(q, now_usecs));
  return {h.GetBucketInfo(-1, now_usecs).first, std::move(values)};
}

}  // namespace

std::pair<int64_t, std::vector<int64_t>> WALFilesystem::GetPersistLatencies(
    const std::vector<double>& quantiles, int64_t now_usecs) {
  CHECK(latency_histogram_);
  thread::ScopedSpinLocker ssl(&stats_lock_, false);
  return Quantiles(*latency_histogram_, quantiles, now_usecs);
}

std::pair<int64_t, std::vector<int64_t>> WALFilesystem::GetFinalizeCheckpointLatencies(
    const std::vector<double>& quantiles, int64_t now_usecs) {
  CHECK(finalize_checkpoint_histogram_);
  thread::ScopedSpinLocker ssl(&stats_lock_, false);
  return Quantiles(*finalize_checkpoint_histogram_, quantiles, now_usecs);
}

}  // namespace velantra::storage
