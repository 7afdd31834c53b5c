/*
 * Turns a serialized FileDescriptorSet into a descriptor pool that callers share. Both loaders
 * parse the set, add its files one by one to a descriptor database and pass that to MakePool,
 * which ties the database's lifetime to the pool's. They differ in how failure ends: the path
 * variant aborts the process, the buffer variant reports to its caller.
 */
#include "open_util/storage/proto_descriptor_pool_loader.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <unistd.h>

namespace velantra::storage {

namespace {

// Types are built lazily from the database; the pool goes first.
std::shared_ptr<google::protobuf::DescriptorPool> MakePool(
    std::unique_ptr<google::protobuf::SimpleDescriptorDatabase> db) {
  auto* db_raw = db.release();
  auto* pool = new google::protobuf::DescriptorPool(db_raw);
  // A DescriptorPool does not own its fallback database, so the deleter carries the raw pointer
  // and frees both when the last reference goes.
  return std::shared_ptr<google::protobuf::DescriptorPool>(
      pool, [db_raw](google::protobuf::DescriptorPool* p) {
        delete p;
        delete db_raw;
      });
}

}  // namespace

std::shared_ptr<google::protobuf::DescriptorPool> ProtoDescriptorPoolLoader::Load(
    const std::string& file_path) {
  int fd;
  PCHECK(TEMP_FAILURE_RETRY(fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0)
      << "Unable to open file " << file_path;
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  PCHECK(zcbuf->ReadFromDescriptor(fd, -1)) << "Unable to read from " << file_path;
  PCHECK(TEMP_FAILURE_RETRY(close(fd)) == 0);
  google::protobuf::FileDescriptorSet fdset;
  CHECK(fdset.ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get()))
      << "Unable to parse FileDescriptorSet from " << file_path;
  auto db = std::make_unique<google::protobuf::SimpleDescriptorDatabase>();
  auto* db_raw = db.get();
  for (int xx = 0; xx < fdset.file_size(); ++xx) {
    // Add copies the file description, so fdset may go out of scope. It returns false when a file
    // conflicts with one added before.
    CHECK(db_raw->Add(fdset.file(xx)));
  }
  return MakePool(std::move(db));
}

std::shared_ptr<google::protobuf::DescriptorPool> ProtoDescriptorPoolLoader::LoadFromBuffer(
    const ZeroCopyBuffer& data, std::string* error) {
  google::protobuf::FileDescriptorSet fdset;
  if (!fdset.ParseFromZeroCopyStream(data.MakeProtoParser().get())) {
    *error = "Unable to parse FileDescriptorSet";
    return nullptr;
  }
  auto db = std::make_unique<google::protobuf::SimpleDescriptorDatabase>();
  for (int xx = 0; xx < fdset.file_size(); ++xx) {
    // One refused file fails the whole load; db then frees the files added so far.
    if (!db->Add(fdset.file(xx))) {
      *error = "Refused file description " + fdset.file(xx).name();
      return nullptr;
    }
  }
  return MakePool(std::move(db));
}

}  // namespace velantra::storage
