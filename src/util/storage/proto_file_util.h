// One protobuf message per file, written crash-safely (temporary file, fsync,
// rename, directory fsync) in text or binary form, optionally behind a
// 12-byte checksum header:
//   0x0F0F0F0F, Adler-32 of the bytes after the header, 0x0F0F0F0F
// (little-endian words). WriteProtoToFile treats every failure as fatal,
// TryWriteProtoToFile reports it; loading reports failures through an
// optional error string.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra {

class ProtoFileUtil {
 public:
  // Writes `proto` to `file_path` through `file_path + tmp_suffix`; returns
  // only when the file is in place. The checksum header is for binary files
  // only (with text it is logged and left out).
  template <typename T>
  static void WriteProtoToFile(const T& proto, const std::string& file_path,
                               const std::string& tmp_suffix, bool text_format,
                               bool checksum) {
    WriteMessage(proto, file_path, tmp_suffix, text_format, checksum);
  }

  // The same steps; a failing one is logged at ERROR with the path and the
  // system error, and gives false. The file path changes only by the
  // rename, so a failure before it leaves the old file whole.
  // `mode` is the new file's (before the umask).
  template <typename T>
  static bool TryWriteProtoToFile(const T& proto, const std::string& file_path,
                                  const std::string& tmp_suffix, bool text_format,
                                  bool checksum, int mode = 0644) {
    return TryWriteMessage(proto, file_path, tmp_suffix, text_format, checksum, mode);
  }

  // The steps of a write, in order, for fault injection.
  enum class WriteStep { kCreate, kWrite, kFileSync, kClose, kRename, kDirOpen, kDirSync };
  // Tests: from now on `step` fails with EIO in every write of the process;
  // nullopt ends that.
  static void SetWriteFaultForTest(std::optional<WriteStep> step);

  // A missing file gives null with `error` untouched; a damaged or
  // unreadable one gives null with a message (fatal when `error` is null).
  // A binary file without the header is accepted unchecked unless
  // `require_checksum` is set, as callers writing with the header should.
  template <typename T>
  static std::shared_ptr<T> LoadProtoFromFile(const std::string& file_path,
                                              bool text_format,
                                              std::string* error = nullptr,
                                              bool require_checksum = false) {
    auto proto = std::make_shared<T>();
    if (!LoadMessage(file_path, text_format, error, require_checksum,
                     proto.get())) {
      return nullptr;
    }
    return proto;
  }

  // Inserts the 12 header bytes at the front of `zcbuf`.
  static void PrependChecksumToZcbuf(const ZeroCopyBuffer::Ptr& zcbuf,
                                     uint32_t checksum);
  // When `zcbuf` starts with a header: stores its checksum, removes the
  // header and returns true. Otherwise leaves the buffer as it was.
  static bool ReadChecksumFromZcbuf(const ZeroCopyBuffer::Ptr& zcbuf,
                                    uint32_t* checksum);

 private:
  static bool TryWriteMessage(const google::protobuf::Message& proto,
                              const std::string& file_path,
                              const std::string& tmp_suffix, bool text_format,
                              bool checksum, int mode = 0644);
  static void WriteMessage(const google::protobuf::Message& proto,
                           const std::string& file_path,
                           const std::string& tmp_suffix, bool text_format,
                           bool checksum);
  static bool LoadMessage(const std::string& file_path, bool text_format,
                          std::string* error, bool require_checksum,
                          google::protobuf::Message* proto);
};

}  // namespace velantra
