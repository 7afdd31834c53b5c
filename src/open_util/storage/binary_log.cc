/*
 * Logs typed records to rotating binary files and reads, filters and prints them again. Write
 * queues a record under a lock, and a single disk pass drains the queue into batches: a length, a
 * batch protobuf describing the records, their joined payloads and a trailing magic. Message types
 * are stored as small ids whose names appear once per file, so a file must be read from its start
 * by one Reader. Printer orders and prunes the given paths, opens a Reader for each file left, and
 * hands records to handlers chosen by type name. Handlers and element printers should be
 * registered before processing starts, as lookups are cached.
 */
#include "open_util/storage/binary_log.h"

#include <fcntl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "open_util/base/string_util.h"
#include "open_util/storage/binary_log.pb.h"
#include "open_util/storage/proto_descriptor_pool_loader.h"

extern char** environ;

// Values below 1 are treated as 1 by the disk pass.
DEFINE_int32(binary_log_max_batch_size, 100,
             "Maximum number of binary log messages we'll try to write in a "
             "single batch.");
// 100 MiB by default. Writer and reader both apply it, so a reader run with a smaller value than
// the writer had will stop at a batch it considers too large.
DEFINE_int32(binary_log_max_record_or_payload_size, 104857600,
             "Maximum serialized batch record size or payload size we'll "
             "support in a binary log.");

namespace velantra::storage {

BinaryLog::Writer* BinaryLog::global_writer_ = nullptr;

namespace {

// Written behind the payload of a batch, so a match tells the reader that both sizes before it
// were right. The casts are needed because values above 0x7F do not fit a signed char without
// narrowing.
constexpr char kMagic[4] = {0x0B, static_cast<char>(0xAD),
                            static_cast<char>(0xCA), static_cast<char>(0xFE)};
// Used both to build file names and to parse them. It must not produce a dot, because dots
// separate the parts of a name.
constexpr char kTimeFormat[] = "%Y%m%d-%H%M%S-GMT%z";

// Turns "a.b.c" into "a". Without a dot, find gives npos and substr returns the whole name.
std::string CutAtFirstDot(const std::string& name) {
  return name.substr(0, name.find('.'));
}

// The writer whose disk pass runs on this thread: a written_cb that logs
// again must not wait for the pass that is running it.
thread_local const BinaryLog::Writer* tls_writer_in_pass = nullptr;

}  // namespace

// --- Record -----------------------------------------------------------------

void BinaryLog::Record::AppendElement(const google::protobuf::Message& msg) {
  // The payload may already hold earlier elements, so the size of this one is the growth of the
  // buffer. The serializer's scope ends before the size is read again. Partial serialization
  // accepts a message whose required fields are not set.
  const int64_t before = payload->size();
  {
    auto serializer = payload->MakeProtoSerializer();
    CHECK(msg.SerializePartialToZeroCopyStream(serializer.get()));
  }
  elements.push_back({msg.GetDescriptor(),
                      static_cast<int32_t>(payload->size() - before)});
}

void BinaryLog::Record::AppendElement(std::string data) {
  // The size must be taken before the move on the next line, which may leave the string empty.
  const int32_t size = static_cast<int32_t>(data.size());
  payload->Append(std::move(data));
  elements.push_back({nullptr, size});
}

// Takes a message that is already serialized, with its type given separately. The bytes are not
// checked against the descriptor; a null descriptor marks them as untyped data.
void BinaryLog::Record::AppendElement(
    const google::protobuf::Descriptor* descriptor,
    const ZeroCopyBuffer::PtrConst& data) {
  payload->Append(*data);
  elements.push_back({descriptor, static_cast<int32_t>(data->size())});
}

void BinaryLog::Record::AppendElement(const ZeroCopyBuffer::PtrConst& data) {
  AppendElement(nullptr, data);
}

// --- File names -------------------------------------------------------------

bool BinaryLog::ParseComponents(const std::string& path,
                                PathComponents* components) {
  // Splits base.host.user.log.BINARY.time.pid with an optional .gz at the end, as the writer
  // builds it. The output is assigned on success alone, so a refused path leaves the caller's
  // struct as it was.
  const size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  PathComponents out;
  out.directory = slash == std::string::npos ? "." : path.substr(0, slash);

  std::string parts[3];
  size_t pos = 0;
  for (auto& part : parts) {
    const size_t dot = name.find('.', pos);
    // Refuses a name with too few dots and one with an empty part, such as "base..user".
    if (dot == std::string::npos || dot == pos) return false;
    part = name.substr(pos, dot - pos);
    pos = dot + 1;
  }
  out.base_name = parts[0];
  out.host_name = parts[1];
  out.user_name = parts[2];
  std::string rest = name.substr(pos);
  static const std::string kLogBinary = "log.BINARY.";
  if (rest.compare(0, kLogBinary.size(), kLogBinary) != 0) return false;
  rest = rest.substr(kLogBinary.size());

  size_t dot = rest.find('.');
  if (dot == std::string::npos) return false;
  const std::string time_text = rest.substr(0, dot);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  const char* end = strptime(time_text.c_str(), kTimeFormat, &tm);
  // strptime returns where it stopped; anything but the end of the text means extra characters
  // behind the time.
  if (end == nullptr || *end != '\0') return false;
  // Saved first because timegm normalizes the struct and may overwrite the offset. timegm reads
  // the fields as UTC, so the offset is subtracted: noon with GMT+0200 has an offset of 7200
  // seconds and becomes 10:00 UTC.
  const int64_t gmtoff = tm.tm_gmtoff;
  tm.tm_isdst = 0;
  out.creation_time_secs = static_cast<int64_t>(timegm(&tm)) - gmtoff;
  out.gmt_offset_secs = static_cast<int32_t>(gmtoff);

  rest = rest.substr(dot + 1);
  dot = rest.find('.');
  const std::string pid_text = rest.substr(0, dot);
  int pid = 0;
  char tail = 0;
  // The extra %c catches trailing text: "12x" converts two items and is refused. Printing the
  // number back and comparing refuses spellings such as "007" or "+7", which the writer does not
  // produce.
  if (sscanf(pid_text.c_str(), "%d%c", &pid, &tail) != 1) return false;
  // Process ids are never negative.
  if (pid < 0 || StringPrintf("%d", pid) != pid_text) return false;
  out.pid = pid;
  // After the process id the one suffix accepted is "gz". Without a further dot the position is
  // npos, and the whole rest was taken as the id above.
  if (dot != std::string::npos) {
    if (rest.substr(dot + 1) != "gz") return false;
    out.gzipped = true;
  }
  *components = std::move(out);
  return true;
}

// --- Writer -----------------------------------------------------------------

BinaryLog::Writer::Writer(const Params& params)
    : closure_runner_(params.closure_runner),
      // A limit below 1 would make every Write wait for ever.
      max_unwritten_records_(std::max(params.max_unwritten_records, 1)),
      max_log_file_size_bytes_(params.max_log_file_size_bytes) {
  // Host and user are parts of the file name, and ParseComponents refuses empty parts.
  CHECK(!params.host_name.empty());
  CHECK(!params.user_name.empty());
  const std::string& prefix = params.log_file_path_prefix;
  // Splits the prefix at its last slash. For "/x" the directory becomes empty, and joining it with
  // "/" and the file name later still gives a path in the root.
  const size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    directory_.assign(".");
    base_name_.assign(prefix);
  } else {
    directory_.assign(prefix, 0, slash);
    base_name_.assign(prefix, slash + 1, std::string::npos);
  }
  // Cut at the first dot so that a full host name does not add parts to a file name that is split
  // at dots.
  host_name_ = CutAtFirstDot(params.host_name);
  user_name_ = CutAtFirstDot(params.user_name);
  pid_ = getpid();
}

BinaryLog::Writer::~Writer() {
  // A scheduled pass holds a raw pointer to this object. Muting and then waiting ensures that none
  // is running or can start when the descriptor is closed and the members go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (fd_ >= 0) {
    CHECK(close(fd_) == 0);
    fd_ = -1;
  }
}

int32_t BinaryLog::Writer::UnwrittenRecords() const {
  // Counts records from Write until their batch is finished, so it includes those a pass has taken
  // off the queue but not yet written.
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return unwritten_records_;
}

int64_t BinaryLog::Writer::DroppedRecords() const {
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return dropped_records_;
}

std::string BinaryLog::Writer::current_log_file_path() const {
  // Returns the copy guarded by the lock. The path the disk pass works with is changed without the
  // lock and must not be read from other threads.
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return current_path_copy_;
}

// Adds the record and starts a pass unless one is already scheduled. That flag keeps passes from
// overlapping, which is why the file, its ids and its byte count need no lock. Without a closure
// runner the pass runs right here, and the caller does the disk work itself.
void BinaryLog::Writer::Write(const Record::PtrConst& record) {
  CHECK(record);
  lock_.ExclusiveAcquire();
  // A callback of the running pass must not wait for that same pass.
  if (tls_writer_in_pass != this) {
    // Checked again after each wake-up, because several waiting writers may wake for fewer free
    // places. The flag tells the pass that a signal is needed.
    while (unwritten_records_ >= max_unwritten_records_) {
      writer_waiting_ = true;
      cv_.Wait(&lock_);
    }
  }
  queue_.push_back(record);
  ++unwritten_records_;
  // The scheduled pass looks at the queue under this lock before it ends, so it will find the
  // record just added.
  if (pass_scheduled_) {
    lock_.Release();
    return;
  }
  pass_scheduled_ = true;
  lock_.Release();

  // The muter wraps the closure so that the destructor can hold it off and wait for it.
  std::function<void()> pass = [this] { DiskPass(); };
  muter_.Wrap(&pass);
  if (closure_runner_) {
    closure_runner_->Add(std::move(pass));
  } else {
    pass();
  }
}

void BinaryLog::Writer::DiskPass() {
  // Saved and restored, not just cleared, because passes can nest: a callback of one writer may
  // log to a second writer without a closure runner, whose pass then runs on this same thread.
  const Writer* const outer = tls_writer_in_pass;
  tls_writer_in_pass = this;
  // With a limit of 0 a batch could take no record, and the loop would run for ever on the same
  // list.
  const int32_t max_batch = std::max(FLAGS_binary_log_max_batch_size, 1);
  const int64_t max_size = FLAGS_binary_log_max_record_or_payload_size;
  std::list<Record::PtrConst> records;
  for (;;) {
    lock_.ExclusiveAcquire();
    // Records left over from the last batch are older than the queue, so new ones are appended
    // behind them to keep the order of the Write calls.
    if (records.empty()) {
      records.swap(queue_);
    } else {
      records.splice(records.end(), queue_);
    }
    if (records.empty()) {
      // Cleared under the same lock that found the queue empty. With a gap in between, a Write
      // could still see the flag set, leave its record to this pass, and the record would stay
      // until another Write.
      pass_scheduled_ = false;
      lock_.Release();
      break;
    }
    lock_.Release();

    // A failure to get a file does not end the pass. The batch is still taken and counted as
    // dropped, so that waiting writers are released and do not block on a broken disk.
    const bool have_file = MaybeOpenOrRotateFile();

    BinaryLogRecordBatchProto batch;
    ZeroCopyBuffer payload;
    bool sync = false;
    int32_t taken = 0;
    int64_t dropped = 0;
    std::vector<std::function<void()>> callbacks;
    // Ids handed out for this batch, undone when the batch is not written.
    std::vector<const google::protobuf::Descriptor*> new_ids;
    while (!records.empty() && batch.record_vec_size() < max_batch) {
      const Record& record = *records.front();
      // A batch past the size limit would be rejected by every reader: cut
      // the batch before such a record, or drop a record too big by itself.
      const int64_t record_bytes = record.payload->size();
      // Two sums must stay within the limit: the payload bytes and the batch protobuf. The
      // protobuf's growth is estimated at 16 bytes for each element plus 32, so a record with one
      // element reserves 48 bytes. The first record of a batch is tested by its payload alone.
      if (record_bytes > max_size ||
          (batch.record_vec_size() > 0 &&
           (payload.size() + record_bytes > max_size ||
            static_cast<int64_t>(batch.ByteSizeLong()) +
                    16 * static_cast<int64_t>(record.elements.size() + 2) >
                max_size))) {
        // A batch that already has records is closed first and the record is looked at again on
        // the next round. An oversized record is thus dropped only when the batch is empty. It
        // counts as taken, to free its place, but its callback is not run.
        if (batch.record_vec_size() > 0) break;
        LOG(ERROR) << "Dropping binary log record of " << record_bytes
                   << " bytes: over the limit of " << max_size << " bytes";
        ++dropped;
        ++taken;
        records.pop_front();
        continue;
      }
      // One record that asks for a sync makes the whole batch synced, as the batch is written in
      // one piece.
      if (record.sync_after_write) sync = true;
      // Copied out, because the record may be freed once it leaves the list, before the callbacks
      // run.
      if (record.written_cb) callbacks.push_back(record.written_cb);
      BinaryLogRecordProto* rec = batch.add_record_vec();
      rec->set_time_usecs(record.time_usecs);
      for (const Record::Element& element : record.elements) {
        BinaryLogRecordProto::Element* el = rec->add_element_vec();
        el->set_size(element.size);
        if (element.descriptor == nullptr) continue;
        auto it = id_map_.find(element.descriptor);
        // The name goes into the batch where its type first appears; later batches in the same
        // file carry the bare number.
        if (it == id_map_.end()) {
          it = id_map_.emplace(element.descriptor, next_protobuf_id_++).first;
          new_ids.push_back(element.descriptor);
          (*batch.mutable_protobuf_name_map())[element.descriptor->full_name()] =
              it->second;
        }
        el->set_protobuf_id(it->second);
      }
      payload.Append(*record.payload);
      ++taken;
      records.pop_front();
    }

    bool written = false;
    // The batch can be empty when nothing but an oversized record was taken; then there is nothing
    // to write, and the drop is counted further down.
    if (have_file && batch.record_vec_size() > 0) {
      auto frame = std::make_shared<ZeroCopyBuffer>();
      {
        auto serializer = frame->MakeProtoSerializer();
        CHECK(batch.SerializeToZeroCopyStream(serializer.get()));
      }
      // The length covers the batch protobuf alone, so it is taken before the payload is added. It
      // is stored with the high byte first: 300 becomes 00 00 01 2C. The payload has no length of
      // its own; the reader adds up the element sizes.
      const uint32_t n = static_cast<uint32_t>(frame->size());
      const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
      frame->Insert(0, len, 4);
      frame->Append(std::move(payload));
      frame->Append(kMagic, 4);
      const auto pr = frame->WriteToDescriptor(fd_, -1);
      // A short write is a failure too. The file is then closed, so the partial batch stays at its
      // end and nothing is written behind it.
      if (!pr.first || pr.second != frame->size()) {
        FileFailed(StringPrintf("Unable to write to %s", log_file_path_.c_str()));
      } else {
        bytes_written_ += pr.second;
        written = true;
        if (sync) {
          int ret;
          do {
            ret = fdatasync(fd_);
          } while (ret != 0 && errno == EINTR);
          if (ret != 0) {
            // The bytes may have reached the file, but the promise to the caller was durability,
            // so the batch counts as dropped and its callbacks do not run.
            written = false;
            FileFailed(StringPrintf("Unable to fdatasync %s", log_file_path_.c_str()));
          }
        }
      }
    }
    if (!written) {
      // The failed file is closed; its ids go with it.
      for (const auto* d : new_ids) id_map_.erase(d);
      dropped += batch.record_vec_size();
      callbacks.clear();
    } else if (in_failure_) {
      LOG(INFO) << "Binary log writing resumed in " << log_file_path_ << " after "
                << dropped_since_failure_ << " dropped records";
      in_failure_ = false;
      dropped_since_failure_ = 0;
    }
    if (in_failure_) dropped_since_failure_ += dropped;

    // Runs without the lock, so a callback may call Write or the counters. The batch is already
    // written, and synced if that was asked for.
    for (auto& cb : callbacks) cb();
    callbacks.clear();

    lock_.ExclusiveAcquire();
    // Places are freed after the disk work, so the limit on unwritten records covers those being
    // written as well. The signal is sent after the lock is released.
    unwritten_records_ -= taken;
    CHECK_GE(unwritten_records_, 0);
    dropped_records_ += dropped;
    const bool wake = writer_waiting_;
    writer_waiting_ = false;
    lock_.Release();
    if (wake) cv_.Signal(true);
  }
  tls_writer_in_pass = outer;
}

void BinaryLog::Writer::FileFailed(const std::string& what) {
  // Read at once, since logging or closing could change errno. Only the first failure of a streak
  // is logged; otherwise a full disk would produce a line for each batch.
  const int err = errno;
  if (!in_failure_) {
    LOG(ERROR) << what << ": " << strerror(err)
               << "; dropping binary log records until a new file works";
    in_failure_ = true;
  }
  CloseFile();
}

void BinaryLog::Writer::CloseFile() {
  if (fd_ < 0) return;
  if (TEMP_FAILURE_RETRY(close(fd_)) != 0) {
    PLOG(ERROR) << "Closing " << log_file_path_ << " failed";
  }
  // The ids belong to the file. Clearing them makes the next file name its types again, so it can
  // be read on its own.
  fd_ = -1;
  bytes_written_ = 0;
  next_protobuf_id_ = 1;
  id_map_.clear();
}

bool BinaryLog::Writer::MaybeOpenOrRotateFile() {
  // Checked between batches, so a file can grow past the limit by its last batch. After a failure
  // the descriptor is closed, and each following batch tries a new file.
  if (fd_ >= 0 && bytes_written_ < max_log_file_size_bytes_) return true;
  CloseFile();
  for (;;) {
    const time_t now = static_cast<time_t>(WallTime::NowSecs());
    struct tm tm;
    CHECK(localtime_r(&now, &tm) != nullptr);
    char time_text[80];
    // strftime returns 0 when the text does not fit, and the buffer would then be undefined.
    CHECK_GT(strftime(time_text, sizeof(time_text), kTimeFormat, &tm), 0u);
    std::string file_name = base_name_ + "." + host_name_ + "." + user_name_ +
                            ".log.BINARY." + time_text;
    StringPrintf(&file_name, ".%d", pid_);
    const std::string path = directory_ + "/" + file_name;
    // The records carry RPC headers and bodies: readable by the owner only.
    const int fd = TEMP_FAILURE_RETRY(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) {
      // O_EXCL makes sure that an existing log is not overwritten. A rotation within the same
      // second gives the same name, so the loop retries with a new time until the second has
      // passed.
      if (errno == EEXIST) {
        // Names have one-second resolution: wait for the next second.
        usleep(100);
        continue;
      }
      FileFailed(StringPrintf("Unable to create log file %s", path.c_str()));
      return false;
    }
    fd_ = fd;
    log_file_path_ = path;
    {
      // The lock is held for the copy alone. The pass itself goes on using log_file_path_ without
      // it.
      thread::ScopedSpinLocker ssl(&lock_);
      current_path_copy_ = path;
    }
    UpdateSymlink(file_name);
    return true;
  }
}

void BinaryLog::Writer::UpdateSymlink(const std::string& file_name) {
  // Made under a private name and renamed into place, so that the link
  // always exists and writers of one base name do not race on it.
  static std::atomic<int64_t> counter{0};
  // The link holds the bare file name and not a full path, so it keeps working when the directory
  // is moved. Trouble with the link is logged as a warning and does not affect the log file.
  const std::string link_path = directory_ + "/" + base_name_ + ".log.BINARY";
  const std::string tmp_path =
      StringPrintf("%s.tmp.%d.%ld", link_path.c_str(), pid_, counter.fetch_add(1));
  // A process with the same id may have left this name behind, and symlink fails if it exists.
  // Process id and counter keep running writers apart.
  unlink(tmp_path.c_str());
  if (symlink(file_name.c_str(), tmp_path.c_str()) != 0) {
    PLOG(WARNING) << "Unable to create symbolic link " << tmp_path;
    return;
  }
  if (rename(tmp_path.c_str(), link_path.c_str()) != 0) {
    PLOG(WARNING) << "Unable to rename symbolic link " << tmp_path << " to "
                  << link_path;
    unlink(tmp_path.c_str());
  }
}

// --- Reader -----------------------------------------------------------------

BinaryLog::Reader::Reader(const Params& params)
    : log_file_path_(params.log_file_path),
      descriptor_pool_(params.descriptor_pool),
      protobuf_name_regex_(params.protobuf_name_regex),
      start_time_usecs_(params.start_time_usecs),
      end_time_usecs_(params.end_time_usecs) {
  // The pool is borrowed. It must outlive the reader and the records it returned, since their
  // elements point to descriptors in it.
  CHECK(descriptor_pool_);
  if (!protobuf_name_regex_.empty()) {
    // A pattern that does not compile ends the process. The pattern is compiled only when it is
    // not empty, and the destructor frees it under the same condition.
    CHECK(!regcomp(&compiled_regex_, protobuf_name_regex_.c_str(), REG_EXTENDED));
  }
  const std::string& path = log_file_path_;
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
    // The decompressor gets the path as one argument, no shell in between.
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made on its standard output
    // does not inherit that flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      PLOG(ERROR) << "Unable to open log file " << path;
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The "--" ends the options, so a path that starts with a dash is still taken as a file.
    const char* argv[] = {"gunzip", "-c", "--", path.c_str(), nullptr};
    const int err = posix_spawnp(&child_pid_, "gunzip", &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the write end; as long as it is open here, reading would not reach
    // an end of file after gunzip exits.
    close(fds[1]);
    if (err != 0) {
      // posix_spawnp returns the error number and need not set errno, hence strerror and not PLOG.
      // The stream stays null, and Read will then return null.
      LOG(ERROR) << "Unable to open log file " << path << ": " << strerror(err);
      child_pid_ = -1;
      close(fds[0]);
      return;
    }
    fp_ = fdopen(fds[0], "r");
    CHECK(fp_);
  } else {
    fp_ = fopen(path.c_str(), "re");
    if (fp_ == nullptr) {
      PLOG(ERROR) << "Unable to open log file " << path;
      return;
    }
  }
  setvbuf(fp_, nullptr, _IONBF, 0);
}

BinaryLog::Reader::~Reader() {
  Close();
  if (!protobuf_name_regex_.empty()) regfree(&compiled_regex_);
}

void BinaryLog::Reader::Close() {
  // Makes a second call harmless: Read closes at the end of the file, and the destructor calls
  // this again.
  if (fp_ == nullptr) return;
  if (child_pid_ > 0) {
    // Must come before the wait. A gunzip blocked on a full pipe gets an error once the read end
    // is closed; with the pipe still open it would not exit, and waitpid would not return.
    fclose(fp_);
    int status = 0;
    while (waitpid(child_pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Also when the reader stopped early (the decompressor then fails).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      LOG(INFO) << "gunzip of " << log_file_path_ << " ended with status " << status;
    }
    child_pid_ = -1;
  } else {
    CHECK(!TEMP_FAILURE_RETRY(fclose(fp_)));
  }
  fp_ = nullptr;
}

int64_t BinaryLog::Reader::ReadBytes(char* dest, int64_t n) {
  int64_t got = 0;
  // Returns less than asked for at the end of the file or on a read error; callers compare the
  // count and do not tell the two apart. For a .gz file the offset counts decompressed bytes.
  while (got < n) {
    const size_t r = fread(dest + got, 1, n - got, fp_);
    if (r == 0) break;
    got += r;
  }
  offset_ += got;
  return got;
}

bool BinaryLog::Reader::Matches(const Record& record) const {
  // One matching element is enough for the record. Untyped elements are skipped, so a record made
  // up of those alone does not pass a filter.
  for (const Record::Element& e : record.elements) {
    if (e.descriptor == nullptr) continue;
    regmatch_t match;
    const std::string& name = e.descriptor->full_name();
    // The match must span the whole name: "Foo" does not select "pkg.Foo", while ".*Foo" does.
    if (regexec(&compiled_regex_, name.c_str(), 1, &match, 0) == 0 && match.rm_so == 0 &&
        match.rm_eo == static_cast<regoff_t>(name.size())) {
      return true;
    }
  }
  return false;
}

BinaryLog::Record::PtrConst BinaryLog::Reader::Read() {
  for (;;) {
    // ReadBatch returns true when it used up a batch without getting a record from it, which asks
    // for another call. False means that records are waiting or that the file has ended.
    while (ReadBatch()) {
    }
    if (records_.empty()) {
      Close();
      return nullptr;
    }
    Record::PtrConst record = std::move(records_.front());
    records_.pop_front();
    // Both limits are inclusive. A record past the end time is skipped and does not end the
    // reading, so records out of time order are still found.
    if (record->time_usecs < start_time_usecs_ || record->time_usecs > end_time_usecs_) continue;
    if (protobuf_name_regex_.empty() || Matches(*record)) return record;
  }
}

bool BinaryLog::Reader::ReadBatch() {
  // Refuses to read ahead while records are waiting, so the batch position stays that of the
  // record handed out last.
  if (!records_.empty() || fp_ == nullptr) return false;
  const int64_t max_size = FLAGS_binary_log_max_record_or_payload_size;
  const int64_t batch_offset = offset_;
  // A pipe has no position to seek to, so compressed files report -1.
  batch_position_ = child_pid_ > 0 ? -1 : ftell(fp_);
  const std::string& path = log_file_path_;
  auto stop = [this]() {
    Close();
    return false;
  };
  unsigned char len[4];
  const int64_t got = ReadBytes(reinterpret_cast<char*>(len), 4);
  // No bytes at a batch boundary is the ordinary end and passes without a warning. One to three
  // bytes are the remains of a cut write.
  if (got == 0) return stop();
  if (got < 4) {
    LOG(WARNING) << "Only read " << got << " bytes rather " << "than 4 for size from offset "
                 << batch_offset << " of log file " << path;
    return stop();
  }
  // Built from unsigned bytes, so that values from 0x80 up are not sign-extended. A length of
  // 0x80000000 or more turns negative and is refused below, before memory is allocated for it.
  const int32_t n = static_cast<int32_t>((uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) |
                                         (uint32_t{len[2]} << 8) | uint32_t{len[3]});
  if (n < 0 || n > max_size) {
    LOG(WARNING) << "Bad size " << n << " read from offset " << batch_offset << " of log file "
                 << path;
    return stop();
  }
  const int64_t msg_offset = offset_;
  // At least one byte is allocated, because an empty batch protobuf has length 0. The payload
  // buffer below follows the same rule.
  auto msg_buf = std::make_shared<ContiguousBuffer>(std::max<int64_t>(n, 1));
  if (ReadBytes(msg_buf->data(), n) < n) {
    LOG(WARNING) << "Couldn't read " << n << " bytes of data for batch "
                 << "protobuf from offset " << msg_offset << " of log file " << path;
    return stop();
  }
  BinaryLogRecordBatchProto batch;
  if (!batch.ParseFromArray(msg_buf->data(), n)) {
    LOG(WARNING) << "Unable to parse BinaryLogRecordBatchProto from offset " << msg_offset
                 << " of log file " << path;
    return stop();
  }
  // The payload size is not stored, so it is summed up from the elements. Negative sizes are
  // refused one by one; in the sum they could cancel out and later slice outside the payload.
  int64_t p = 0;
  for (const auto& rec : batch.record_vec()) {
    for (const auto& el : rec.element_vec()) {
      if (el.size() < 0) {
        LOG(WARNING) << "Negative element size " << el.size() << " in batch protobuf at offset "
                     << msg_offset << " of log file " << path;
        return stop();
      }
      p += el.size();
    }
  }
  if (p > max_size) {
    LOG(WARNING) << "Bad payload size " << p << " read from " << "batch protobuf at offset "
                 << msg_offset << " of log file " << path;
    return stop();
  }
  const int64_t payload_offset = offset_;
  auto payload_buf = std::make_shared<ContiguousBuffer>(std::max<int64_t>(p, 1));
  if (ReadBytes(payload_buf->data(), p) < p) {
    LOG(WARNING) << "Couldn't read " << p << " bytes of payload " << "data at offset "
                 << payload_offset << " of log file " << path;
    return stop();
  }
  const int64_t trailer_offset = offset_;
  char magic[4];
  if (ReadBytes(magic, 4) < 4) {
    LOG(WARNING) << "Couldn't read 4 bytes of magic number from offset " << trailer_offset
                 << " of log file " << path;
    return stop();
  }
  // Checked before any record is built from the batch. Without the match the sizes cannot be
  // relied on, and neither can the start of the next batch, so reading ends here.
  if (memcmp(magic, kMagic, 4) != 0) {
    LOG(WARNING) << "Incorrect magic number read from offset " << trailer_offset
                 << " of log file " << path;
    return stop();
  }
  for (const auto& [name, id] : batch.protobuf_name_map()) {
    const google::protobuf::Descriptor* d = descriptor_pool_->FindMessageTypeByName(name);
    if (d == nullptr) {
      LOG(ERROR) << "Protobuf descriptor not found for name " << name
                 << " in batch found at offset " << payload_offset << " in log file " << path;
      // The stream already stands behind the batch, so reading can go on. This batch is skipped as
      // a whole; later records that use an id not in the map are dropped one at a time.
      return true;
    }
    id_map_[id] = d;
  }
  // Holds exactly the summed payload bytes, and stays empty when the sum is 0 and the buffer is a
  // mere placeholder.
  ZeroCopyBuffer payload;
  if (p > 0) payload.Append(std::move(payload_buf));
  payload.Erase(p, payload.size() - p);
  int64_t pos = 0;
  bool appended = false;
  for (const auto& rec : batch.record_vec()) {
    auto record = std::make_shared<Record>();
    record->time_usecs = rec.time_usecs();
    bool ok = true;
    for (const auto& el : rec.element_vec()) {
      // The position moves on for the elements of a dropped record too. With sizes 10, 20 and 5,
      // the third element starts at 30 even if the record with the first two is skipped.
      const int64_t at = pos;
      pos += el.size();
      if (!ok) continue;
      const google::protobuf::Descriptor* d = nullptr;
      if (el.has_protobuf_id()) {
        auto it = id_map_.find(el.protobuf_id());
        if (it == id_map_.end()) {
          LOG(ERROR) << "Unknown protobuf id " << el.protobuf_id() << " found in batch at offset "
                     << payload_offset << " in log file " << path;
          ok = false;
          continue;
        }
        d = it->second;
      }
      record->payload->Append(payload, at, el.size());
      record->elements.push_back({d, el.size()});
    }
    if (!ok) continue;
    records_.push_back(std::move(record));
    appended = true;
  }
  return !appended;
}

// --- Printer ----------------------------------------------------------------

BinaryLog::Printer::Printer(const Params& params) : params_(params) {
  CHECK(!params.protofile_desc_set_path.empty());
  // The factory on the next line builds message types from this pool, and readers borrow it, so it
  // has to be loaded first and kept as long as the printer.
  pool_ = ProtoDescriptorPoolLoader::Load(params.protofile_desc_set_path);
  factory_ = std::make_unique<google::protobuf::DynamicMessageFactory>(pool_.get());
  // The empty prefix matches every name. Find relies on these two entries being there: its
  // backward search ends at them at the latest.
  record_handlers_[""] = {[this](const Record::PtrConst& r) { GenericRecordHandler(r); }, nullptr};
  element_printers_[""] = [this](const google::protobuf::Descriptor* d,
                                 const ZeroCopyBuffer::PtrConst& b) { GenericElementPrinter(d, b); };
}

BinaryLog::Printer::~Printer() = default;

void BinaryLog::Printer::RegisterRecordHandler(const std::string& prefix, RecordHandler handler,
                                               FlushFunc flush) {
  // The constructor's own entry already makes the map non-empty, so with custom handlers switched
  // off a call here is ignored without a message. RegisterElementPrinter works the same way.
  if (!params_.allow_custom_record_handlers && !record_handlers_.empty()) return;
  record_handlers_[prefix] = {std::move(handler), std::move(flush)};
}

void BinaryLog::Printer::RegisterElementPrinter(const std::string& prefix,
                                                ElementPrinter printer) {
  if (!params_.allow_custom_element_printers && !element_printers_.empty()) return;
  element_printers_[prefix] = std::move(printer);
}

template <typename T>
const T& BinaryLog::Printer::Find(const std::map<std::string, T>& registry,
                                  std::unordered_map<std::string, T>* cache,
                                  const std::string& name) {
  // The cache keeps a copy of the entry for each name asked for, so an entry registered later does
  // not reach a name already looked up.
  auto cached = cache->find(name);
  if (cached != cache->end()) return cached->second;
  // The longest registered prefix of the name; "" catches every name.
  auto it = registry.upper_bound(name);
  // Prefixes of one name sort from short to long, so walking back from the upper bound meets the
  // longest first. With "", "a." and "a.b." registered, "a.c.X" passes over "a.b." and stops at
  // "a.".
  while (it != registry.begin()) {
    --it;
    if (it->first.empty() || name.compare(0, it->first.size(), it->first) == 0) break;
  }
  return cache->emplace(name, it->second).first->second;
}

void BinaryLog::Printer::FlushDelayedRecords() {
  for (const auto& [prefix, entry] : record_handlers_) {
    // The flush function is optional; the generic handler prints at once and has none.
    if (entry.second) entry.second();
  }
}

void BinaryLog::Printer::PrintElement(const google::protobuf::Descriptor* descriptor,
                                      const ZeroCopyBuffer::PtrConst& data, bool print_name) {
  // Untyped data cannot be decoded, so its size is printed in place of the contents.
  if (descriptor == nullptr) {
    if (print_name) fputs("data=", stdout);
    printf("%ld", data->size());
    return;
  }
  if (print_name) {
    const std::string& full = descriptor->full_name();
    std::string name = full;
    const int n = params_.num_type_name_components;
    // Keeps the last n parts of the name by stepping back over n dots. For "a.b.C" with n = 2, the
    // dots are found at 3 and then 1, which leaves "b.C". With fewer dots than n, or n below 1,
    // the full name is printed.
    if (n >= 1 && std::count(full.begin(), full.end(), '.') >= n) {
      size_t pos = std::string::npos;
      for (int i = 0; i < n; ++i) pos = full.rfind('.', pos == std::string::npos ? pos : pos - 1);
      name = full.substr(pos + 1);
    }
    fputs(name.c_str(), stdout);
    fputs("=", stdout);
  }
  fputs("[ ", stdout);
  // Looked up by the full name, whatever shortened form was printed before it.
  Find(element_printers_, &element_printer_cache_, descriptor->full_name())(descriptor, data);
  fputs(" ]", stdout);
}

void BinaryLog::Printer::GenericElementPrinter(const google::protobuf::Descriptor* descriptor,
                                               const ZeroCopyBuffer::PtrConst& data) {
  // The factory creates the message from its descriptor at run time, so types that are not
  // compiled into the program can be printed.
  const google::protobuf::Message* prototype = factory_->GetPrototype(descriptor);
  std::unique_ptr<google::protobuf::Message> msg(prototype->New());
  if (!msg->ParseFromZeroCopyStream(data->MakeProtoParser().get())) {
    LOG(ERROR) << "Unable to parse element protobuf with type " << descriptor->full_name();
    fputs("Error ]", stdout);
    return;
  }
  std::string text = msg->ShortDebugString();
  const int32_t max = params_.max_element_print_length;
  // A limit below 1 means no limit. The dots come on top of the limit, so a cut text is three
  // characters longer.
  if (max >= 1 && static_cast<int64_t>(text.size()) > max) {
    text.resize(max);
    text += "...";
  }
  fputs(text.c_str(), stdout);
}

void BinaryLog::Printer::GenericRecordHandler(const Record::PtrConst& record) {
  // Uses the offset taken from the file's name, so times appear in the zone of the machine that
  // wrote the log.
  fputs(WallTime::UsecsToReadableString(record->time_usecs, false, true, false,
                                        current_gmt_offset_secs_, false)
            .c_str(),
        stdout);
  auto payload = record->payload->MakeClone();
  int64_t pos = 0;
  for (const Record::Element& e : record->elements) {
    fputs(" ", stdout);
    // The elements lie back to back in the payload, so the slice starts at the sum of the sizes
    // before it.
    PrintElement(e.descriptor, payload->MakeClone(pos, e.size), true);
    pos += e.size;
  }
  fputs("\n", stdout);
  if (params_.flush_after_each_record) fflush(stdout);
}

std::vector<std::pair<std::string, BinaryLog::PathComponents>> BinaryLog::Printer::PruneLogPaths(
    std::vector<std::string> paths) const {
  // A cycle of links must not make this loop for ever.
  constexpr int kMaxLinksFollowed = 40;
  // Device and inode identify a file whatever path leads to it. If the writer's link and the file
  // behind it are both listed, one entry remains. The separate vector keeps the order in which
  // files were first seen.
  std::map<std::pair<dev_t, ino_t>, std::string> by_inode;
  std::vector<std::pair<dev_t, ino_t>> order;
  for (std::string path : paths) {
    const std::string listed = path;
    int links = 0;
    for (;;) {
      struct stat st;
      if (TEMP_FAILURE_RETRY(lstat(path.c_str(), &st)) != 0) {
        PLOG(ERROR) << "Skipping log path " << path;
        break;
      }
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinksFollowed) {
          LOG(ERROR) << "Skipping log path " << listed << " as it has more than "
                     << kMaxLinksFollowed << " levels of symbolic links";
          break;
        }
        char target[300];
        const ssize_t n = TEMP_FAILURE_RETRY(readlink(path.c_str(), target, sizeof(target)));
        if (n < 0) {
          PLOG(ERROR) << "Skipping log path " << path;
          break;
        }
        // readlink adds no terminator and cuts silently, so a completely filled buffer of 300
        // bytes may hold a shortened target and is refused.
        if (n > 299) {
          LOG(ERROR) << "Skipping log path " << path << " as the symbolic link "
                     << "it points to is too long";
          break;
        }
        const std::string t(target, n);
        const size_t slash = path.rfind('/');
        // A relative target is resolved against the directory of the link, not the working
        // directory.
        path = t[0] == '/' || slash == std::string::npos ? t : path.substr(0, slash + 1) + t;
        continue;
      }
      const auto key = std::make_pair(st.st_dev, st.st_ino);
      if (by_inode.find(key) == by_inode.end()) order.push_back(key);
      by_inode[key] = path;
      break;
    }
  }
  std::vector<std::pair<std::string, PathComponents>> parsed;
  for (const auto& key : order) {
    const std::string& path = by_inode[key];
    PathComponents pc;
    // Done after the links are resolved: the link's own short name lacks the parts required here,
    // while its target has them.
    if (!ParseComponents(path, &pc)) {
      LOG(ERROR) << "Skipping log path " << path << " as it's name "
                 << "doesn't comply with the log file name format we use";
      continue;
    }
    parsed.emplace_back(path, pc);
  }
  // Puts files with one base name next to each other in order of creation, which the pruning below
  // depends on. The path settles ties and makes the order repeatable.
  std::sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.base_name, a.second.creation_time_secs, a.first) <
           std::tie(b.second.base_name, b.second.creation_time_secs, b.first);
  });
  std::vector<std::pair<std::string, PathComponents>> out;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const PathComponents& pc = parsed[i].second;
    if (pc.creation_time_secs * 1000000 > params_.end_time_usecs) continue;
    // A file is taken to end where the next one with its base name starts. With files created at
    // 100, 200 and 300 seconds and a range of 250 to 280, the first is skipped because 200 is not
    // after 250, the second is kept, and the third starts after the range.
    if (i + 1 < parsed.size() && parsed[i + 1].second.base_name == pc.base_name &&
        parsed[i + 1].second.creation_time_secs * 1000000 <= params_.start_time_usecs) {
      continue;
    }
    out.push_back(parsed[i]);
  }
  return out;
}

void BinaryLog::Printer::Process(std::vector<std::string> paths) {
  const auto files = PruneLogPaths(std::move(paths));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [path, pc] = files[i];
    current_path_ = path;
    current_gmt_offset_secs_ = pc.gmt_offset_secs;
    Reader::Params rp;
    rp.log_file_path = path;
    rp.descriptor_pool = pool_.get();
    rp.protobuf_name_regex = params_.protobuf_name_regex;
    rp.start_time_usecs = params_.start_time_usecs;
    rp.end_time_usecs = params_.end_time_usecs;
    // A new reader for each file, because type ids start over with the file.
    Reader reader(rp);
    while (Record::PtrConst record = reader.Read()) {
      current_time_usecs_ = record->time_usecs;
      current_batch_position_ = reader.batch_position();
      // The type of the first element picks the handler. A record without elements, or with
      // untyped data first, uses the empty name and so the handler registered for the empty
      // prefix.
      const std::string name =
          record->elements.empty() || record->elements.front().descriptor == nullptr
              ? std::string()
              : record->elements.front().descriptor->full_name();
      Find(record_handlers_, &record_handler_cache_, name).first(record);
    }
    // Handlers may hold records back, for example to combine them with later ones. They are
    // flushed when the next file has another base name or process id, but not between two files of
    // one process, where related records can span the rotation.
    if (!pc.base_name.empty() && i + 1 < files.size() &&
        (files[i + 1].second.base_name != pc.base_name || files[i + 1].second.pid != pc.pid)) {
      FlushDelayedRecords();
    }
  }
  // Covers the last group of files, which no following file would flush. It also runs when no file
  // was left to read.
  FlushDelayedRecords();
}

}  // namespace velantra::storage
