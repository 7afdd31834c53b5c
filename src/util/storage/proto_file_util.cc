/*
 * Saves and loads one protobuf message per file. A write builds the whole content in a buffer,
 * puts it in a temporary file, syncs and closes that, renames it over the target and syncs the
 * directory. A load parses text straight from the descriptor, or reads binary into a buffer,
 * strips and checks the header if there is one, and then parses the rest. A process-wide fault
 * setting can make one chosen write step fail.
 */
#include "util/storage/proto_file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/text_format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velantra {

namespace {

constexpr uint32_t kMagic = 0x0F0F0F0F;
constexpr int kHeaderBytes = 12;

void PutLE32(char* p, uint32_t v) {
  // Shifting makes the layout independent of the host's byte order: 0x01020304 is stored as 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

uint32_t GetLE32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The step through uint8_t prevents sign extension: where char is signed, a byte 0xFF would
    // otherwise become 0xFFFFFFFF and spoil the higher bytes.
    v |= uint32_t{static_cast<uint8_t>(p[i])} << (8 * i);
  }
  return v;
}

// The directory holding `path`; "." for a bare file name.
std::string ParentDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/f" the part before the slash is empty, so the root is named explicitly.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Format(const char* fmt, const std::string& path, int a = 0,
                   int b = 0, int c = 0) {
  char buf[4096];
  // Longer messages are cut at 4095 characters. Arguments that the format does not use are
  // ignored, so one signature serves every message.
  std::snprintf(buf, sizeof(buf), fmt, path.c_str(), a, b, c);
  return buf;
}

}  // namespace

// The checksum must be computed before this call, because it covers only the bytes that will
// follow the header.
void ProtoFileUtil::PrependChecksumToZcbuf(const ZeroCopyBuffer::Ptr& zcbuf,
                                           uint32_t checksum) {
  CHECK(zcbuf);
  char header[kHeaderBytes];
  PutLE32(header, kMagic);
  PutLE32(header + 4, checksum);
  PutLE32(header + 8, kMagic);
  zcbuf->Insert(0, header, kHeaderBytes);
}

bool ProtoFileUtil::ReadChecksumFromZcbuf(const ZeroCopyBuffer::Ptr& zcbuf,
                                          uint32_t* checksum) {
  CHECK(zcbuf);
  CHECK(checksum);
  // A buffer too short for a header simply has none; that is not an error at this level.
  if (zcbuf->size() < kHeaderBytes) return false;
  std::string scratch;
  const char* header = zcbuf->MakeAccessor()->FetchData(kHeaderBytes, &scratch);
  if (GetLE32(header) != kMagic || GetLE32(header + 8) != kMagic) return false;
  *checksum = GetLE32(header + 4);
  // Erasing the header leaves exactly the bytes that the stored checksum covers, ready for
  // checking and parsing.
  zcbuf->Erase(0, kHeaderBytes);
  return true;
}

namespace {

// -1: no fault.
std::atomic<int> fault_step{-1};

// Whether the test seam fails `step`; sets errno as a failing call would.
bool Faulted(ProtoFileUtil::WriteStep step) {
  // Step values start at 0, so the resting value -1 matches none of them.
  if (fault_step.load(std::memory_order_relaxed) != static_cast<int>(step)) return false;
  errno = EIO;
  return true;
}

}  // namespace

void ProtoFileUtil::SetWriteFaultForTest(std::optional<WriteStep> step) {
  fault_step.store(step ? static_cast<int>(*step) : -1);
}

bool ProtoFileUtil::TryWriteMessage(const google::protobuf::Message& proto,
                                    const std::string& file_path,
                                    const std::string& tmp_suffix, bool text_format,
                                    bool checksum, int mode) {
  if (text_format && checksum) {
    LOG(INFO) << "Checksum not supported with text format.";
    checksum = false;
  }
  const std::string tmp_file_path = file_path + tmp_suffix;
  // A leftover temporary file would keep its old mode; it is never read.
  unlink(tmp_file_path.c_str());
  const int tmp_desc =
      Faulted(WriteStep::kCreate)
          ? -1
          : TEMP_FAILURE_RETRY(
                open(tmp_file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (tmp_desc < 0) {
    PLOG(ERROR) << "Cannot create file " << tmp_file_path;
    return false;
  }
  // Logs before closing, since close may change the errno that PLOG prints. The temporary file
  // stays on disk until the next write with the same suffix unlinks it.
  auto fail = [&](const char* what) {
    PLOG(ERROR) << what << " " << tmp_file_path;
    TEMP_FAILURE_RETRY(close(tmp_desc));
    return false;
  };
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  if (text_format) {
    if (!google::protobuf::TextFormat::Print(proto, zcbuf->MakeProtoSerializer().get())) {
      return fail("Cannot print the message for");
    }
  } else {
    if (!proto.SerializeToZeroCopyStream(zcbuf->MakeProtoSerializer().get())) {
      return fail("Cannot serialize the message for");
    }
    // The argument is evaluated before the header goes in, so the checksum covers the serialized
    // message alone.
    if (checksum) PrependChecksumToZcbuf(zcbuf, zcbuf->Adler32Checksum());
  }
  // In this and the later steps the fault test comes first, so an injected failure skips the real
  // call.
  if (Faulted(WriteStep::kWrite) || !zcbuf->WriteToDescriptor(tmp_desc).first) {
    return fail("Unable to write");
  }
  // Must come before the rename; otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (Faulted(WriteStep::kFileSync) || fsync(tmp_desc) != 0) {
    return fail("Unable to sync file");
  }
  // Does not go through fail, which would call close on the descriptor again.
  if (Faulted(WriteStep::kClose) || TEMP_FAILURE_RETRY(close(tmp_desc)) != 0) {
    PLOG(ERROR) << "Unable to close file " << tmp_file_path;
    return false;
  }
  // From here on the new content is visible under the final name. A false from a later step means
  // only that the rename may not survive a crash.
  if (Faulted(WriteStep::kRename) || rename(tmp_file_path.c_str(), file_path.c_str()) != 0) {
    PLOG(ERROR) << "Unable to rename " << tmp_file_path << " to " << file_path;
    return false;
  }
  const std::string dir_path = ParentDir(file_path);
  DIR* dir = Faulted(WriteStep::kDirOpen) ? nullptr : opendir(dir_path.c_str());
  if (!dir) {
    PLOG(ERROR) << "Unable to open " << dir_path;
    return false;
  }
  // The rename is a change to the directory, so the directory itself has to be synced to make it
  // durable.
  const bool synced = !Faulted(WriteStep::kDirSync) && fsync(dirfd(dir)) == 0;
  if (!synced) PLOG(ERROR) << "Cannot sync directory " << dir_path;
  closedir(dir);
  return synced;
}

void ProtoFileUtil::WriteMessage(const google::protobuf::Message& proto,
                                 const std::string& file_path,
                                 const std::string& tmp_suffix, bool text_format,
                                 bool checksum) {
  if (!TryWriteMessage(proto, file_path, tmp_suffix, text_format, checksum)) {
    LOG(FATAL) << "Cannot write " << file_path;
  }
}

bool ProtoFileUtil::LoadMessage(const std::string& file_path, bool text_format,
                                std::string* error, bool require_checksum,
                                google::protobuf::Message* proto) {
  const int fd = TEMP_FAILURE_RETRY(open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    // A missing file is an ordinary outcome: it returns false without a message, even when error
    // is null.
    if (errno == ENOENT) return false;
    if (!error) {
      PLOG(FATAL) << "Could not open file for reading: " << file_path;
    }
    *error = Format("Could not open file for reading: %s errno: %d", file_path, errno);
    return false;
  }
  // Closes the descriptor on the error paths; a failure there is ignored.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) TEMP_FAILURE_RETRY(close(fd));
    }
  } closer{fd};

  if (text_format) {
    // The stream does not close the descriptor by default, so closing stays with this function.
    google::protobuf::io::FileInputStream stream(fd);
    if (!google::protobuf::TextFormat::Parse(&stream, proto)) {
      if (!error) LOG(FATAL) << "Failed to parse file " << file_path;
      *error = Format("Failed to parse file %s", file_path);
      return false;
    }
  } else {
    auto zcbuf = std::make_shared<ZeroCopyBuffer>();
    const bool read_result = zcbuf->ReadFromDescriptor(fd, -1, -1);
    bool checksum_result = true;
    bool parse_result = true;
    if (read_result) {
      uint32_t stored = 0;
      // On success the header is already gone, so both the checksum and the parser see only the
      // message bytes.
      if (ReadChecksumFromZcbuf(zcbuf, &stored)) {
        checksum_result = zcbuf->Adler32Checksum() == stored;
      } else {
        // Without a header there is nothing to compare, so the file passes unless the caller
        // insists on one.
        checksum_result = !require_checksum;
      }
      // Parses even after a checksum mismatch so that the message can report all three results.
      // The half-trusted proto is dropped by LoadProtoFromFile when this returns false.
      parse_result = proto->ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get());
    }
    if (!read_result || !checksum_result || !parse_result) {
      if (!error) {
        // At least one of the three results is false here, so with a null error one of these
        // checks ends the process before error is dereferenced.
        CHECK(read_result) << "file: " << file_path;
        CHECK(checksum_result) << "file: " << file_path;
        CHECK(parse_result) << "file: " << file_path;
      }
      *error = Format(
          "Failed to parse file %s, read_result %d, checksum_result: %d, "
          "parse_result %d",
          file_path, read_result, checksum_result, parse_result);
      return false;
    }
  }
  // Disarms the guard first, so that the descriptor is not closed twice and the result of this
  // close can be reported.
  closer.fd = -1;
  if (TEMP_FAILURE_RETRY(close(fd)) != 0) {
    if (!error) PLOG(FATAL) << "Check failed: !TEMP_FAILURE_RETRY(close(fd)) ";
    *error = Format("Could not close file: %s errno: %d", file_path, errno);
    return false;
  }
  return true;
}

}  // namespace velantra
