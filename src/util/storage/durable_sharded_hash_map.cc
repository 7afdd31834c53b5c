/*
 * Holds the parts of the durable map that do not depend on its key and value types: the log record
 * format, creation of the log directory and the int64 key encoding. The map builds a record from a
 * header and payload buffers before logging it, and the parser takes the same layout apart during
 * replay. Builder and parser must change together, and so must the two key functions, because logs
 * already on disk are read back through them. Parsing reports a failed check as text and leaves
 * the reaction to the caller.
 */
#include "util/storage/durable_sharded_hash_map.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velantra::storage {

using Header = DurableShardedHashMapLogRecordHeader;

// Expects a fresh *out: erased keys are appended to it, and a failure part way leaves it partly
// filled.
std::string ParseDurableShardedHashMapLogRecord(const ZeroCopyBuffer::PtrConst& record,
                                                DurableShardedHashMapRecord* out) {
  if (!record || record->size() <= 4) return "record->size() > 4";
  uint32_t be_size = 0;
  record->CopyToBuffer(reinterpret_cast<char*>(&be_size), 0, 4);
  // A stored length of 2^31 or more turns negative here and is rejected; ffffffff, for instance,
  // reads as -1. Widening to 64 bits keeps hdr_size + 4 from overflowing.
  const int64_t hdr_size = static_cast<int32_t>(be32toh(be_size));
  if (hdr_size < 0) return "hdr_size >= 0";
  if (record->size() < hdr_size + 4) return "record->size() >= hdr_size + 4";
  Header hdr;
  if (!hdr.ParseFromZeroCopyStream(record->MakeProtoParser(4, hdr_size).get())) {
    return "hdr->ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get()) ";
  }
  // An unknown field could change the meaning of the record, so replay refuses it instead of
  // ignoring the field.
  if (!hdr.GetReflection()->GetUnknownFields(hdr).empty()) {
    return "hdr->unknown_fields().empty() Incompatible WAL record found. "
           "Probably created by a newer version of the code.";
  }
  out->type = hdr.record_type();
  const int64_t payload_offset = 4 + hdr_size;
  if (hdr.record_type() == Header::kMultiEraseKey) {
    if (hdr.multi_erase_key_length_size() <= 0) return "hdr->multi_erase_key_length_size() > 0";
    int64_t offset = payload_offset;
    for (const int64_t key_length : hdr.multi_erase_key_length()) {
      // offset never passes the end of the record, so the subtraction cannot go negative, whereas
      // adding an unchecked length to offset could overflow.
      if (key_length < 0 || key_length > record->size() - offset) {
        return "key_zcbuf->size() == key_length";
      }
      out->multi_erase_keys.push_back(record->MakeClone(offset, key_length));
      offset += key_length;
    }
    // The lengths must use up the payload exactly: two keys of 8 bytes need 16 bytes, and a 17th
    // byte fails here.
    if (offset != record->size()) return "payload->size() == 0";
    return std::string();
  }
  // Sizes come from the file: reject negative ones and keep the sum from
  // overflowing before comparing it with the record's length.
  const int64_t rest = record->size() - payload_offset;
  // With 20 bytes left and a key of 8, only a value size of 12 passes. The key is checked first so
  // that the difference is never negative.
  if (hdr.key_size() < 0 || hdr.value_size() < 0 || hdr.key_size() > rest ||
      hdr.value_size() != rest - hdr.key_size()) {
    return "record->size() == 4 + hdr_size + hdr->key_size() + hdr->value_size()";
  }
  out->key = record->MakeClone(payload_offset, hdr.key_size());
  switch (hdr.record_type()) {
    case Header::kEraseKey:
      if (hdr.value_size() != 0) return "hdr->value_size() == 0";
      return std::string();
    case Header::kUpdateKey:
      out->value = record->MakeClone(payload_offset + hdr.key_size(), hdr.value_size());
      return std::string();
    default:
      return "Control should never reach here. " + hdr.ShortDebugString();
  }
}

// The sizes in hdr are not compared with the payload, so the caller must set them to match. A
// 6-byte header with an 8-byte key and a 3-byte value makes a record of 4 + 6 + 8 + 3 = 21 bytes.
ZeroCopyBuffer::Ptr MakeDurableShardedHashMapLogRecord(
    const Header& hdr, const std::vector<ZeroCopyBuffer::PtrConst>& payload) {
  std::string serialized = hdr.SerializeAsString();
  const uint32_t be_size = htobe32(static_cast<uint32_t>(serialized.size()));
  auto out = std::make_shared<ZeroCopyBuffer>();
  out->Append(std::string(reinterpret_cast<const char*>(&be_size), 4));
  out->Append(std::move(serialized));
  for (const auto& part : payload) {
    // Null and empty parts add no bytes, which agrees with the size 0 the map records for them.
    if (part && !part->empty()) out->Append(*part);
  }
  return out;
}

namespace {

bool SyncDirectory(const std::string& dir) {
  // An empty name stands for the root, because cutting "/a" at its last slash leaves nothing.
  const int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Walks the path from the top: "/a/b" tries "/a" and then "/a/b". Each new directory's parent is
// synced before the next level is made. Levels that already exist are passed over without a sync.
bool MakeDurableMapDirectory(const std::string& path) {
  CHECK(!path.empty());
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash. When no slash is left, pos becomes npos,
    // substr yields the whole path, and the loop ends after that last mkdir.
    pos = path.find('/', pos + 1);
    const std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), 0755) == 0) {
      const size_t slash = dir.rfind('/');
      const std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash);
      if (!SyncDirectory(parent)) {
        LOG(ERROR) << "Unable to sync " << parent << " after creating " << dir << ": "
                   << strerror(errno);
        return false;
      }
    } else if (errno != EEXIST) {
      LOG(ERROR) << "Unable to create " << dir << ": " << strerror(errno);
      return false;
    }
  }
  return true;
}

// The byte order is fixed regardless of the host: 1 becomes 01 followed by seven zero bytes, and
// -1 becomes eight ff bytes.
ZeroCopyBuffer::Ptr DurableMapInt64Serializer(const int64_t& key) {
  const uint64_t le = htole64(static_cast<uint64_t>(key));
  auto out = std::make_shared<ZeroCopyBuffer>();
  out->Append(reinterpret_cast<const char*>(&le), sizeof(le));
  return out;
}

int64_t DurableMapInt64DeSerializer(const ZeroCopyBuffer::PtrConst& buf) {
  // A key of another length ends the process, as it cannot have come from the serializer above.
  CHECK(buf && buf->size() == 8) << "An int64 key is 8 bytes";
  uint64_t le = 0;
  buf->CopyToBuffer(reinterpret_cast<char*>(&le), 0, 8);
  return static_cast<int64_t>(le64toh(le));
}

}  // namespace velantra::storage
