// Loads message types from a serialized FileDescriptorSet (as written by
// protoc --include_imports --descriptor_set_out) into a descriptor pool.
#pragma once

#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"

namespace google::protobuf {
class DescriptorPool;
}  // namespace google::protobuf

namespace velantra::storage {

class ProtoDescriptorPoolLoader {
 public:
  // Every failure (open, read, parse, a file the database refuses) is fatal.
  static std::shared_ptr<google::protobuf::DescriptorPool> Load(const std::string& file_path);

  // The same over bytes in memory; null with *error set on failure.
  static std::shared_ptr<google::protobuf::DescriptorPool> LoadFromBuffer(
      const ZeroCopyBuffer& data, std::string* error);
};

}  // namespace velantra::storage
