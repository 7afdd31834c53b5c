// Loads arbitrary bytes as a descriptor set and builds the types it names.
// Must never crash.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "open_util/storage/proto_descriptor_pool_loader.h"

using velantra::ZeroCopyBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)init;
  // The loader and the second parse below read the same bytes independently: the loader yields the
  // pool, the parse yields the names to ask it for.
  ZeroCopyBuffer buf;
  buf.Append(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto pool = velantra::storage::ProtoDescriptorPoolLoader::LoadFromBuffer(buf, &error);
  if (!pool) return 0;
  google::protobuf::FileDescriptorSet fdset;
  if (!fdset.ParseFromArray(data, size)) return 0;
  for (const auto& file : fdset.file()) {
    for (const auto& msg : file.message_type()) {
      // The pool wants the full name without a leading dot: package "a.b" and message "M" give
      // "a.b.M", while an empty package gives just "M". Only top-level messages are looked up by
      // name, not nested ones.
      const std::string name = file.package().empty() ? msg.name() : file.package() + "." + msg.name();
      // The result is dropped, since a null for a type that cannot be built is as acceptable as a
      // descriptor.
      pool->FindMessageTypeByName(name);
    }
  }
  return 0;
}
