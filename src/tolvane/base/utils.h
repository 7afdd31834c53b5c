// Static helpers shared by the coordination client and server.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/net_interface_info.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/common.pb.h"

namespace grpc {
class ChannelCredentials;
}  // namespace grpc

namespace velantra::net {
class FileWatcher;
class ProtoRpcClientRepository;
}  // namespace velantra::net

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::tolvane {

DECLARE_bool(tolvane_in_test_mode);
DECLARE_bool(tolvane_use_actual_ip_in_unit_test_mode);
DECLARE_bool(tolvane_test_secure_grpc_enable);
DECLARE_int32(command_retry_interval_msecs);
DECLARE_string(tolvane_grpc_credentials_dir);
DECLARE_string(tolvane_node_key_file_name);
DECLARE_string(tolvane_node_cert_file_name);
DECLARE_string(tolvane_ca_cert_file_name);
DECLARE_string(grpc_server_default_cn);
DECLARE_string(tolvane_enforce_secure_grpc_marker_file);

// Where the node helpers find the node's scripts and files and how long the
// scripts may run. The defaults come from a fresh node configuration record.
struct NodeHelperSettings {
  NodeHelperSettings();

  std::string script_dirpath;
  std::string node_id_filepath;
  std::string cluster_reset_state_filepath;
  std::string cluster_disaggregate_state_filepath;
  int primary_interface_timeout_secs = 5;
  int primary_interface_retry_timeout_secs = 10;
  int primary_interface_kill_after_secs = 5;
  int bond_bridge_timeout_secs = 5;
  int ip_preference_timeout_secs = 5;
};

class Utils {
 public:
  using StringMap = std::unordered_map<std::string, std::string>;

  Utils() = delete;

  static void SetTolvaneInTestMode();
  static bool IsTolvaneInTestMode();
  static void SetTolvaneUsingSecureGrpcInTestMode();
  // Both the test mode and the secure-gRPC test switch are set.
  static bool IsTolvaneUsingSecureGrpcInTestMode();

  // Counters are stored as key values of exactly 8 bytes: a signed 64-bit
  // number, least significant byte first. `zcbuf` must exist and be empty.
  static void StoreInt64(int64_t value, const ZeroCopyBuffer::Ptr& zcbuf);
  // `zcbuf` must hold exactly 8 bytes; callers check values from the store
  // before they extract them.
  static void ExtractInt64(const ZeroCopyBuffer::PtrConst& zcbuf, int64_t* value);

  // Removes the 12-byte checksum header (0x0F0F0F0F, Adler-32 of the rest,
  // 0x0F0F0F0F) from the front of `proto_string`. Only a header whose
  // checksum matches is removed, so a value that merely starts with the
  // marker bytes stays whole.
  static void MaybeSkipChecksumInString(std::string* proto_string);

  // Up-time statistics of a constituent over four windows (5 minutes, 1 hour,
  // 1 day, 1 week). Older periods weigh less: a factor of ten per window
  // length of age. Callers serialise access to a record.

  // Records an up event (a new session `session_id`) or a down event (the
  // end of that session) at `now_usecs`. Event times never go back: each is
  // at least 1 usec after the stored ones. An up event with a session id not
  // above the known one, or a down event for another session, leaves the
  // record unchanged.
  static void UpdateConstituentStats(int64_t session_id, bool up,
                                     ConstituentStatsProto* stats,
                                     int64_t now_usecs);
  // Decays the sums since the last down event, adds the running or just
  // ended up period and counts one more period. Applied to a copy before a
  // record is reported.
  static void UpdateAverageUptime(ConstituentStatsProto* stats, int64_t now_usecs);

  // Average up period in seconds in the window, -1.0 when none was counted.
  static double AverageUptime5Min(const ConstituentStatsProto& stats);
  static double AverageUptime1Hour(const ConstituentStatsProto& stats);
  static double AverageUptime1Day(const ConstituentStatsProto& stats);
  static double AverageUptime1Week(const ConstituentStatsProto& stats);

  // Node queries, answered from the node's helper scripts, interfaces and
  // state files. Script answers, the bond maps, the IP preference and the
  // node id are computed once per process; concurrent first callers wait
  // for the first.

  // The primary interface name from the script (empty when it failed).
  static std::string GetPrimaryInterfaceNameFromProductHelper();
  // Runs the script now; one retry after `command_retry_interval_msecs`
  // when it fails or prints nothing. Empty on failure.
  static std::string RunProductHelperAndGetPrimaryInterfaceName();
  // `interface_name`, or the script's answer when it is empty; a bridged
  // bond is replaced by its bridge.
  static std::string GetPrimaryInterfaceName(const std::string& interface_name);

  // The bond script's trimmed output ("bond:bridge" tokens), empty on failure.
  static std::string RunProductHelperAndGetBondBridgeMapping();
  // Assigns the process-wide bond-to-bridge and bridge-to-bond maps.
  static void GetBondBridgeMapping(StringMap& bond_map, StringMap& bridge_map);
  // Builds both maps from the bond script's output: blank-separated tokens,
  // bond before the first colon, bridge after it; other tokens are ignored.
  static void ParseBondBridgeMapping(const std::string& output, StringMap* bond_map,
                                     StringMap* bridge_map);
  static bool IsInterfaceBridged(const std::string& interface_name);
  // Translate between a bond and its bridge, keeping a VLAN suffix ("bond0.5"
  // to "br0.5"); empty when there is no mapping.
  static std::string ConvertPhysicalInterfaceNameToBridgeName(const std::string& interface_name);
  static std::string ConvertBridgeNameToPhysicalInterfaceName(const std::string& interface_name);

  // 1 (IPv4) or 2 (IPv6) from the preference script; 1 when it fails.
  static int RunProductHelperAndGetIpPreference();
  // The script output's leading decimal number; 1 when it has none.
  static int ParseIpPreference(const std::string& output);
  static int GetIpPreference();

  // The node's own (non-virtual) address, empty when it has none.
  static std::string GetNonVipIpAddress();
  // The choice behind GetNonVipIpAddress over `interfaces`: aliases and
  // virtual-network interfaces are skipped; among several candidates the
  // primary interface's address wins (`primary_interface_name` is asked
  // only then).
  static std::string SelectNonVipIpAddress(
      const net::NetInterfaceInfo::InterfaceMap& interfaces, int ip_preference,
      const std::function<std::string()>& primary_interface_name);

  // The node id, -1 when it cannot be read.
  static int64_t GetCurrentNodeId();
  // The "id" of a node id file's text: -1 unless a JSON object with a
  // non-negative 64-bit "id".
  static int64_t ParseNodeIdJson(const std::string& text);

  // State texts of the cluster's state files (empty path: the node's file);
  // the default state when the file or member is missing or not a string.
  static std::string GetClusterNetworkResetState(const std::string& filepath);
  static std::string GetClusterDisaggregateState(const std::string& filepath);
  static bool IsNetwokInPreRebootStateOrNotInResetState(const std::string& filepath);

  // For tests: replaces the node paths and script time limits and forgets
  // every value computed once so far.
  static void SetNodeHelperSettingsForTest(const NodeHelperSettings& settings);

  // TLS credentials of the gRPC tunnel. A content exists only with all
  // three files read and non-empty; the digests are raw 16-byte MD5s.
  struct GrpcCredentialContent_ {
    std::string ca_cert;
    std::string ca_cert_md5;
    std::string node_key;
    std::string node_cert;
    std::string node_cert_md5;
  };

  // Null when a file is missing, unreadable or empty.
  static std::shared_ptr<GrpcCredentialContent_> ReadGrpcCredentialsFromFiles(
      const std::string& dir, const std::string& ca_cert_file_name,
      const std::string& cert_file_name, const std::string& key_file_name);
  // Insecure credentials only when `insecure` asks for them; TLS ones from
  // the files otherwise, or null when they cannot be read, so a caller
  // never drops to plain text by accident.
  static std::shared_ptr<grpc::ChannelCredentials> FetchGrpcChannelCredentials(
      const std::string& dir, const std::string& ca_cert_file_name,
      const std::string& cert_file_name, const std::string& key_file_name, bool insecure);
  // Adds the file's address-to-common-name entries to `map`; false when the
  // file is missing, not a JSON object, or gives no entry. Members whose
  // value is not a string are skipped.
  static bool ReadIpToServerCommonNameMap(const std::string& filepath,
                                          const std::shared_ptr<StringMap>& map);

  // Makes one gRPC client transport per peer. `arg` points to a bool
  // "use the default common name" (null: true). With the per-node name
  // asked for, the peer's name comes from the address-to-name file; while
  // secure gRPC is enforced a peer without an entry gets a transport that
  // fails its calls instead of one that accepts any node's certificate.
  // With `share_channels` the transports of every sharing creator in the
  // process that reach one target with the same name, size limit and
  // credentials ride one channel (one connection), which lives while any of
  // them does; a channel in its reconnect back-off is not handed out again.
  using GrpcTransportCreator = std::function<std::shared_ptr<net::ProtoRpcClient::Transport>(
      const net::TcpEndpoint& remote, const void* arg)>;
  static GrpcTransportCreator MakeGrpcTransportCreator(
      int num_threads, const std::string& dir, const std::string& ca_cert_file_name,
      const std::string& cert_file_name, const std::string& key_file_name,
      const std::string& ip_cn_map_filepath, bool insecure, bool share_channels = false);

  // A client repository on `ed` whose transports are made by the creator
  // above; the allocating caller's context is the creator's argument (a
  // `const bool*` use-default-name switch, or null).
  static std::shared_ptr<net::ProtoRpcClientRepository> CreateGrpcClientRepository(
      std::shared_ptr<thread::EventDriver> ed, int num_threads, const std::string& dir,
      const std::string& ca_cert_file_name, const std::string& cert_file_name,
      const std::string& key_file_name, const std::string& ip_cn_map_filepath, bool insecure,
      bool share_channels = false);

  // Calls `file_updated_cb` with the file's contents after each modify,
  // create or move onto `filepath`, and with null when it was deleted or
  // cannot be read. The watch lasts as long as the returned object.
  static std::shared_ptr<net::FileWatcher> SetWatchOnFileUpdate(
      const std::string& filepath,
      std::function<void(std::shared_ptr<ZeroCopyBuffer>)> file_updated_cb);

  // Secure gRPC is enforced while the marker file exists.
  static bool ShouldEnforceSecureGrpc();
  static void SetEnforceSecureGrpc();
};

}  // namespace velantra::tolvane
