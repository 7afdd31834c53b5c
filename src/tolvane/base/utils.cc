/*
 * Encodes stored counters, strips checksum headers, keeps decaying up-time statistics and answers
 * questions about the local node. The counter, header and statistics helpers work on the buffer or
 * record passed in, while the node queries share one process-wide state. Cached queries go through
 * Once, which keeps the first answer; the cluster state files are read again on each call.
 * Choosing the node's address can need the IP preference, then the primary interface name, then
 * the bond maps, so one cached computation may start another under the same lock.
 */
#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/algorithm/string/trim.hpp>
#include <json/json.h>

#include "configs/node_config.pb.h"
#include "open_util/base/adler32.h"
#include "util/base/json_util.h"
#include "util/misc/process_util.h"
#include "util/misc/subprocess.h"

namespace velantra::tolvane {

DEFINE_bool(tolvane_in_test_mode, false,
            "The coordination service runs in a test set-up.");
DEFINE_bool(tolvane_use_actual_ip_in_unit_test_mode, false,
            "In test mode, still compute the node's real address.");
DEFINE_bool(tolvane_test_secure_grpc_enable, false,
            "In test mode, run the gRPC transports with secure gRPC.");
DEFINE_int32(command_retry_interval_msecs, 5000,
             "Wait before the one retry of the primary interface script.");

namespace {

// Four marker bytes, four checksum bytes and four marker bytes again; the body starts at offset
// 12.
constexpr size_t kChecksumHeaderBytes = 12;
constexpr unsigned char kMarkerByte = 0x0F;

// Reads four bytes from `offset` without a bounds check, so the caller must first make sure that
// the string reaches offset + 4.
bool IsMarker(const std::string& s, size_t offset) {
  for (size_t i = offset; i < offset + 4; ++i) {
    if (static_cast<unsigned char>(s[i]) != kMarkerByte) return false;
  }
  return true;
}

// Window lengths in seconds: 5 minutes, 1 hour, 1 day, 1 week.
constexpr std::array<double, 4> kWindowSecs = {300.0, 3600.0, 86400.0, 604800.0};

// 10^(1/W) per window, so base^-x is 10^(-x/W).
const std::array<double, 4>& DecayBases() {
  // Built on the first call, and by one thread only, as the language guarantees for a local
  // static. For the 5-minute window the base is about 1.0077: an age of 300 seconds gives a weight
  // of 0.1, and 600 seconds gives 0.01.
  static const std::array<double, 4> bases = [] {
    std::array<double, 4> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::pow(10.0, 1.0 / kWindowSecs[i]);
    return b;
  }();
  return bases;
}

// One window's sum and count as accessors of the record.
struct WindowFields {
  // Member function pointers let one loop update all windows, although each window has its own
  // named fields in the record.
  double (ConstituentStatsProto::*time)() const;
  void (ConstituentStatsProto::*set_time)(double);
  double (ConstituentStatsProto::*count)() const;
  void (ConstituentStatsProto::*set_count)(double);
};

// The order must match kWindowSecs, since UpdateAverageUptime uses one index for both tables, and
// the AverageUptime methods pick their window by fixed position.
constexpr std::array<WindowFields, 4> kWindows = {{
    {&ConstituentStatsProto::total_up_time_secs_5_min,
     &ConstituentStatsProto::set_total_up_time_secs_5_min,
     &ConstituentStatsProto::total_up_count_5_min,
     &ConstituentStatsProto::set_total_up_count_5_min},
    {&ConstituentStatsProto::total_up_time_secs_1_hour,
     &ConstituentStatsProto::set_total_up_time_secs_1_hour,
     &ConstituentStatsProto::total_up_count_1_hour,
     &ConstituentStatsProto::set_total_up_count_1_hour},
    {&ConstituentStatsProto::total_up_time_secs_1_day,
     &ConstituentStatsProto::set_total_up_time_secs_1_day,
     &ConstituentStatsProto::total_up_count_1_day,
     &ConstituentStatsProto::set_total_up_count_1_day},
    {&ConstituentStatsProto::total_up_time_secs_1_week,
     &ConstituentStatsProto::set_total_up_time_secs_1_week,
     &ConstituentStatsProto::total_up_count_1_week,
     &ConstituentStatsProto::set_total_up_count_1_week},
}};

// Sum and count fade by the same weight, so their quotient stays an average in seconds. The test
// for a positive count avoids a division by zero and gives -1.0, which no real average can be.
double Average(const ConstituentStatsProto& stats, const WindowFields& w) {
  const double count = (stats.*w.count)();
  return count > 0 ? (stats.*w.time)() / count : -1.0;
}

// One past `usecs`, staying put at the top of the range.
int64_t After(int64_t usecs) {
  // Adding one to the largest value would overflow a signed integer, which is undefined behaviour.
  // At that limit, event times stop growing instead.
  return usecs == std::numeric_limits<int64_t>::max() ? usecs : usecs + 1;
}

constexpr char kPrimaryInterfaceScript[] = "primary_interface_name.sh";
constexpr char kBondBridgeScript[] = "get_bond_bridge_mapping.sh";
constexpr char kIpPreferenceScript[] = "get_ip_preference.sh";
constexpr char kTimeoutTool[] = "/usr/bin/timeout";
constexpr int kIpv4 = 1;
constexpr int kIpv6 = 2;

constexpr char kNotInResetState[] = "kNotInResetState";
constexpr char kPreReboot[] = "kPreReboot";
constexpr char kNotInDisaggregatedState[] = "kNotInDisaggregatedState";

// Interfaces whose addresses are never the node's own: virtual machine,
// container and overlay networks and the service-access interfaces.
constexpr const char* kSkippedInterfacePrefixes[] = {"virbr", "docker", "flannel", "cni",
                                                     "vsa"};

std::string Trimmed(std::string text) {
  boost::algorithm::trim(text);
  return text;
}

struct ScriptResult {
  int exit_status = 0;
  std::string out;
  std::string err;
};

void LogScriptFailure(const char* what, int exit_status, const std::string& out,
                      const std::string& err) {
  LOG(WARNING) << "Failed to get " << what << " with exit "
               << "status: " << exit_status << " Error message: " << err << " " << out;
}

// Runs a script of the node under a time limit, through bash; a failure is
// logged as the failure to get `what`.
ScriptResult RunLimitedScript(const std::string& path, int timeout_secs, const char* what) {
  // The path is quoted because the command is one string for a shell; a blank in the directory
  // name would otherwise split it. A script stopped by the time limit makes the tool exit with a
  // non-zero status, so it takes the same path as a script that failed by itself.
  const std::string cmd =
      std::string(kTimeoutTool) + " " + std::to_string(timeout_secs) + " " + ShellQuote(path);
  Subprocess proc(cmd, Subprocess::Options().pipeStdout().pipeStderr());
  ScriptResult result;
  // Both pipes are drained before the wait. Waiting first could hang, because a script that fills
  // a pipe blocks until somebody reads it.
  std::tie(result.out, result.err) = proc.communicate();
  result.exit_status = proc.wait().exitStatus();
  if (result.exit_status != 0) LogScriptFailure(what, result.exit_status, result.out, result.err);
  return result;
}

struct NodeHelperState {
  // This is the inner lock: computations that hold cache_mu call Settings(), which takes it. Code
  // that needs both must take cache_mu first, or two threads could block each other.
  std::mutex settings_mu;
  NodeHelperSettings settings;

  // Values computed once; recursive since one computation may need another
  // (the primary interface asks for the bond maps).
  std::recursive_mutex cache_mu;
  // An unset optional means "not computed yet". A failed query still stores a value, such as an
  // empty name or -1, and so counts as computed.
  std::optional<std::string> script_primary_interface;
  std::optional<std::string> primary_interface_for_empty_name;
  std::optional<std::string> primary_interface_for_address;
  std::optional<std::pair<Utils::StringMap, Utils::StringMap>> bond_bridge_maps;
  std::optional<int> ip_preference;
  std::optional<int64_t> node_id;
};

NodeHelperState& State() {
  // Allocated once and not deleted, so threads that still run while the process exits can go on
  // using the locks and values.
  static NodeHelperState* const state = new NodeHelperState();
  return *state;
}

// Hands out a copy, so a slow script runs without holding settings_mu and works with one
// consistent set of paths and limits.
NodeHelperSettings Settings() {
  NodeHelperState& state = State();
  std::lock_guard<std::mutex> lock(state.settings_mu);
  return state.settings;
}

// Computes `slot` once under the cache lock.
template <typename T, typename Fn>
T Once(std::optional<T> NodeHelperState::*slot, Fn compute) {
  // The lock stays held while `compute` runs, so callers of other slots wait as well, even through
  // a script's time limit. `compute` may ask for a different slot but not for its own, which would
  // recurse without end. If it throws, the slot stays unset and the next caller tries again. The
  // result is returned as a copy, so callers cannot change the cached value.
  NodeHelperState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.cache_mu);
  if (!(state.*slot)) state.*slot = compute();
  return *(state.*slot);
}

// Translates through one of the bond maps, keeping a VLAN suffix.
std::string TranslateInterface(const std::string& interface_name, bool from_bond) {
  // Only the part before the first dot is looked up. Without a dot, `find` gives npos and `substr`
  // takes the whole name. The suffix is added back only after a match, so an unmapped "bond7.5"
  // gives an empty string and not ".5".
  const size_t dot = interface_name.find('.');
  const std::string base = interface_name.substr(0, dot);
  Utils::StringMap bond_map, bridge_map;
  Utils::GetBondBridgeMapping(bond_map, bridge_map);
  const Utils::StringMap& map = from_bond ? bond_map : bridge_map;
  const auto it = map.find(base);
  if (it == map.end()) return "";
  std::string result = it->second;
  if (dot != std::string::npos) result += "." + interface_name.substr(dot + 1);
  LOG(INFO) << interface_name << " mapped to " << result;
  return result;
}

// The member `member` of the JSON object in `filepath`, `fallback` when the
// file cannot be read or the member is missing or not a string.
std::string ReadStateMember(const std::string& filepath, const char* member,
                            const std::string& fallback) {
  Json::Value root;
  // The object test must come before the member lookup, because JsonCpp does not accept a string
  // key on an array or a number. A missing member reads as null, so it cannot be told from an
  // explicit null; both give the fallback without a log line.
  if (!JsonUtil::ReadFile(filepath, &root, false) || !root.isObject()) return fallback;
  const Json::Value& value = root[member];
  if (value.isNull()) return fallback;
  if (!value.isString()) {
    LOG(WARNING) << filepath << ": \"" << member << "\" is not a string";
    return fallback;
  }
  return value.asString();
}

}  // namespace

NodeHelperSettings::NodeHelperSettings() {
  const configs::NodeConfigProto defaults;
  script_dirpath = defaults.software_bin_dirpath();
  node_id_filepath = defaults.node_id_filepath();
  cluster_reset_state_filepath = defaults.cluster_reset_state_filepath();
  cluster_disaggregate_state_filepath = defaults.cluster_disaggregate_state_filepath();
}

void Utils::SetTolvaneInTestMode() { FLAGS_tolvane_in_test_mode = true; }

bool Utils::IsTolvaneInTestMode() { return FLAGS_tolvane_in_test_mode; }

// Has no visible effect through IsTolvaneUsingSecureGrpcInTestMode until test mode is on too. The
// two setters may be called in either order.
void Utils::SetTolvaneUsingSecureGrpcInTestMode() {
  FLAGS_tolvane_test_secure_grpc_enable = true;
}

bool Utils::IsTolvaneUsingSecureGrpcInTestMode() {
  return FLAGS_tolvane_in_test_mode && FLAGS_tolvane_test_secure_grpc_enable;
}

void Utils::StoreInt64(int64_t value, const ZeroCopyBuffer::Ptr& zcbuf) {
  CHECK(zcbuf);
  CHECK(zcbuf->size() == 0);
  // Shifting an unsigned copy gives the same bytes on any host: 258 is stored as 02 01 followed by
  // six zero bytes, and -1 as eight FF bytes.
  const uint64_t bits = static_cast<uint64_t>(value);
  char bytes[sizeof(bits)];
  for (size_t i = 0; i < sizeof(bits); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  zcbuf->Append(bytes, sizeof(bytes));
}

void Utils::ExtractInt64(const ZeroCopyBuffer::PtrConst& zcbuf, int64_t* value) {
  CHECK(zcbuf);
  CHECK(value);
  CHECK(zcbuf->size() == static_cast<int64_t>(sizeof(*value)))
      << "zcbuf->size() == sizeof(*value)";
  std::string scratch;
  const auto* data = reinterpret_cast<const unsigned char*>(
      zcbuf->MakeAccessor()->FetchData(sizeof(*value), &scratch));
  uint64_t bits = 0;
  // Each byte is widened to 64 bits before its shift; as a plain int, a shift by 32 or more would
  // be undefined. The unsigned sum is cast back at the end, so negative numbers survive the round
  // trip with StoreInt64.
  for (size_t i = 0; i < sizeof(bits); ++i) bits |= static_cast<uint64_t>(data[i]) << (8 * i);
  *value = static_cast<int64_t>(bits);
}

void Utils::MaybeSkipChecksumInString(std::string* proto_string) {
  CHECK(proto_string);
  const std::string& s = *proto_string;
  // The length test comes first, since IsMarker reads up to offset 12 unchecked. A string of
  // exactly 12 bytes passes it and is checked as a header with an empty body.
  if (s.size() < kChecksumHeaderBytes || !IsMarker(s, 0) || !IsMarker(s, 8)) return;
  uint32_t stored = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The stored checksum is least significant byte first. The cast to unsigned char keeps bytes
    // from 0x80 up from being sign-extended and setting the higher bits.
    stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[4 + i])) << (8 * i);
  }
  Adler32 adler;
  adler.Accumulate(s.data() + kChecksumHeaderBytes, s.size() - kChecksumHeaderBytes);
  if (adler.checksum() != stored) return;
  proto_string->erase(0, kChecksumHeaderBytes);
}

void Utils::UpdateConstituentStats(int64_t session_id, bool up,
                                   ConstituentStatsProto* stats,
                                   int64_t now_usecs) {
  CHECK(stats);
  // Moves the event past both stored times, so up and down times are strictly ordered even if the
  // clock steps back. With a stored down time of 100, an up time of 200 and a clock at 150, the
  // event is recorded at 201.
  const int64_t event_usecs = std::max(
      {After(stats->last_down_time_usecs()), After(stats->last_up_time_usecs()), now_usecs});
  if (up) {
    // Session ids must grow, so a repeated or late up event cannot restart the running period or
    // bring back an older session.
    if (stats->has_last_known_session_id() && session_id <= stats->last_known_session_id()) {
      LOG(WARNING) << "Ignoring up event of session " << session_id
                   << " not after known session " << stats->last_known_session_id();
      return;
    }
    stats->set_last_known_session_id(session_id);
    stats->set_last_up_time_usecs(event_usecs);
    return;
  }
  // A down event without any recorded up event has no period to close, so it is dropped without a
  // warning.
  if (!stats->has_last_up_time_usecs()) return;
  if (!stats->has_last_known_session_id() || stats->last_known_session_id() != session_id) {
    LOG(WARNING) << "Ignoring down event of session " << session_id
                 << ", known session " << stats->last_known_session_id();
    return;
  }
  // Must run before the new down time is stored. It needs the old down time to measure how far the
  // sums have aged, and the new one would make the period that is just ending look closed.
  UpdateAverageUptime(stats, event_usecs);
  stats->set_last_down_time_usecs(event_usecs);
}

void Utils::UpdateAverageUptime(ConstituentStatsProto* stats, int64_t now_usecs) {
  CHECK(stats);
  if (!stats->has_last_up_time_usecs()) return;
  const auto& bases = DecayBases();
  // Differences in double: stored times from a peer may be far apart.
  const auto secs_since = [now_usecs](int64_t usecs) {
    return (static_cast<double>(now_usecs) - static_cast<double>(usecs)) / 1e6;
  };
  if (stats->has_last_down_time_usecs()) {
    // A sum of 100 seconds over one period, aged by a full window, shrinks to 10 over 0.1; a new
    // 40-second period then gives 50 / 1.1, about 45.5 seconds on average. The floor of one second
    // keeps the weight below 1, even when the stored down time lies after `now_usecs`, so old sums
    // never grow.
    const double age_secs = std::max(secs_since(stats->last_down_time_usecs()), 1.0);
    for (size_t i = 0; i < kWindows.size(); ++i) {
      const double weight = std::pow(bases[i], -age_secs);
      const WindowFields& w = kWindows[i];
      (stats->*w.set_time)((stats->*w.time)() * weight);
      (stats->*w.set_count)((stats->*w.count)() * weight);
    }
  }
  // The last period is open while the newest up time is later than the newest down time.
  // UpdateConstituentStats never records equal times below the top of the range, so the comparison
  // is clear there.
  const bool period_open = stats->last_down_time_usecs() < stats->last_up_time_usecs();
  const double up_secs = period_open ? std::max(secs_since(stats->last_up_time_usecs()), 1.0) : 0.0;
  for (const WindowFields& w : kWindows) {
    (stats->*w.set_time)((stats->*w.time)() + up_secs);
    (stats->*w.set_count)((stats->*w.count)() + 1.0);
  }
}

double Utils::AverageUptime5Min(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[0]);
}
double Utils::AverageUptime1Hour(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[1]);
}
double Utils::AverageUptime1Day(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[2]);
}
double Utils::AverageUptime1Week(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[3]);
}

std::string Utils::RunProductHelperAndGetPrimaryInterfaceName() {
  const NodeHelperSettings settings = Settings();
  const std::string path = settings.script_dirpath + "/" + kPrimaryInterfaceScript;
  int exit_status = 0;
  auto texts = util::misc::TimedExecuteLinuxCommand(
      ShellQuote(path), exit_status, settings.primary_interface_timeout_secs,
      settings.primary_interface_kill_after_secs);
  std::string name = Trimmed(texts.first);
  // An empty answer is retried like a failure. The second run replaces both the status and the
  // texts, so only its outcome decides what is returned and logged. Called through Once, the sleep
  // happens under the cache lock and delays the other cached queries as well.
  if (exit_status != 0 || name.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(FLAGS_command_retry_interval_msecs));
    texts = util::misc::TimedExecuteLinuxCommand(
        ShellQuote(path), exit_status, settings.primary_interface_retry_timeout_secs,
        settings.primary_interface_kill_after_secs);
    name = Trimmed(texts.first);
  }
  if (exit_status != 0) {
    LogScriptFailure("primary interface name", exit_status, texts.first, texts.second);
    return "";
  }
  LOG(INFO) << "Primary interface name is '" << name << "'";
  return name;
}

std::string Utils::GetPrimaryInterfaceNameFromProductHelper() {
  return Once(&NodeHelperState::script_primary_interface,
              [] { return RunProductHelperAndGetPrimaryInterfaceName(); });
}

std::string Utils::GetPrimaryInterfaceName(const std::string& interface_name) {
  // The value cached for an empty name is the script's answer before any bridge translation. The
  // translation below is done on each call, but from the cached maps: with "bond0:br0", both an
  // empty name that resolves to bond0 and an explicit "bond0" give "br0".
  std::string name = interface_name.empty()
                         ? Once(&NodeHelperState::primary_interface_for_empty_name,
                                [] { return GetPrimaryInterfaceNameFromProductHelper(); })
                         : interface_name;
  if (IsInterfaceBridged(name)) name = ConvertPhysicalInterfaceNameToBridgeName(name);
  return name;
}

std::string Utils::RunProductHelperAndGetBondBridgeMapping() {
  const NodeHelperSettings settings = Settings();
  const ScriptResult result = RunLimitedScript(
      settings.script_dirpath + "/" + kBondBridgeScript, settings.bond_bridge_timeout_secs,
      "bond bridge mapping");
  if (result.exit_status != 0) return "";
  const std::string output = Trimmed(result.out);
  LOG(INFO) << "Bond bridge mapping output is '" << output << "'";
  return output;
}

void Utils::ParseBondBridgeMapping(const std::string& output, StringMap* bond_map,
                                   StringMap* bridge_map) {
  size_t start = 0;
  // The condition includes the end of the text so that the last token, which no blank follows, is
  // handled too. Repeated blanks and an empty output produce empty tokens, which have no colon and
  // are passed over. If a bond or a bridge appears twice, the later pair replaces the earlier one
  // in that map.
  while (start <= output.size()) {
    size_t end = output.find(' ', start);
    if (end == std::string::npos) end = output.size();
    const std::string token = output.substr(start, end - start);
    const size_t colon = token.find(':');
    if (colon != std::string::npos) {
      const std::string bond = token.substr(0, colon);
      const std::string bridge = token.substr(colon + 1);
      (*bond_map)[bond] = bridge;
      (*bridge_map)[bridge] = bond;
    }
    start = end + 1;
  }
}

void Utils::GetBondBridgeMapping(StringMap& bond_map, StringMap& bridge_map) {
  // Both maps come from one script run and are cached as a pair, so they always describe the same
  // mapping. A failed script leaves both empty. The caller's maps are overwritten, not merged.
  const auto maps = Once(&NodeHelperState::bond_bridge_maps, [] {
    std::pair<StringMap, StringMap> built;
    ParseBondBridgeMapping(RunProductHelperAndGetBondBridgeMapping(), &built.first,
                           &built.second);
    return built;
  });
  bond_map = maps.first;
  bridge_map = maps.second;
}

bool Utils::IsInterfaceBridged(const std::string& interface_name) {
  // Names that do not start with "bond" are answered before the maps are needed, so a node with a
  // plain primary interface does not run the bond script for this.
  if (interface_name.rfind("bond", 0) != 0) {
    LOG(INFO) << __PRETTY_FUNCTION__ << ": passed interface not bond." << interface_name;
    return false;
  }
  StringMap bond_map, bridge_map;
  GetBondBridgeMapping(bond_map, bridge_map);
  const bool bridged = bond_map.count(interface_name) > 0;
  LOG(INFO) << __PRETTY_FUNCTION__ << " " << interface_name
            << (bridged ? " is bridged." : " is not bridged.");
  return bridged;
}

std::string Utils::ConvertPhysicalInterfaceNameToBridgeName(const std::string& interface_name) {
  return TranslateInterface(interface_name, true);
}

std::string Utils::ConvertBridgeNameToPhysicalInterfaceName(const std::string& interface_name) {
  return TranslateInterface(interface_name, false);
}

int Utils::ParseIpPreference(const std::string& output) {
  const std::string text = Trimmed(output);
  size_t digits = 0;
  // Stopping at nine digits keeps the number at 999999999 or less, which fits an int, so `stoi`
  // cannot throw for range. "2\n" gives 2, while "v6" and "-2" have no leading digit and give 1.
  // Other numbers pass through here; SelectNonVipIpAddress treats them as IPv4.
  while (digits < text.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    ++digits;
  }
  if (digits == 0) return kIpv4;
  return std::stoi(text.substr(0, digits));
}

int Utils::RunProductHelperAndGetIpPreference() {
  const NodeHelperSettings settings = Settings();
  const ScriptResult result = RunLimitedScript(
      settings.script_dirpath + "/" + kIpPreferenceScript, settings.ip_preference_timeout_secs,
      "IP preference");
  if (result.exit_status != 0) return kIpv4;
  LOG(INFO) << "IP preference is '" << Trimmed(result.out) << "'";
  return ParseIpPreference(result.out);
}

int Utils::GetIpPreference() {
  // Tested before the cache, so this answer is not stored, and clearing the flag later still lets
  // the script decide.
  if (FLAGS_tolvane_use_actual_ip_in_unit_test_mode) return kIpv4;
  return Once(&NodeHelperState::ip_preference, [] { return RunProductHelperAndGetIpPreference(); });
}

std::string Utils::SelectNonVipIpAddress(
    const net::NetInterfaceInfo::InterfaceMap& interfaces, int ip_preference,
    const std::function<std::string()>& primary_interface_name) {
  if (ip_preference != kIpv4 && ip_preference != kIpv6) {
    LOG(WARNING) << "Unknown IP preference " << ip_preference << ", using IPv4";
    ip_preference = kIpv4;
  }
  std::string chosen;
  for (const auto& [name, interface] : interfaces) {
    // A colon marks an alias such as "eth0:1", which carries an additional address and not the
    // interface's own.
    if (!interface || name.find(':') != std::string::npos) continue;
    bool skipped = false;
    for (const char* prefix : kSkippedInterfacePrefixes) {
      // Matches at the start of the name only: "docker0" is skipped, "mydocker" is not.
      if (name.rfind(prefix, 0) == 0) skipped = true;
    }
    if (skipped) continue;
    std::string address;
    if (ip_preference == kIpv4) {
      const net::Ip4Address ip4 = interface->GetGlobalIpv4Address();
      if (ip4.addr() == 0) continue;
      address = ip4.ToString();
    } else {
      for (const auto& [ip6, prefix_len] : interface->ip6_addresses) {
        if (ip6.IsLoopbackAddress() || ip6.IsLinkLocalAddress()) continue;
        if (ip6 == net::Ip6Address()) break;
        address = ip6.ToString();
        break;
      }
      if (address.empty()) continue;
    }
    LOG(INFO) << "interface " << name << " address " << address;
    // The first candidate is taken without asking for the primary interface, so a node with a
    // single address does not pay for the script.
    if (chosen.empty()) {
      chosen = address;
      continue;
    }
    LOG(WARNING) << "Found a node with multiple non vip non vlan ip " << "addresses.";
    const std::string primary = primary_interface_name();
    // With eth0 seen before eth1, a primary of eth1 replaces the choice, and a primary of eth0
    // keeps it. A primary that is not among the candidates leaves the first one in place. An empty
    // name, as after a failed script, lets each later candidate replace the one before.
    if (!primary.empty() && primary != name) {
      LOG(INFO) << "Skipping non primary interface address: " << address << " of interface "
                << name;
      continue;
    }
    chosen = address;
  }
  return chosen;
}

std::string Utils::GetNonVipIpAddress() {
  if (FLAGS_tolvane_in_test_mode && !FLAGS_tolvane_use_actual_ip_in_unit_test_mode) {
    return "127.0.0.1";
  }
  const int preference = GetIpPreference();
  const auto interfaces = net::NetInterfaceInfo::GetInterfaceMap(false);
  if (!interfaces) return "";
  // Passed as a function so that the script runs only when there is a choice to make. The name has
  // already been translated to its bridge, so a bridged bond is compared under the bridge's name.
  // Its own slot makes repeated questions during the loop cheap.
  return SelectNonVipIpAddress(*interfaces, preference, [] {
    return Once(&NodeHelperState::primary_interface_for_address,
                [] { return GetPrimaryInterfaceName(""); });
  });
}

int64_t Utils::ParseNodeIdJson(const std::string& text) {
  Json::Value root;
  if (!JsonUtil::ConvertStringToJSON(text, &root) || !root.isObject()) return -1;
  const Json::Value& id = root["id"];
  // The type test comes before the conversion, because asInt64 throws on values it cannot convert.
  // {"id": 7} gives 7; the string "7", a missing id, a negative number or one beyond 64 bits gives
  // -1.
  if (!id.isInt64() || id.asInt64() < 0) return -1;
  return id.asInt64();
}

int64_t Utils::GetCurrentNodeId() {
  // A -1 is cached like a real id, so a node id file that appears or is repaired later is not
  // noticed while the process runs.
  return Once(&NodeHelperState::node_id, [] {
    const std::string path = Settings().node_id_filepath;
    // A damaged file gives -1 like a missing one instead of ending the
    // process: callers already handle an unknown id.
    std::ifstream file(path);
    std::stringstream text;
    if (file) text << file.rdbuf();
    const int64_t id = file ? ParseNodeIdJson(text.str()) : -1;
    if (id < 0) LOG(ERROR) << "Cannot read a valid id from " << path;
    return id;
  });
}

// Not cached: each call reads the file, so a change of state is seen by the next query.
std::string Utils::GetClusterNetworkResetState(const std::string& filepath) {
  return ReadStateMember(filepath.empty() ? Settings().cluster_reset_state_filepath : filepath,
                         "resetState", kNotInResetState);
}

std::string Utils::GetClusterDisaggregateState(const std::string& filepath) {
  return ReadStateMember(
      filepath.empty() ? Settings().cluster_disaggregate_state_filepath : filepath,
      "disaggregateState", kNotInDisaggregatedState);
}

bool Utils::IsNetwokInPreRebootStateOrNotInResetState(const std::string& filepath) {
  const std::string state = GetClusterNetworkResetState(filepath);
  // A missing or unreadable file also gives true, because GetClusterNetworkResetState then falls
  // back to kNotInResetState.
  return state == kPreReboot || state == kNotInResetState;
}

void Utils::SetNodeHelperSettingsForTest(const NodeHelperSettings& settings) {
  NodeHelperState& state = State();
  // Held across the whole replacement. A computation already running under the old settings
  // finishes first and its result is then cleared, so no stale value can land in a slot after the
  // reset.
  std::lock_guard<std::recursive_mutex> cache_lock(state.cache_mu);
  {
    std::lock_guard<std::mutex> lock(state.settings_mu);
    state.settings = settings;
  }
  // Each cached slot of NodeHelperState needs its reset here; one left out would keep answering
  // from the previous settings.
  state.script_primary_interface.reset();
  state.primary_interface_for_empty_name.reset();
  state.primary_interface_for_address.reset();
  state.bond_bridge_maps.reset();
  state.ip_preference.reset();
  state.node_id.reset();
}

}  // namespace velantra::tolvane
