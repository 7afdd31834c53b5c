/*
 * Carries ProtoRPC messages as opaque SunRPC arguments and results, where procedure 2 adds a
 * CRC32C trailer to each message and procedure 1 sends it bare. The client picks the procedure by
 * negotiation: it tries the highest first and steps down when the server answers PROC_UNAVAIL.
 * When the installed ProtoRpcTlsSwitch covers a port, both sides also create a Fizz or gRPC
 * transport, and the client sends through it unless the whitelist keeps the API on native SunRPC.
 * Callbacks that capture a transport are wrapped by its muter, which the destructors mute and
 * drain before they release anything. The TLS switch, the whitelist, the marker answer and the
 * server map are process-wide state.
 */
#include "open_util/net/protorpc_transport_sunrpc.h"

#include <fcntl.h>
#include <rpc/rpc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/text_format.h>
#include <prometheus/family.h>

#include "open_util/base/crc32c_sse42.h"
#include "open_util/net/protorpc.pb.h"

namespace velantra::net {

namespace {

// The registry merges: the second registration returns the first family.
prometheus::Counter& AddChecksumErrorCounter(prometheus::Registry* registry, const char* type) {
  return prometheus::BuildCounter()
      .Name("sunrpc_transport_checksum_errors")
      .Help("Exports the checksum errors discovered.")
      .Labels({{"component", "sunrpc_transport"}})
      .Register(*registry)
      .Add({{"type", type}});
}

}  // namespace

SunRpcTransportMetricsRegistry* SunRpcTransportMetricsRegistry::Singleton() {
  // Never deleted, so a transport that is still running during static destruction can count errors
  // without touching a dead registry.
  static SunRpcTransportMetricsRegistry* const singleton = new SunRpcTransportMetricsRegistry();
  return singleton;
}

SunRpcTransportMetricsRegistry::SunRpcTransportMetricsRegistry()
    : registry_(std::make_shared<prometheus::Registry>(prometheus::Registry::InsertBehavior::Merge)),
      server_counter_(AddChecksumErrorCounter(registry_.get(), "server")),
      client_counter_(AddChecksumErrorCounter(registry_.get(), "client")) {}

}  // namespace velantra::net

// --- Flags ---------------------------------------------------------------------

DEFINE_string(protorpc_api_whitelist_for_native_sunrpc_file_path, "/home/velantra/bin/sunrpc_api_whitelist.proto.txt",
              "Absolute file path where to read a user supplied whitelist of protorpc apis to use with native "
              "sunrpc. Such apis continue to use sunrpc even when grpc override is enabled. The file should "
              "contain the ProtoRpcApiList in text format.");
DEFINE_int64(protorpc_reload_certs_in_debug_builds_secs, 3600,
             "The amount the time to trigger the alarm to reload certificates in debug builds.");
DEFINE_int64(fizz_num_connections_per_client, 1,
             "Specifies how many concurrent connections to be opened between a client and server pair. Only "
             "used with Fizz transport to improve concurrency");
DEFINE_int32(protorpc_random_sleep_min_secs, 2,
             "Specifies the min value of the random time a server/client has  to wait before cert reload to "
             "avoid mass connection reset.");
DEFINE_int32(protorpc_random_sleep_max_secs, 600,
             "Specifies the max value of the random time a server/client has  to wait before cert reload to "
             "avoid mass connection reset.");
DEFINE_bool(sunrpc_server_transport_disable_checksum_procedure_for_test, false,
            "Test only flag used for testing backwards compatibility.");
DEFINE_bool(protorpc_client_inject_request_checksum_errors_for_test, false,
            "When set, we will inject checksum errors in unit tests when sending requests.");
DEFINE_bool(protorpc_server_inject_result_checksum_errors_for_test, false,
            "When set, we will inject checksum errors in unit tests when sending responses.");
DEFINE_bool(protorpc_client_enable_checksums, true, "Toggle the protorpc checksum functionality.");
DEFINE_string(protorpc_native_sunrpc_always_allowed_services, "velantra.tezmar.stub.RpcService",
              "Comma-separated services that a TLS-switched port always serves over native SunRPC, whatever "
              "the whitelist says.");

namespace velantra::net {

namespace {

// Appended to MarkerState::root by plain concatenation: with a root of "/tmp/x" the file looked
// for is /tmp/x/home/velantra/data/kavix/disable_protorpc_checksum.
constexpr const char* kChecksumMarkerPath = "/home/velantra/data/kavix/disable_protorpc_checksum";

// mu guards both other fields. answer caches the outcome of one stat call: 1 when the marker
// exists, 0 when it does not.
struct MarkerState {
  std::mutex mu;
  std::string root;
  int answer = -1;  // -1 not tested yet
};

MarkerState& Marker() {
  static auto* state = new MarkerState();
  return *state;
}

// The caller must make sure that four bytes exist at offset. The bytes 00 00 01 02 give 258.
uint32_t ReadBigEndian(const ZeroCopyBuffer& buf, int64_t offset) {
  unsigned char b[4];
  buf.CopyToBuffer(reinterpret_cast<char*>(b), offset, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Has the shape that xdrproc_t callers expect. The same routine serves arguments and results,
// since the direction of the transfer is part of the XDR stream.
bool XdrOpaque(XDR* xdrs, void* zcbuf) {
  return ZeroCopyBuffer::XDRZeroCopyBuffer(xdrs, static_cast<ZeroCopyBuffer*>(zcbuf));
}

// Calls that never got a connection have a null handle; they yield an empty string so that log
// statements need no check of their own.
std::string RemoteText(const std::shared_ptr<const TcpConnectionHandle>& handle) {
  return handle ? handle->remote_endpoint()->ToString() : "";
}

std::mutex& ServerMapMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Maps a SunRPC server to the transport that was most recently built on it. Hold ServerMapMutex
// for every access; the map does not own either side.
std::unordered_map<const SunRpcServer*, ServerProtoRpcTransportSunRpc*>& ServerMap() {
  static auto* map = new std::unordered_map<const SunRpcServer*, ServerProtoRpcTransportSunRpc*>();
  return *map;
}

std::mutex& SwitchMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Every switch ever installed stays alive: callers hold references.
std::vector<std::unique_ptr<const ProtoRpcTlsSwitch>>& Switches() {
  // Seeded with a default switch, so back() is valid even before the first Install.
  static auto* all = [] {
    auto* v = new std::vector<std::unique_ptr<const ProtoRpcTlsSwitch>>();
    v->push_back(std::make_unique<ProtoRpcTlsSwitch>());
    return v;
  }();
  return *all;
}

}  // namespace

// Returns the switch installed last. The reference outlives the lock because entries are separate
// heap objects that are never removed, so growth of the vector moves only the pointers. Code that
// keeps a reference goes on seeing that switch after a later Install, which is why the certificate
// callbacks call Get again.
const ProtoRpcTlsSwitch& ProtoRpcTlsSwitch::Get() {
  std::lock_guard<std::mutex> lock(SwitchMutex());
  return *Switches().back();
}

void ProtoRpcTlsSwitch::Install(ProtoRpcTlsSwitch hooks) {
  std::lock_guard<std::mutex> lock(SwitchMutex());
  Switches().push_back(std::make_unique<ProtoRpcTlsSwitch>(std::move(hooks)));
}

// --- Procedures and the checksum trailer ---------------------------------------

uint32_t ComputeCRC32c(const ZeroCopyBuffer& zcbuf) {
  const std::vector<iovec> iov = zcbuf.GetIOVecArray();
  return crc32c::ExtendRegions(0, iov.data(), iov.size());
}

// Decodes the little-endian bytes that MaybeAddChecksum writes: 78 56 34 12 equals 0x12345678. Any
// length other than four is a mismatch.
bool AreChecksumsEqual(uint32_t value, const std::string& bytes) {
  if (bytes.size() != 4) return false;
  uint32_t got = 0;
  for (int i = 3; i >= 0; --i) got = (got << 8) | static_cast<unsigned char>(bytes[i]);
  return got == value;
}

// Under procedure 2, appends a serialized ProtoRpcChecksum followed by its length in four
// big-endian bytes. For example, a 100-byte payload with an 8-byte checksum message grows to 112
// bytes and ends in 00 00 00 08. The length comes last so that the receiver can find the trailer
// from the end. The buffer is changed in place, so calling this twice on one buffer would add two
// trailers.
void MaybeAddChecksum(uint64_t procedure, ZeroCopyBuffer* zcbuf, bool) {
  CHECK(zcbuf);
  if (procedure == 1) return;
  if (procedure != 2) {
    LOG(ERROR) << "Control should not reach here.";
    return;
  }
  // Computed before anything is appended, so the CRC covers the payload alone.
  const uint32_t crc = ComputeCRC32c(*zcbuf);
  ProtoRpcChecksum checksum;
  checksum.set_type(ProtoRpcChecksum::kCRC32);
  // The CRC is stored low byte first whatever the host's byte order, unlike the length below,
  // which goes high byte first. AreChecksumsEqual and ReadBigEndian depend on these two orders.
  const char le[4] = {static_cast<char>(crc), static_cast<char>(crc >> 8), static_cast<char>(crc >> 16),
                      static_cast<char>(crc >> 24)};
  checksum.set_checksum(std::string(le, 4));
  std::string serialized;
  CHECK(checksum.SerializeToString(&serialized));
  const uint32_t length = static_cast<uint32_t>(serialized.size());
  serialized.push_back(static_cast<char>(length >> 24));
  serialized.push_back(static_cast<char>(length >> 16));
  serialized.push_back(static_cast<char>(length >> 8));
  serialized.push_back(static_cast<char>(length));
  zcbuf->Append(std::move(serialized));
}

// Undoes MaybeAddChecksum and leaves only the payload. With the 112-byte example it reads 8 from
// the last four bytes, cuts the buffer to 108, takes out bytes 100 to 107 and checks the CRC over
// the remaining 100. On false the buffer may already have lost its tail, so the caller has to
// discard it.
bool ValidateAndEraseChecksum(uint64_t procedure, ZeroCopyBuffer* zcbuf) {
  if (procedure == 1) return true;
  // Aborts the process on any other number, so callers must settle the procedure first: the server
  // does so with IsProcedureSupported, and the client only sends 1 or 2.
  CHECK_EQ(procedure, 2u) << "Control should not reach here.";
  if (zcbuf->size() < 4) return false;
  const uint32_t length = ReadBigEndian(*zcbuf, zcbuf->size() - 4);
  zcbuf->Erase(zcbuf->size() - 4, 4);
  // The length comes from the peer. It is compared after the four length bytes are gone, so the
  // start offset computed next cannot fall below zero.
  if (length > zcbuf->size()) return false;
  const std::string trailer = zcbuf->Extract(zcbuf->size() - length, length)->ToString();
  ProtoRpcChecksum checksum;
  if (!checksum.ParseFromString(trailer)) return false;
  if (checksum.type() != ProtoRpcChecksum::kCRC32) return false;
  if (!AreChecksumsEqual(ComputeCRC32c(*zcbuf), checksum.checksum())) return false;
  VLOG(100) << "Checksum validation succeeded.";
  return true;
}

// Also forgets the cached answer, so the next query looks at the file system again. Client
// transports that already exist keep the answer they read when they were constructed.
void SetChecksumMarkerRootForTesting(const std::string& root) {
  MarkerState& m = Marker();
  std::lock_guard<std::mutex> lock(m.mu);
  m.root = root;
  m.answer = -1;
}

bool DisableChecksumMarkerFilePresent() {
  MarkerState& m = Marker();
  std::lock_guard<std::mutex> lock(m.mu);
  // The file is looked up once per process, or once per test root, so creating or deleting the
  // marker later has no effect on a running process.
  if (m.answer < 0) {
    struct stat st;
    // Any failure other than absence (a path we may not search) counts as
    // absent: checksums stay on.
    m.answer = stat((m.root + kChecksumMarkerPath).c_str(), &st) == 0 ? 1 : 0;
    if (m.answer) LOG(WARNING) << "Marker file to disable protorpc checksums found.";
  }
  return m.answer == 1;
}

void PrintCRC32HwCapabilitiesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    LOG(INFO) << "Has SSE42 " << crc32c::IsFastCrc32Supported();
    LOG(INFO) << "Has PCLMUL " << (crc32c::HasPCLMULQDQ() ? 1 : 0);
  });
}

// Highest first, the same order the client tries them in. The server itself only tests membership.
std::vector<uint64_t> ConstructServerTransportSupportedProcedures() { return {2, 1}; }

// --- Policy ----------------------------------------------------------------------

std::unique_ptr<NativeSunrpcWhitelist> NativeSunrpcWhitelist::LoadFromFile(const std::string& path) {
  // Never returns null. A file that is absent, unreadable or malformed gives an empty whitelist,
  // which forces no API onto native SunRPC.
  auto whitelist = std::unique_ptr<NativeSunrpcWhitelist>(new NativeSunrpcWhitelist());
  if (path.empty()) return whitelist;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) {
      LOG(INFO) << "Whitelist file " << path << " doesn't exist.";
    } else {
      LOG(ERROR) << "Could not open sunprc api whitelist for reading: " << path << ", errno: " << errno;
    }
    return whitelist;
  }
  ProtoRpcApiList list;
  bool parsed;
  {
    // The stream does not take ownership of fd, so the descriptor is still open after this block
    // and has to be closed by hand, whether or not parsing succeeded.
    google::protobuf::io::FileInputStream input(fd);
    parsed = google::protobuf::TextFormat::Parse(&input, &list);
  }
  int rc;
  do {
    rc = close(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) LOG(ERROR) << "Could not close file: " << path << ", errno: " << errno;
  if (!parsed) {
    LOG(ERROR) << "Failed to parse file " << path;
    return whitelist;
  }
  // Checks every service name before any entry is stored, so one bad name rejects the whole file
  // instead of leaving half a whitelist. A name needs a package: "pkg.Service" passes, "Service"
  // does not.
  for (const auto& port_info : list.port_vec()) {
    for (const auto& svc : port_info.svc_vec()) {
      if (svc.svc_full_name().find('.') == std::string::npos) {
        LOG(ERROR) << "Invalid service name: " << svc.svc_full_name() << ", input file: " << path;
        whitelist->ports_.clear();
        return whitelist;
      }
    }
  }
  for (const auto& port_info : list.port_vec()) {
    const uint16_t port = static_cast<uint16_t>(port_info.server_port() & 0xffff);
    for (const auto& svc : port_info.svc_vec()) {
      // Repeated entries for one port and service merge: their method sets are joined, and a
      // single all_methods entry covers everything. A service listed with neither methods nor
      // all_methods matches nothing.
      Entry& entry = whitelist->ports_[port][svc.svc_full_name()];
      if (svc.all_methods()) {
        entry.all_methods = true;
        continue;
      }
      for (const auto& method : svc.method_name_vec()) entry.methods.insert(method);
    }
  }
  return whitelist;
}

const NativeSunrpcWhitelist* NativeSunrpcWhitelist::GetOrCreateSingleton() {
  // Loaded on first use and kept for the life of the process, so later changes to the flag or the
  // file are not picked up.
  static const NativeSunrpcWhitelist* const singleton =
      LoadFromFile(FLAGS_protorpc_api_whitelist_for_native_sunrpc_file_path).release();
  return singleton;
}

// All parts must match exactly. If port 2000 lists pkg.A with method Get, then pkg.A.Get on 2000
// is forced, while pkg.A.Put on 2000 and pkg.A.Get on 2001 are not.
bool NativeSunrpcWhitelist::ShouldForceSunRpcForPerformance(const std::string& service, const std::string& method,
                                                            uint16_t port) const {
  VLOG(2) << "Checking allowed api on port: " << port << ", svc_name: " << service << ", method_name: " << method;
  auto pit = ports_.find(port);
  if (pit == ports_.end()) return false;
  VLOG(2) << "Found in whitelist, port: " << port;
  auto sit = pit->second.find(service);
  if (sit == pit->second.end()) return false;
  VLOG(2) << "Found in whitelist, svc_name: " << service;
  return sit->second.all_methods || sit->second.methods.count(method) > 0;
}

AllowedSunrpcFilterForSplitPort::AllowedSunrpcFilterForSplitPort(uint16_t port, const NativeSunrpcWhitelist* whitelist)
    : port_(port), whitelist_(whitelist) {
  LOG(INFO) << "Creating rpc filter for server port: " << port;
  std::string names = FLAGS_protorpc_native_sunrpc_always_allowed_services;
  size_t start = 0;
  // Splits on commas and skips empty pieces, so "a,,b," yields a and b. Spaces are kept, so "a, b"
  // stores " b" with its leading blank. The loop admits start == size, which a trailing comma
  // produces; substr accepts that position and returns an empty string.
  while (start <= names.size()) {
    const size_t comma = names.find(',', start);
    const std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) always_allowed_.insert(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

bool AllowedSunrpcFilterForSplitPort::IsApiAllowed(const std::string& service, const std::string& method) const {
  VLOG(2) << "Checking allowed api on port: " << port_ << ", svc_name: " << service << ", method_name: " << method;
  // The always-allowed services are tested first, so they pass even when the whitelist is empty. A
  // null whitelist restricts nothing.
  const bool allowed = always_allowed_.count(service) > 0 || !whitelist_ ||
                       whitelist_->ShouldForceSunRpcForPerformance(service, method, port_);
  if (allowed) {
    // This traffic bypasses TLS and carries unverified credentials.
    LOG_EVERY_N(INFO, 1000) << "Serving " << service << "." << method << " over native SunRPC on TLS port "
                            << port_ << " (" << google::COUNTER << " so far)";
  }
  return allowed;
}

// --- Procedure negotiation ----------------------------------------------------------

ProcedureNegotiator::ProcedureNegotiator(std::vector<uint64_t> priority_order)
    : procedure_priority_order_(std::move(priority_order)), remaining_procedures_to_try_(procedure_priority_order_) {
  CHECK(!procedure_priority_order_.empty());
  // Requires a strictly falling order, which puts the best procedure first and rules out
  // duplicates: {2, 1} is accepted, {1, 2} and {2, 2} abort.
  for (size_t ii = 0; ii + 1 < procedure_priority_order_.size(); ++ii) {
    const size_t jj = ii + 1;
    CHECK_GT(procedure_priority_order_[ii], procedure_priority_order_[jj]);
  }
}

// Moves the negotiated procedure upwards only. If it is already 2, a late success of procedure 1
// returns false and leaves it at 2. When several responses race, exactly one of them gets true for
// a given step, so the caller logs that step once.
bool ProcedureNegotiator::Raise(uint64_t procedure) {
  uint64_t current = negotiated_procedure_.load();
  while (current < procedure) {
    // A failed exchange reloads current, so the loop condition is tested against the latest value.
    if (negotiated_procedure_.compare_exchange_weak(current, procedure)) return true;
  }
  return false;
}

// Forgets procedure if it is the negotiated one and makes the other procedures candidates again.
// With 2 negotiated out of {2, 1}, Reset(2) sets the value to 0 and leaves {1} to try. If
// something else is negotiated, or nothing yet, it changes nothing; that also means only the first
// of several calls failing together rebuilds the list.
void ProcedureNegotiator::Reset(uint64_t procedure) {
  uint64_t expected = procedure;
  if (!negotiated_procedure_.compare_exchange_strong(expected, 0)) return;
  thread::ScopedSpinLocker locker(&lock_);
  remaining_procedures_to_try_.clear();
  for (uint64_t p : procedure_priority_order_) {
    if (p != procedure) remaining_procedures_to_try_.push_back(p);
  }
}

uint64_t ProcedureNegotiator::NextToTry() {
  thread::ScopedSpinLocker locker(&lock_);
  // 0 stands for "nothing left to try", as it stands for "not negotiated" in
  // negotiated_procedure_.
  return remaining_procedures_to_try_.empty() ? 0 : remaining_procedures_to_try_.front();
}

void ProcedureNegotiator::Remove(uint64_t procedure) {
  thread::ScopedSpinLocker locker(&lock_);
  // The procedure may already be gone, because several calls sent with it can be refused at the
  // same time.
  auto it = std::find(remaining_procedures_to_try_.begin(), remaining_procedures_to_try_.end(), procedure);
  if (it != remaining_procedures_to_try_.end()) remaining_procedures_to_try_.erase(it);
}

// --- Client transport -----------------------------------------------------------------

ClientProtoRpcTransportSunRpc::ClientProtoRpcTransportSunRpc(std::shared_ptr<SunRpcClient> client,
                                                             std::shared_ptr<TransportModeDecider> decider,
                                                             uint64_t program, uint64_t version)
    : client_(std::move(client)),
      server_port_(client_->port()),
      program_(program),
      version_(version),
      checksums_disabled_by_marker_(DisableChecksumMarkerFilePresent()),
      random_(ACMRandom::HostnamePidTimeSeed()),
      whitelist_(NativeSunrpcWhitelist::GetOrCreateSingleton()) {
  PrintCRC32HwCapabilitiesOnce();
  negotiator_ = std::make_shared<ProcedureNegotiator>(std::vector<uint64_t>{2, 1});
  LOG(INFO) << "Server ip : " << client_->server_ip().IpAddrStr(false) << " Server port: " << server_port_;
  if (decider) transport_mode_ = decider->GetTransportMode(TcpEndpoint(client_->server_ip(), server_port_));
  const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
  // Returning here leaves both TLS vectors empty, and SendRequest takes that as the sign to use
  // plain SunRPC.
  if (!tls.ShouldOverrideWithTLSTransport(server_port_)) return;
  VLOG(1) << "Underlying client transport supports encryption.";
  auto cred_content = tls.client_params ? tls.client_params() : nullptr;
  CHECK(cred_content);
  LoadTLSTransport(client_->server_ip().IpAddrStr(false), server_port_, cred_content);
  if (tls.register_cert_watch) {
    // Fetches the switch and the credentials afresh on each change, since either may have been
    // replaced since construction.
    std::function<void()> on_change = [this] {
      LOG(INFO) << "Reloading creds for fizz transport to: " << ServerDescription();
      const ProtoRpcTlsSwitch& now = ProtoRpcTlsSwitch::Get();
      auto cred_content = now.client_params ? now.client_params() : nullptr;
      CHECK(cred_content);
      for (TLSTransportInterface* t : tls_transport_raw_ptr_vec_) t->ReloadCerts(cred_content);
    };
    // The watch can fire on another thread, so the callback has to go through the muter before it
    // is handed out; otherwise it could use this transport after its destruction.
    muter_.Wrap(&on_change);
    cert_watch_id_ = tls.register_cert_watch(cred_content->filepath_to_watch, std::move(on_change));
  }
  // LoadTLSTransport returns without a transport when the gRPC port is 0, and builds none when the
  // Fizz connection count is 0. Stopping here keeps a port that requires TLS from quietly falling
  // back to plain SunRPC.
  CHECK(!tls_transport_vec_.empty());
  CHECK(!tls_transport_raw_ptr_vec_.empty());
}

ClientProtoRpcTransportSunRpc::~ClientProtoRpcTransportSunRpc() {
  // Must come first: completions, retries and the certificate callback all use the members
  // released below, so they are shut out and the running ones are awaited.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
  if (cert_watch_id_ != -1) {
    const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
    if (!tls.cancel_cert_watch || !tls.cancel_cert_watch(cert_watch_id_)) LOG(ERROR) << "Unexpected.";
  }
  // The raw pointers refer to objects owned by tls_transport_vec_, so they go before their owners.
  tls_transport_raw_ptr_vec_.clear();
  tls_transport_vec_.clear();
  outstanding_sunrpcs_.clear();
  client_.reset();
}

// Creates transports of one family only. Fizz wins if it is enabled and has a port for this
// server, otherwise gRPC is tried. Fizz may open several parallel connections, gRPC gets one. The
// raw vector gives access to ReloadCerts, while the other vector owns the objects.
void ClientProtoRpcTransportSunRpc::LoadTLSTransport(const std::string& address, uint16_t port,
                                                     std::shared_ptr<const TlsTrustChain> chain) {
  thread::ScopedSpinLocker locker(&lock_);
  CHECK(tls_transport_vec_.empty());
  const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
  const uint16_t fizz_port = tls.ShouldUseFizzForTLSTransport() ? tls.GetFizzPort(port) : 0;
  if (fizz_port != 0) {
    const std::string endpoint = address + ":" + std::to_string(fizz_port);
    LOG(INFO) << "Using Fizz transport for connection " << endpoint << " instead of sunrpc port: " << port << ". "
              << (port == 11111 ? "Replication rpcs may still use sunrpc over 11111." : "");
    for (int64_t i = 0; i < tls.fizz_num_connections_per_client; ++i) {
      auto made = tls.make_client(ProtoRpcTlsSwitch::Family::kFizz, endpoint,
                                  client_->ConstructSunRpcConnectionParams(), chain, client_->ed());
      tls_transport_raw_ptr_vec_.push_back(made.tls);
      tls_transport_vec_.push_back(std::move(made.transport));
    }
    return;
  }
  const uint16_t grpc_port = tls.GetGrpcPort(port);
  if (grpc_port == 0) return;
  const std::string endpoint = TcpEndpoint(client_->server_ip(), grpc_port).ToString();
  LOG(INFO) << "Using GRPC transport for connection " << endpoint << " instead of sunrpc port: " << port;
  auto made = tls.make_client(ProtoRpcTlsSwitch::Family::kGrpc, endpoint, client_->ConstructSunRpcConnectionParams(),
                              chain, client_->ed());
  tls_transport_raw_ptr_vec_.push_back(made.tls);
  tls_transport_vec_.push_back(std::move(made.transport));
}

std::string ClientProtoRpcTransportSunRpc::ServerDescription() const {
  return client_->server_ip().IpAddrStr(true) + ":" + std::to_string(server_port_);
}

// Answers per API and not per connection: even with a TLS transport in place, an API that the
// whitelist keeps on native SunRPC for this port counts as not secure.
bool ClientProtoRpcTransportSunRpc::IsTransportSecure(const std::string& service_name,
                                                      const std::string& method_name) {
  if (tls_transport_raw_ptr_vec_.empty()) return false;
  if (!whitelist_) return true;
  return !whitelist_->ShouldForceSunRpcForPerformance(service_name, method_name, server_port_);
}

void ClientProtoRpcTransportSunRpc::SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                                                bool retry_on_connection_termination, DoneCallback done,
                                                TraceCallback trace, const std::string& service_name,
                                                const std::string& method_name) {
  // A transport_mode_ of 1 sends everything over TLS and overrides the whitelist; in other modes
  // whitelisted APIs stay on native SunRPC.
  if (!tls_transport_vec_.empty() &&
      (transport_mode_ == 1 ||
       !(whitelist_ && whitelist_->ShouldForceSunRpcForPerformance(service_name, method_name, server_port_)))) {
    // Spreads requests at random over the connections. The cast to unsigned keeps the remainder
    // from being negative: with 3 transports, a draw of 7 selects index 1.
    const size_t index = static_cast<uint32_t>(random_.Next()) % tls_transport_vec_.size();
    tls_transport_vec_[index]->SendRequest(std::move(request), timeout_msecs, retry_on_connection_termination,
                                           std::move(done), std::move(trace), service_name, method_name);
    return;
  }
  auto response = std::make_shared<ZeroCopyBuffer>();
  uint64_t procedure;
  std::function<void()> retry;
  // With checksums off, procedure 1 is used without negotiation and retry stays empty, so a
  // PROC_UNAVAIL answer is reported to the caller directly.
  if (!FLAGS_protorpc_client_enable_checksums || checksums_disabled_by_marker_) {
    procedure = 1;
  } else if (negotiator_->negotiated() != 0) {
    procedure = negotiator_->negotiated();
  } else {
    procedure = negotiator_->NextToTry();
    if (procedure == 0) {
      // Posted to the event driver so that done does not run inside the caller's own SendRequest
      // call.
      client_->ed()->Add([done = std::move(done)] {
        done(ProtoRpcStatus::kTransportError, "Procedure negotiation incomplete.", nullptr, nullptr);
      });
      return;
    }
    // The clone is taken before MaybeAddChecksum changes the request. Resending the original would
    // leave the old trailer in the payload, which a server on procedure 1 would take as message
    // data. Each attempt gets the full timeout_msecs again, so a negotiating call can take longer
    // than a single timeout.
    retry = [this, copy = ZeroCopyBuffer::Ptr(request->MakeClone()), timeout_msecs, retry_on_connection_termination,
             done, trace, service_name, method_name] {
      SendRequest(copy, timeout_msecs, retry_on_connection_termination, done, trace, service_name, method_name);
    };
    muter_.Wrap(&retry);
  }
  // Appends to the caller's own buffer under procedure 2, so the caller should not send the same
  // buffer again.
  MaybeAddChecksum(procedure, request.get());
  // The call is given bare pointers to both buffers. The completion closure below holds the owning
  // references that keep them alive until the response has been handled.
  SunRpc::Ptr call = client_->CreateSunRpc(
      program_, version_, procedure, request.get(), reinterpret_cast<xdrproc_t>(XdrOpaque), response.get(),
      reinterpret_cast<xdrproc_t>(XdrOpaque), client_->auth_unix(), retry_on_connection_termination, trace);
  std::list<SunRpc::Ptr>::iterator it;
  {
    thread::ScopedSpinLocker locker(&lock_);
    // A list keeps this iterator valid while other calls come and go, so the completion can remove
    // exactly its own entry. The insertion has to precede the send, because the completion may run
    // before SendRequest returns.
    it = outstanding_sunrpcs_.insert(outstanding_sunrpcs_.end(), call);
  }
  // The request buffer is referenced by the encoded call only through its
  // bytes; keep it with the closure anyway for the argument routine's sake.
  std::function<void()> completion = [this, it, response, done = std::move(done), procedure,
                                      retry = std::move(retry), request]() mutable {
    HandleResponse(it, std::move(response), std::move(done), procedure, std::move(retry));
  };
  muter_.Wrap(&completion);
  call->SendRequest(std::move(completion), timeout_msecs);
}

// Judges the outcome in layers: first the status of the call, then whether the server accepted the
// RPC, then the procedure and last the checksum. Each path either calls done once or hands the
// request over to retry, which then becomes responsible for done.
void ClientProtoRpcTransportSunRpc::HandleResponse(std::list<SunRpc::Ptr>::iterator it,
                                                   std::shared_ptr<ZeroCopyBuffer> response, DoneCallback done,
                                                   uint64_t procedure, std::function<void()> retry) {
  SunRpc::Ptr call;
  {
    thread::ScopedSpinLocker locker(&lock_);
    // Takes over the list's reference before erasing the entry, so the call, and the reply header
    // read from it below, stays valid for the rest of this method.
    call = std::move(*it);
    outstanding_sunrpcs_.erase(it);
  }
  std::shared_ptr<const TcpConnectionHandle> handle = call->connection_handle;
  // Errors still pass on the connection handle, so the caller can tell which server was involved;
  // only the buffer is null.
  auto fail = [&](ProtoRpcStatus::Type type, const char* text) { done(type, text, handle, nullptr); };
  switch (call->status) {
    case SunRpc::kResponseParseError:
      return fail(ProtoRpcStatus::kTransportError, "Error while parsing the response.");
    case SunRpc::kConnectionError:
      return fail(ProtoRpcStatus::kTransportError, "Connection error while communicating with the server.");
    case SunRpc::kTimeout:
      return fail(ProtoRpcStatus::kTimeout, "Timeout while communicating with the server.");
    case SunRpc::kResponseParsed:
      break;
    default:
      LOG(FATAL) << "Unexpected status";
  }
  const rpc_msg* reply = call->response()->header_body();
  if (reply->rm_reply.rp_stat != MSG_ACCEPTED) {
    return fail(ProtoRpcStatus::kTransportError, "Server refused to accept our request.");
  }
  switch (reply->rm_reply.rp_acpt.ar_stat) {
    case SUCCESS:
      break;
    // The server transport in this file sends this status both for arguments it cannot decode and
    // for a failed checksum, so the text has to name both causes.
    case GARBAGE_ARGS:
      return fail(ProtoRpcStatus::kTransportError, "Could not parse request on server, or checksum failure.");
    case PROC_UNAVAIL: {
      LOG(WARNING) << "Procedure " << procedure << " is not available at server: " << ServerDescription();
      // For a first call refused on procedure 2, Remove leaves {1}, Reset does nothing because
      // nothing is negotiated, and the retry goes out with 1. If 1 is refused too, the next
      // attempt finds an empty list and reports an error. If 2 had already been negotiated, Reset
      // restores {1}; this call has no retry and fails, but the next one tries 1.
      negotiator_->Remove(procedure);
      // A server that no longer knows the negotiated procedure (a
      // downgrade) gets a fresh negotiation instead of failing for good.
      negotiator_->Reset(procedure);
      if (retry) {
        client_->ed()->Add(std::move(retry));
        return;
      }
      return fail(ProtoRpcStatus::kTransportError, "Procedure negotiation incomplete.");
    }
    default:
      return fail(ProtoRpcStatus::kTransportError, "Server refused to accept our request.");
  }
  // An accepted call proves that the server knows the procedure, so this is recorded before the
  // checksum is looked at; a damaged response does not undo the negotiation.
  if (negotiator_->Raise(procedure)) {
    LOG(INFO) << "Negotiated to procedure " << procedure << " for connection to: " << RemoteText(handle);
  }
  if (!ValidateAndEraseChecksum(procedure, response.get())) {
    SunRpcTransportMetricsRegistry::Singleton()->IncrementClientErrorCount();
    LOG(ERROR) << "Response checksum mismatch encountered at client side " << "when communicating with: "
               << RemoteText(handle);
    return fail(ProtoRpcStatus::kTransportError, "Response checksum validation failed at client.");
  }
  done(ProtoRpcStatus::kNoError, "", handle, std::move(response));
}

// --- Server transport -------------------------------------------------------------------

ServerProtoRpcTransportSunRpc::ServerProtoRpcTransportSunRpc(std::shared_ptr<SunRpcServer> server,
                                                             uint64_t program, uint64_t version)
    : server_(std::move(server)),
      program_(program),
      version_(version),
      supported_procedures_(ConstructServerTransportSupportedProcedures()) {
  PrintCRC32HwCapabilitiesOnce();
  const uint16_t port = server_->port();
  {
    std::lock_guard<std::mutex> lock(ServerMapMutex());
    // Overwrites an earlier transport on the same server, so a lookup finds the newest one.
    ServerMap()[server_.get()] = this;
  }
  if (port == 0) return;  // the multiplexer calls MaybeInitializeGrpcOverride once it knows the port
  MaybeInitializeGrpcOverride(port);
}

ServerProtoRpcTransportSunRpc::~ServerProtoRpcTransportSunRpc() {
  // From here on no request, response or certificate callback can enter the transport, so its
  // members can be released in turn.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
  {
    std::lock_guard<std::mutex> lock(ServerMapMutex());
    auto it = ServerMap().find(server_.get());
    // A newer transport may have taken over the entry for this server, and its registration must
    // survive.
    if (it != ServerMap().end() && it->second == this) ServerMap().erase(it);
  }
  server_->UnregisterService(program_, version_);
  if (cert_watch_id_ != -1) {
    const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
    if (!tls.cancel_cert_watch || !tls.cancel_cert_watch(cert_watch_id_)) LOG(ERROR) << "Unexpected.";
  }
  split_port_filter_.reset();
  tls_transport_raw_ptr_ = nullptr;
  tls_transport_.reset();
  request_handler_ = nullptr;
}

// Returns null for an unknown server. The lock covers only the lookup and the pointer is not
// owning, so the caller has to keep the transport alive while using it.
ServerProtoRpcTransportSunRpc* ServerProtoRpcTransportSunRpc::GetProtoRpcTransportUsingSunRpcServer(
    const SunRpcServer* server) {
  std::lock_guard<std::mutex> lock(ServerMapMutex());
  auto it = ServerMap().find(server);
  return it == ServerMap().end() ? nullptr : it->second;
}

void ServerProtoRpcTransportSunRpc::RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) {
  // Kept as a member because the TLS transport may be created later; MaybeInitializeGrpcOverride
  // then passes it on. The handler can therefore be registered before or after the port is known.
  request_handler_ = std::move(handler);
  if (tls_transport_) tls_transport_->RegisterRequestHandler(request_handler_);
  std::function<void(const SunRpc::Ptr&)> on_call = [this](const SunRpc::Ptr& call) { HandleRequest(call); };
  muter_.Wrap(&on_call);
  server_->RegisterService(program_, version_, std::move(on_call));
}

void ServerProtoRpcTransportSunRpc::MaybeInitializeGrpcOverride(uint16_t port) {
  // Makes repeated calls harmless once an override exists.
  if (tls_transport_) return;
  const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
  if (!tls.ShouldOverrideWithTLSTransport(port)) return;
  // Stays null on a port without an override. HandleRequest passes it to the handler with each
  // native SunRPC request, while the TLS transport gets no such filter from here.
  split_port_filter_ =
      std::make_unique<AllowedSunrpcFilterForSplitPort>(port, NativeSunrpcWhitelist::GetOrCreateSingleton());
  auto ssl_cred_content = tls.server_params ? tls.server_params() : nullptr;
  CHECK(ssl_cred_content);
  LoadTLSTransport(port, ssl_cred_content);
  if (tls.register_cert_watch) {
    std::function<void()> on_change = [this] {
      const ProtoRpcTlsSwitch& now = ProtoRpcTlsSwitch::Get();
      auto cred_content = now.server_params ? now.server_params() : nullptr;
      CHECK(cred_content);
      // The raw pointer is cleared in the destructor only after the muter has drained, so it is
      // valid whenever this callback runs.
      tls_transport_raw_ptr_->ReloadCerts(cred_content);
    };
    muter_.Wrap(&on_change);
    cert_watch_id_ = tls.register_cert_watch(ssl_cred_content->filepath_to_watch, std::move(on_change));
  }
  // LoadTLSTransport gives up without a transport when there is no gRPC port; that is treated as
  // fatal, not as a reason to go on without TLS.
  CHECK(tls_transport_);
  CHECK(tls_transport_raw_ptr_);
  if (request_handler_) tls_transport_->RegisterRequestHandler(request_handler_);
}

void ServerProtoRpcTransportSunRpc::LoadTLSTransport(uint16_t port, std::shared_ptr<const TlsTrustChain> chain) {
  CHECK(!tls_transport_);
  const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
  // The SunRPC server has to let go of the port before the TLS transport is created, or the two
  // would compete for the same listening address.
  if (tls.ForceSunrpcPortForTls()) {
    LOG(INFO) << "Stopping sunrpc server so that we can re-use the port " << port << " for TLS.";
    server_->Stop();
  }
  const uint16_t fizz_port = tls.ShouldUseFizzForTLSTransport() ? tls.GetFizzPort(port) : 0;
  ProtoRpcTlsSwitch::Made<ProtoRpcServer::Transport> made;
  if (fizz_port != 0) {
    LOG(INFO) << "Server using fizz tranport over port: " << fizz_port << " Original sunrpc port: " << port;
    made = tls.make_server(ProtoRpcTlsSwitch::Family::kFizz, fizz_port, server_->params(),
                           server_->ConstructSunRpcConnectionParams(), server_->num_shards(), chain, server_->ed());
  } else {
    const uint16_t grpc_port = tls.GetGrpcPort(port);
    if (grpc_port == 0) return;
    LOG(INFO) << "Overriding the server transport with TLS. Listening for " << "connections on port " << grpc_port
              << " instead of sunrpc port " << port;
    made = tls.make_server(ProtoRpcTlsSwitch::Family::kGrpc, grpc_port, server_->params(),
                           server_->ConstructSunRpcConnectionParams(), server_->num_shards(), chain, server_->ed());
  }
  tls_transport_ = std::move(made.transport);
  tls_transport_raw_ptr_ = made.tls;
}

bool ServerProtoRpcTransportSunRpc::IsProcedureSupported(uint64_t procedure) const {
  return std::find(supported_procedures_.begin(), supported_procedures_.end(), procedure) !=
         supported_procedures_.end();
}

// Works from cheap checks to costly ones: ping, procedure, decoding, checksum and only then the
// handler. Each early exit sends its own reply, so the client gets an answer instead of waiting
// for its timeout.
void ServerProtoRpcTransportSunRpc::HandleRequest(const SunRpc::Ptr& call) {
  const rpc_msg* header = call->request()->call_header();
  const uint64_t procedure = header->rm_call.cb_proc;
  const uint32_t xid = header->rm_xid;
  if (procedure == NULLPROC) {
    // The ONC null procedure: a standard ping; answer it with no results.
    call->SendResponse(SunRpcServer::EncodeAccepted(xid, SUCCESS));
    return;
  }
  if (!IsProcedureSupported(procedure)) {
    // This answer is what makes a client step down to a lower procedure, so it must not be
    // replaced by a general error.
    call->SendResponse(SunRpcServer::EncodeAccepted(xid, PROC_UNAVAIL));
    return;
  }
  const auto& body = call->request()->header_body_zcbuf();
  // The clone starts behind the RPC call header: with a 40-byte header in a 140-byte message, the
  // remaining 100 bytes are decoded as the arguments.
  ZeroCopyBuffer::Ptr args_region = body->MakeClone(call->request()->header_size());
  auto request = std::make_shared<ZeroCopyBuffer>();
  {
    std::shared_ptr<XDR> xdr = args_region->MakeParserXDR();
    if (!ZeroCopyBuffer::XDRZeroCopyBuffer(xdr.get(), request.get())) {
      call->SendResponse(SunRpcServer::EncodeAccepted(xid, GARBAGE_ARGS));
      return;
    }
  }
  if (!ValidateAndEraseChecksum(procedure, request.get())) {
    SunRpcTransportMetricsRegistry::Singleton()->IncrementServerErrorCount();
    LOG(ERROR) << "Request checksum mismatch encountered at server side. Client is: "
               << RemoteText(call->connection_handle);
    call->SendResponse(SunRpcServer::EncodeAccepted(xid, GARBAGE_ARGS));
    return;
  }
  // Holds because RegisterRequestHandler stores the handler before it registers the service that
  // leads here.
  CHECK(request_handler_);
  // Captures the call by shared pointer, so the handler may answer after this method has returned.
  // The procedure is captured too, because the response must use the same format as the request.
  ProtoRpcServer::ResponseCallback respond = [this, call, procedure](std::shared_ptr<ZeroCopyBuffer> response,
                                                                     std::function<void()> sent) {
    if (sent) {
      auto runner = std::make_shared<SunRpc::ScopedRunner>();
      runner->Reset(std::move(sent));
      // Attached before the reply is handed over, since afterwards it could come too late for the
      // send it is meant to follow.
      call->response()->sent_runner = std::move(runner);
    }
    SendResponse(std::move(response), call, procedure);
  };
  muter_.Wrap(&respond);
  request_handler_(std::move(request), call->connection_handle, std::move(respond), split_port_filter_.get());
}

void ServerProtoRpcTransportSunRpc::SendResponse(std::shared_ptr<ZeroCopyBuffer> response, const SunRpc::Ptr& call,
                                                 uint64_t procedure) {
  // A null response is sent as an empty message, which still gets a trailer under procedure 2.
  if (!response) response = std::make_shared<ZeroCopyBuffer>();
  MaybeAddChecksum(procedure, response.get());
  rpc_msg reply{};
  // The client matches replies to calls by this id, so it must be the one from the request.
  reply.rm_xid = call->request()->call_header()->rm_xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.rm_reply.rp_acpt.ar_verf = _null_auth;
  reply.rm_reply.rp_acpt.ar_stat = SUCCESS;
  // xdr_replymsg writes the reply header and then calls proc on where, which appends the response
  // as the result. The response therefore only has to live until the encoding below is finished.
  reply.rm_reply.rp_acpt.ar_results.where = reinterpret_cast<caddr_t>(response.get());
  reply.rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(XdrOpaque);
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  CHECK(xdr_replymsg(zcbuf->MakeSerializerXDR().get(), &reply));
  call->SendResponse(std::move(zcbuf));
}

}  // namespace velantra::net
