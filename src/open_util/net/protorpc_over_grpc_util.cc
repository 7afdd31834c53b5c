/*
 * Answers whether a port uses TLS, which TLS transport is used and on which port, from
 * process-wide state filled at first use. A port question passes the flags first and reaches the
 * cached marker file only if none of them settles it; the port getters ask that question before
 * they search the protobuf table. The choice between fizz and gRPC is kept apart, under its own
 * lock. Flags are read again at each call, while marker and fizz answers stay fixed until
 * ResetForTesting.
 */
#include "open_util/net/protorpc_over_grpc_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_port_mappings.pb.h"
#include "open_util/thread/spin_lock.h"

DEFINE_string(grpc_override_sunrpc_file_path,
              "/home/velantra/data/kavix/service_identity/service_identity.json",
              "Marker file used to override grpc over sunrpc.");
// Compared exactly and case-sensitively; a value outside the three listed is ignored.
DEFINE_string(force_transport_mode, "",
              "Whether to force TLS Transport. Possible values are grpc,fizz,sunrpc.");
DEFINE_int32(force_tls_for_port, 0, "Sunrpc port that should be forced to use fizz.");
DEFINE_bool(force_sunrpc_port_for_tls, false,
            "Whether to continue using the sunrpc port for tls transport. This is useful for "
            "backwards compatibility with older tools. In production, fizz servers use a "
            "different set of ports.");
DEFINE_string(grpc_net_server_default_cn, "velantra-service",
              "Default common name used by client to connect to grpc serverThis is used to "
              "identify the server CN in server TLS certificatefor authenticating the server");

namespace velantra::net {

namespace {

constexpr uint16_t kTolvanePort = 22222;

// The marker file is read once per process, so that every port and every
// node question of this process sees the same version of it.
struct MarkerCache {
  // Guards the fields below, including during the first read, so callers that race for it cause
  // one read only.
  thread::SpinLock lock{""};
  bool read = false;
  TLSOverrideMarker marker;
  // Answers taken from the marker. Those settled by flags are not stored, so a flag change takes
  // effect at once.
  std::unordered_map<int, bool> per_port;
};

MarkerCache* Cache() {
  // Allocated and never deleted, so it can still be used while static objects are being destroyed
  // at exit.
  static MarkerCache* const cache = new MarkerCache();
  return cache;
}

struct FizzChoice {
  std::mutex mu;
  bool decided = false;
  bool use_fizz = false;
  // A field and not a constant, so that tests can point it elsewhere.
  std::string no_fizz_path = ProtoRpcOverTLSUtil::kNoFizzMarkerPath;
};

FizzChoice* Fizz() {
  static FizzChoice* const choice = new FizzChoice();
  return choice;
}

// Null when the file cannot be opened or read whole.
std::unique_ptr<std::string> ReadMarkerFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    LOG(INFO) << "Unable to open file: " << path;
    return nullptr;
  }
  ZeroCopyBuffer buf(0);
  const bool ok = buf.ReadFromDescriptor(fd, -1, -1);
  while (::close(fd) != 0 && errno == EINTR) {
  }
  // The caller treats a failed read like an absent file, which means TLS off. Handing on partial
  // text could fail to parse and turn TLS on instead.
  if (!ok) return nullptr;
  return std::make_unique<std::string>(buf.ToString());
}

}  // namespace

// Reports problems through state and not as an error, because Enabled gives each kind of bad
// content an answer too.
TLSOverrideMarker TLSOverrideMarker::Parse(const std::string& text, const std::string& path) {
  TLSOverrideMarker m;
  Json::Value value;
  Json::Reader reader;
  if (!reader.parse(text, value, /*collectComments=*/false)) {
    LOG(ERROR) << "Failed to parse TLS override file!." << path;
    m.state = State::kUnparsable;
    return m;
  }
  VLOG(2) << "Parsed Json Value : " << value.toStyledString();
  // Member lookup by name needs an object. Valid JSON such as [1] or 42 ends here.
  if (!value.isObject()) {
    LOG(ERROR) << "Parsed json content is not object type. file name : " << path;
    m.state = State::kNotObject;
    return m;
  }
  m.state = State::kObject;
  // A missing member reads as null, which is neither bool nor numeric, so {} leaves TLS off. The
  // number 1 turns it on.
  const Json::Value& global = value["globalEnabled"];
  // Types the reader cannot read as a bool leave TLS off.
  m.global_enabled = global.isBool() ? global.asBool()
                     : global.isNumeric() ? global.asDouble() != 0
                                          : false;
  const Json::Value& disabled = value["disabledPorts"];
  // Any other type, such as a bare 80, disables no port.
  if (disabled.isArray()) {
    for (const Json::Value& v : disabled) {
      if (v.isString()) {
        m.disabled_ports.push_back(v.asString());
      } else if (v.isIntegral()) {
        // Numbers are turned into text so that 11111 and "11111" match alike. The unsigned branch
        // covers values above the signed 64-bit range, the signed one negatives.
        m.disabled_ports.push_back(v.isUInt64() ? std::to_string(v.asUInt64())
                                                : std::to_string(v.asInt64()));
      }
    }
  }
  return m;
}

// An absent file means TLS off, but a file that is there and damaged means TLS on.
bool TLSOverrideMarker::Enabled(uint16_t port) const {
  switch (state) {
    case State::kAbsent:
      return false;
    case State::kUnparsable:
    case State::kNotObject:
      return true;
    case State::kObject:
      break;
  }
  if (!global_enabled) return false;
  // The general question ignores disabledPorts; it depends on globalEnabled alone.
  if (port == 0) return true;
  // Ports are compared as exact text, so an entry "020000" does not disable port 20000.
  const std::string text = std::to_string(port);
  for (const auto& p : disabled_ports) {
    if (p == text) return false;
  }
  return true;
}

bool ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(uint16_t port) {
  const std::string mode = FLAGS_force_transport_mode;
  // Ahead of the port rules, so a forced mode covers even kTolvanePort.
  if (mode == "fizz" || mode == "grpc") return true;
  if (mode == "sunrpc") return false;
  if (port == kTolvanePort) {
    LOG(INFO) << "Skip tls transport override for tolvane";
    return false;
  }
  // The lower bound keeps port 0 from matching the flag's default of 0, which would turn TLS on in
  // general.
  if (FLAGS_force_tls_for_port >= 1 && FLAGS_force_tls_for_port == port) return true;

  MarkerCache* cache = Cache();
  thread::ScopedSpinLocker locker(&cache->lock);
  auto it = cache->per_port.find(port);
  if (it != cache->per_port.end()) return it->second;
  if (!cache->read) {
    // Set before the attempt, so a file that cannot be read is not tried again and the marker
    // stays at kAbsent.
    cache->read = true;
    const std::string path = FLAGS_grpc_override_sunrpc_file_path;
    auto text = ReadMarkerFile(path);
    if (!text) {
      VLOG(2) << "Grpc override sunrpc marker file is absent.";
    } else {
      cache->marker = TLSOverrideMarker::Parse(*text, path);
    }
  }
  const bool answer = cache->marker.Enabled(port);
  cache->per_port.emplace(port, answer);
  return answer;
}

bool ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport() {
  FizzChoice* choice = Fizz();
  std::lock_guard<std::mutex> lock(choice->mu);
  if (choice->decided) return choice->use_fizz;
  choice->decided = true;
  struct stat st;
  // Only the file's existence counts, not its content. Any stat failure is taken as no marker and
  // selects fizz.
  if (::stat(choice->no_fizz_path.c_str(), &st) == 0) {
    choice->use_fizz = false;
    return false;
  }
  LOG(INFO) << "Enabling fizz transport.";
  gflags::CommandLineFlagInfo info;
  CHECK(gflags::GetCommandLineFlagInfo("contiguous_buffer_use_iobuf", &info));
  // is_default tells whether the flag has been set, not what it holds. Setting it explicitly to
  // its default value is therefore respected as well.
  if (info.is_default) {
    gflags::SetCommandLineOption("contiguous_buffer_use_iobuf", "true");
  } else {
    LOG(INFO) << "Not trying to enable the contiguous buffer "
              << "optimization as the gflag value is already set to: " << info.current_value;
  }
  choice->use_fizz = true;
  return true;
}

namespace {

// The table is the message's schema: the field name carries the plain port and the field number is
// the TLS port. For port 80 and the gRPC prefix, the field grpc_port_for_80 gives 10001.
uint16_t LookUpPort(uint16_t port, const char* prefix, const char* family) {
  if (!ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(port)) return 0;
  // Comes before the search, so ports without a row get an answer too, but after the TLS check, so
  // a port with TLS off still gives 0.
  if (FLAGS_force_sunrpc_port_for_tls) return port;
  const std::string name = std::string(prefix) + std::to_string(port);
  const auto* descriptor = TLSPortConfigProto::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    if (descriptor->field(i)->name() == name) {
      return static_cast<uint16_t>(descriptor->field(i)->number());
    }
  }
  LOG(ERROR) << family << " port mapping not found for: " << port;
  return 0;
}

}  // namespace

uint16_t ProtoRpcOverTLSUtil::GetGrpcPort(uint16_t port) {
  return LookUpPort(port, "grpc_port_for_", "Grpc");
}

uint16_t ProtoRpcOverTLSUtil::GetFizzPort(uint16_t port) {
  return LookUpPort(port, "fizz_port_for_", "Fizz");
}

std::string ProtoRpcOverTLSUtil::DecisionSummary() {
  std::string out;
  {
    // This block releases the marker lock before the fizz lock is taken, so the two are never held
    // together. The summary only reports; it does not trigger the file read.
    MarkerCache* cache = Cache();
    thread::ScopedSpinLocker locker(&cache->lock);
    // Indexed by the numeric value of State, so the order must follow the enum.
    static const char* const kStates[] = {"absent", "unparsable (TLS on)",
                                          "not an object (TLS on)", "object"};
    out += "TLS override marker: ";
    out += cache->read ? kStates[static_cast<int>(cache->marker.state)] : "not read yet";
    if (cache->read && cache->marker.state == TLSOverrideMarker::State::kObject) {
      out += cache->marker.global_enabled ? ", globalEnabled" : ", not globalEnabled";
      out += ", disabledPorts:";
      for (const auto& p : cache->marker.disabled_ports) out += " " + p;
    }
    out += "\n";
    // Lists only ports that got as far as the marker, in no fixed order. The general question
    // appears as port 0.
    for (const auto& [port, on] : cache->per_port) {
      out += "port " + std::to_string(port) + (on ? ": TLS\n" : ": SunRPC\n");
    }
  }
  FizzChoice* choice = Fizz();
  std::lock_guard<std::mutex> lock(choice->mu);
  out += choice->decided ? (choice->use_fizz ? "TLS transport: TLS 1.3\n" : "TLS transport: gRPC\n")
                         : "TLS transport: not chosen yet\n";
  return out;
}

// Clears both decisions but leaves contiguous_buffer_use_iobuf as an earlier fizz choice set it.
void ProtoRpcOverTLSUtil::ResetForTesting(const std::string& no_fizz_path) {
  {
    MarkerCache* cache = Cache();
    thread::ScopedSpinLocker locker(&cache->lock);
    cache->read = false;
    cache->marker = TLSOverrideMarker();
    cache->per_port.clear();
  }
  FizzChoice* choice = Fizz();
  std::lock_guard<std::mutex> lock(choice->mu);
  choice->decided = false;
  choice->use_fizz = false;
  choice->no_fizz_path = no_fizz_path.empty() ? kNoFizzMarkerPath : no_fizz_path;
}

}  // namespace velantra::net
