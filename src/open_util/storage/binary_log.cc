#include "open_util/storage/binary_log.h"

#include <fcntl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "open_util/base/string_util.h"
#include "open_util/storage/binary_log.pb.h"

DEFINE_int32(binary_log_max_batch_size, 100,
             "Maximum number of binary log messages we'll try to write in a "
             "single batch.");
DEFINE_int32(binary_log_max_record_or_payload_size, 104857600,
             "Maximum serialized batch record size or payload size we'll "
             "support in a binary log.");

namespace velantra::storage {

BinaryLog::Writer* BinaryLog::global_writer_ = nullptr;

namespace {

constexpr char kMagic[4] = {0x0B, static_cast<char>(0xAD),
                            static_cast<char>(0xCA), static_cast<char>(0xFE)};
constexpr char kTimeFormat[] = "%Y%m%d-%H%M%S-GMT%z";

std::string CutAtFirstDot(const std::string& name) {
  return name.substr(0, name.find('.'));
}

// The writer whose disk pass runs on this thread: a written_cb that logs
// again must not wait for the pass that is running it.
thread_local const BinaryLog::Writer* tls_writer_in_pass = nullptr;

}  // namespace

// --- Record -----------------------------------------------------------------

void BinaryLog::Record::AppendElement(const google::protobuf::Message& msg) {
  const int64_t before = payload->size();
  {
    auto serializer = payload->MakeProtoSerializer();
    CHECK(msg.SerializePartialToZeroCopyStream(serializer.get()));
  }
  elements.push_back({msg.GetDescriptor(),
                      static_cast<int32_t>(payload->size() - before)});
}

void BinaryLog::Record::AppendElement(std::string data) {
  const int32_t size = static_cast<int32_t>(data.size());
  payload->Append(std::move(data));
  elements.push_back({nullptr, size});
}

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
  const size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  PathComponents out;
  out.directory = slash == std::string::npos ? "." : path.substr(0, slash);

  std::string parts[3];
  size_t pos = 0;
  for (auto& part : parts) {
    const size_t dot = name.find('.', pos);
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
  if (end == nullptr || *end != '\0') return false;
  const int64_t gmtoff = tm.tm_gmtoff;
  tm.tm_isdst = 0;
  out.creation_time_secs = static_cast<int64_t>(timegm(&tm)) - gmtoff;
  out.gmt_offset_secs = static_cast<int32_t>(gmtoff);

  rest = rest.substr(dot + 1);
  dot = rest.find('.');
  const std::string pid_text = rest.substr(0, dot);
  int pid = 0;
  char tail = 0;
  if (sscanf(pid_text.c_str(), "%d%c", &pid, &tail) != 1) return false;
  if (StringPrintf("%d", pid) != pid_text) return false;
  out.pid = pid;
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
  CHECK(!params.host_name.empty());
  CHECK(!params.user_name.empty());
  const std::string& prefix = params.log_file_path_prefix;
  const size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    directory_ = ".";
    base_name_ = prefix;
  } else {
    directory_ = prefix.substr(0, slash);
    base_name_ = prefix.substr(slash + 1);
  }
  host_name_ = CutAtFirstDot(params.host_name);
  user_name_ = CutAtFirstDot(params.user_name);
  pid_ = getpid();
}

BinaryLog::Writer::~Writer() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (fd_ >= 0) {
    CHECK(close(fd_) == 0);
    fd_ = -1;
  }
}

int32_t BinaryLog::Writer::UnwrittenRecords() const {
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return unwritten_records_;
}

int64_t BinaryLog::Writer::DroppedRecords() const {
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return dropped_records_;
}

std::string BinaryLog::Writer::current_log_file_path() const {
  thread::ScopedSpinLocker ssl(&lock_, false /* exclusive */);
  return current_path_copy_;
}

void BinaryLog::Writer::Write(const Record::PtrConst& record) {
  CHECK(record);
  lock_.ExclusiveAcquire();
  // A callback of the running pass must not wait for that same pass.
  if (tls_writer_in_pass != this) {
    while (unwritten_records_ >= max_unwritten_records_) {
      writer_waiting_ = true;
      cv_.Wait(&lock_);
    }
  }
  queue_.push_back(record);
  ++unwritten_records_;
  if (pass_scheduled_) {
    lock_.Release();
    return;
  }
  pass_scheduled_ = true;
  lock_.Release();

  std::function<void()> pass = [this] { DiskPass(); };
  muter_.Wrap(&pass);
  if (closure_runner_) {
    closure_runner_->Add(std::move(pass));
  } else {
    pass();
  }
}

void BinaryLog::Writer::DiskPass() {
  const Writer* const outer = tls_writer_in_pass;
  tls_writer_in_pass = this;
  const int32_t max_batch = std::max(FLAGS_binary_log_max_batch_size, 1);
  const int64_t max_size = FLAGS_binary_log_max_record_or_payload_size;
  std::list<Record::PtrConst> records;
  for (;;) {
    lock_.ExclusiveAcquire();
    if (records.empty()) {
      records.swap(queue_);
    } else {
      records.splice(records.end(), queue_);
    }
    if (records.empty()) {
      pass_scheduled_ = false;
      lock_.Release();
      break;
    }
    lock_.Release();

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
      if (record_bytes > max_size ||
          (batch.record_vec_size() > 0 &&
           (payload.size() + record_bytes > max_size ||
            static_cast<int64_t>(batch.ByteSizeLong()) +
                    16 * static_cast<int64_t>(record.elements.size() + 2) >
                max_size))) {
        if (batch.record_vec_size() > 0) break;
        LOG(ERROR) << "Dropping binary log record of " << record_bytes
                   << " bytes: over the limit of " << max_size << " bytes";
        ++dropped;
        ++taken;
        records.pop_front();
        continue;
      }
      if (record.sync_after_write) sync = true;
      if (record.written_cb) callbacks.push_back(record.written_cb);
      BinaryLogRecordProto* rec = batch.add_record_vec();
      rec->set_time_usecs(record.time_usecs);
      for (const Record::Element& element : record.elements) {
        BinaryLogRecordProto::Element* el = rec->add_element_vec();
        el->set_size(element.size);
        if (element.descriptor == nullptr) continue;
        auto it = id_map_.find(element.descriptor);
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
    if (have_file && batch.record_vec_size() > 0) {
      auto frame = std::make_shared<ZeroCopyBuffer>();
      {
        auto serializer = frame->MakeProtoSerializer();
        CHECK(batch.SerializeToZeroCopyStream(serializer.get()));
      }
      const uint32_t n = static_cast<uint32_t>(frame->size());
      const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
      frame->Insert(0, len, 4);
      frame->Append(std::move(payload));
      frame->Append(kMagic, 4);
      const auto pr = frame->WriteToDescriptor(fd_, -1);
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

    for (auto& cb : callbacks) cb();
    callbacks.clear();

    lock_.ExclusiveAcquire();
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
  fd_ = -1;
  bytes_written_ = 0;
  next_protobuf_id_ = 1;
  id_map_.clear();
}

bool BinaryLog::Writer::MaybeOpenOrRotateFile() {
  if (fd_ >= 0 && bytes_written_ < max_log_file_size_bytes_) return true;
  CloseFile();
  for (;;) {
    const time_t now = static_cast<time_t>(WallTime::NowSecs());
    struct tm tm;
    CHECK(localtime_r(&now, &tm) != nullptr);
    char time_text[80];
    CHECK_GT(strftime(time_text, sizeof(time_text), kTimeFormat, &tm), 0u);
    std::string file_name = base_name_ + "." + host_name_ + "." + user_name_ +
                            ".log.BINARY." + time_text;
    StringPrintf(&file_name, ".%d", pid_);
    const std::string path = directory_ + "/" + file_name;
    // The records carry RPC headers and bodies: readable by the owner only.
    const int fd = TEMP_FAILURE_RETRY(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) {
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
  const std::string link_path = directory_ + "/" + base_name_ + ".log.BINARY";
  const std::string tmp_path =
      StringPrintf("%s.tmp.%d.%ld", link_path.c_str(), pid_, counter.fetch_add(1));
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

}  // namespace velantra::storage
