/*
 * Orders proposals, renders ids and views as text, and turns values, views, proposals and int64
 * keys into bytes and back. A value record is a length, a header and the client bytes:
 * SerializePaxosValue builds it, and SplitLengthPrefixed takes it apart for TryParsePaxosValue, on
 * which ParsePaxosValue rests. Broken preconditions end the process through CHECK, save on the Try
 * path, which hands the failed condition back. The fail-stop handler, kept under its own mutex, is
 * the only state that lasts between calls.
 */
#include "tolvane/server/paxos/base/paxos_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "open_util/base/string_util.h"

namespace velantra::tolvane::server_paxos {

// Compares instead of subtracting, so int64 values far apart cannot overflow. The node_id
// tie-break gives two nodes that picked the same local_num a strict order: (2, 1) beats (1, 9),
// and (1, 1) loses to (1, 2).
int PaxosUtils::ProposalCmp(const ProposalId& a, const ProposalId& b) {
  if (a.local_num() != b.local_num()) return a.local_num() > b.local_num() ? 1 : -1;
  if (a.node_id() != b.node_id()) return a.node_id() > b.node_id() ? 1 : -1;
  return 0;
}

std::string PaxosUtils::PrintPair(int64_t a, int64_t b) { return StringPrintf("[%ld, %ld]", a, b); }

std::string PaxosUtils::ProposalToStr(const ProposalId& p) {
  return PrintPair(p.local_num(), p.node_id());
}

std::string PaxosUtils::InstanceRangeToStr(const InstanceRange& r) {
  return PrintPair(r.min_chosen_instance(), r.max_chosen_instance());
}

std::string PaxosUtils::ViewInfoToStr(const ViewDescriptor& view) {
  if (view.node_ids_size() == 0) return "None";
  std::string out = "[";
  // The separator follows each id and stays when there is no spare: ids 1, 2, 3 give "[1, 2, 3,
  // ]", and a spare 4 makes it "[1, 2, 3, spare 4]".
  for (int64_t id : view.node_ids()) StringPrintf(&out, "%ld, ", id);
  if (view.has_spare_node_id()) StringPrintf(&out, "spare %ld", view.spare_node_id());
  out += "]";
  return out;
}

// Searches node_ids alone, so a spare is not a member, and a null view has no members.
// LeaseManager relies on this to keep such nodes from running for master.
bool PaxosUtils::BelongsToView(int64_t node_id, const std::shared_ptr<const ViewDescriptor>& view) {
  if (!view) return false;
  for (int64_t id : view->node_ids()) {
    if (id == node_id) return true;
  }
  return false;
}

// The buffer must hold at least 4 bytes; SplitLengthPrefixed checks that before it calls.
int32_t PaxosUtils::ReadBigEndianLength(const ZeroCopyBuffer& buf) {
  std::string scratch;
  const auto* p = reinterpret_cast<const uint8_t*>(buf.MakeAccessor()->FetchData(4, &scratch));
  // Going through uint8_t and uint32_t avoids sign extension and shifts into a sign bit: bytes 0,
  // 0, 1, 2 give 258.
  const uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                     uint32_t{p[3]};
  // A set top bit comes out negative, which SplitLengthPrefixed then refuses.
  return static_cast<int32_t>(v);
}

void PaxosUtils::PrependBigEndianLength(ZeroCopyBuffer* buf, uint32_t length) {
  const char bytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length)};
  buf->Insert(0, bytes, 4);
}

ZeroCopyBuffer::Ptr PaxosUtils::SerializePaxosValue(const std::shared_ptr<const PaxosValue>& value) {
  CHECK(value);
  CHECK(value->header);
  CHECK(value->client_value);
  auto out = std::make_shared<ZeroCopyBuffer>();
  CHECK(value->header->SerializeToZeroCopyStream(out->MakeProtoSerializer().get()));
  // Must run between the header and the client bytes: at this point size() is the header's length
  // alone, which is what the prefix has to say.
  PrependBigEndianLength(out.get(), static_cast<uint32_t>(out->size()));
  out->Append(*value->client_value);
  return out;
}

// Sets *header and *rest only on success, and *error only on failure. The order of the checks
// matters, as each one makes the next step possible.
bool PaxosUtils::SplitLengthPrefixed(const std::shared_ptr<const ZeroCopyBuffer>& record,
                                     ZeroCopyBuffer::Ptr* header, ZeroCopyBuffer::Ptr* rest,
                                     std::string* error) {
  if (!record) {
    *error = "record";
    return false;
  }
  // Strictly more than 4, so a bare prefix is refused even when it says 0, while a zero-length
  // header followed by one client byte passes.
  if (!(record->size() > 4)) {
    *error = "record->size() > 4";
    return false;
  }
  const int32_t hdr_size = ReadBigEndianLength(*record);
  if (!(hdr_size >= 0)) {
    *error = "hdr_size >= 0";
    return false;
  }
  // Widened to 64 bits before the 4 is added, since a length close to the int32 maximum would
  // overflow. A 5-byte record that claims an 8-byte header fails as 5 >= 12.
  if (!(record->size() >= int64_t{hdr_size} + 4)) {
    *error = "record->size() >= hdr_size + 4";
    return false;
  }
  *header = record->MakeClone(4, hdr_size);
  *rest = record->MakeClone(4 + int64_t{hdr_size}, -1);
  return true;
}

std::shared_ptr<const PaxosUtils::PaxosValue> PaxosUtils::TryParsePaxosValue(
    const std::shared_ptr<const ZeroCopyBuffer>& record, std::string* error) {
  ZeroCopyBuffer::Ptr hdr_zcbuf;
  ZeroCopyBuffer::Ptr client_value;
  if (!SplitLengthPrefixed(record, &hdr_zcbuf, &client_value, error)) return nullptr;
  auto header = std::make_shared<PaxosValueHeader>();
  if (!header->ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get())) {
    *error = "header->ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get())";
    return nullptr;
  }
  auto value = std::make_shared<PaxosValue>();
  value->header = std::move(header);
  value->client_value = std::move(client_value);
  return value;
}

std::shared_ptr<const PaxosUtils::PaxosValue> PaxosUtils::ParsePaxosValue(
    const std::shared_ptr<const ZeroCopyBuffer>& record) {
  std::string error;
  auto value = TryParsePaxosValue(record, &error);
  CHECK(value) << "Check failed: " << error;
  return value;
}

ZeroCopyBuffer::Ptr PaxosUtils::SerializeViewInfo(const std::shared_ptr<const ViewDescriptor>& view) {
  CHECK(view);
  auto out = std::make_shared<ZeroCopyBuffer>();
  // The partial form does not check required fields but ParseViewInfo does, so the view has to be
  // complete before it is written.
  CHECK(view->SerializePartialToZeroCopyStream(out->MakeProtoSerializer().get()));
  return out;
}

std::shared_ptr<const ViewDescriptor> PaxosUtils::ParseViewInfo(
    const std::shared_ptr<const ZeroCopyBuffer>& zcbuf) {
  auto view_info = std::make_shared<ViewDescriptor>();
  CHECK(view_info->ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get()));
  return view_info;
}

ZeroCopyBuffer::Ptr PaxosUtils::SerializeProposalId(const std::shared_ptr<const ProposalId>& p) {
  CHECK(p);
  auto record = std::make_shared<ZeroCopyBuffer>();
  CHECK(p->SerializePartialToZeroCopyStream(record->MakeProtoSerializer().get()));
  // Parsing the bytes back catches a missing required field, which the partial form lets through,
  // here at the writer instead of later at a reader.
  CHECK(ParseProposalId(record));
  return record;
}

std::shared_ptr<const ProposalId> PaxosUtils::ParseProposalId(
    const std::shared_ptr<const ZeroCopyBuffer>& zcbuf) {
  auto proposal = std::make_shared<ProposalId>();
  CHECK(proposal->ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get()));
  return proposal;
}

ZeroCopyBuffer::Ptr PaxosUtils::Int64Serializer(const int64_t& value) {
  auto out = std::make_shared<ZeroCopyBuffer>();
  out->Append(reinterpret_cast<const char*>(&value), sizeof(value));
  return out;
}

int64_t PaxosUtils::Int64DeSerializer(const std::shared_ptr<const ZeroCopyBuffer>& zcbuf) {
  int64_t result = 0;
  // The size must match exactly; this also guarantees the 8 bytes that the memcpy takes.
  CHECK_EQ(zcbuf->size() * 1ULL, sizeof(result));
  std::string scratch;
  memcpy(&result, zcbuf->MakeAccessor()->FetchData(sizeof(result), &scratch), sizeof(result));
  return result;
}

bool PaxosUtils::DirExists(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  // Also false for a plain file or a directory that cannot be opened; MaybeCreateDir then ends in
  // a fatal mkdir error.
  if (!dir) return false;
  closedir(dir);
  return true;
}

void PaxosUtils::MaybeCreateDir(const std::string& dir_name) {
  if (DirExists(dir_name)) return;
  LOG(INFO) << "Creating directory " << dir_name;
  // Makes one level only, so the parent must already exist.
  CHECK(!mkdir(dir_name.c_str(), 0755)) << strerror(errno);
  std::string parent = dir_name;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  // With trailing slashes gone, "a/b/" yields "a", "/x" yields "/" and a bare "x" yields ".".
  parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  CHECK_GE(fd, 0) << "Unable to open \"" << parent << "\": " << strerror(errno);
  CHECK(!fsync(fd)) << "Cannot sync directory \"" << parent << "\": " << strerror(errno);
  close(fd);
}

namespace {

std::mutex& FailStopMu() {
  // Never destroyed, so a FailStop during process exit still finds a live mutex.
  static auto* mu = new std::mutex();
  return *mu;
}
PaxosUtils::FailStopHandler& FailStopHandlerSlot() {
  static auto* handler = new PaxosUtils::FailStopHandler();
  return *handler;
}

}  // namespace

void PaxosUtils::FailStop(int64_t node_id, const std::string& why) {
  FailStopHandler handler;
  {
    std::lock_guard<std::mutex> l(FailStopMu());
    // Copied under the lock but called outside it, so a handler may itself install another handler
    // or fail-stop another node without deadlock.
    handler = FailStopHandlerSlot();
  }
  // LOG(FATAL) does not return, so an empty handler is never called below.
  if (!handler) LOG(FATAL) << why;
  LOG(ERROR) << "Node " << node_id << " fail-stops: " << why;
  handler(node_id, why);
}

void PaxosUtils::SetFailStopHandlerForTest(FailStopHandler handler) {
  std::lock_guard<std::mutex> l(FailStopMu());
  FailStopHandlerSlot() = std::move(handler);
}

}  // namespace velantra::tolvane::server_paxos
