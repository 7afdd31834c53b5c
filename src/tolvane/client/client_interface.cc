/*
 * Builds validated updates and read-modify-write operations on top of the client's virtual key
 * requests. An update of a key that has a validator is preceded by a lookup and judged before it
 * reaches UpdateKeyInl; other updates go there directly. AtomicIncrement and TransformKey look up
 * the key, compute the new value and call UpdateKey with the version they read, starting over on
 * kStale. The lookup and update callbacks made here capture this and are wrapped by
 * callback_muter_, which the destructor mutes and waits for.
 */
#include "tolvane/client/client_interface.h"

#include <glog/logging.h>

#include <utility>

#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/utils.h"

DEFINE_bool(tolvane_client_cluster_config_validation_disabled, false,
            "Disables validation of cluster config updates done through the tolvane client.");
DEFINE_bool(tolvane_client_disable_vendrel_mode_stickiness_check, false,
            "Allows changing the newvendrel bit of the cluster config.");
DEFINE_bool(tolvane_client_disable_zolt_cfiledb_bextor_stickiness_check, false,
            "Allows changing the zolt cfiledb bextor bit of the cluster config.");
DEFINE_bool(tolvane_client_disable_node_resources_stickiness_check, false,
            "Allows changing a node's memory and CPU resources in the cluster config.");
DEFINE_bool(tolvane_allow_metadata_fault_tolerance_factor_switch, true,
            "Allows changing the metadata fault tolerance factor of the cluster config.");
DEFINE_bool(tolvane_client_cluster_config_entity_removal_sanity_check, true,
            "Refuses cluster config updates that remove a node or disk before every service acked "
            "its removal.");
DEFINE_bool(tolvane_use_in_memory_impl, false,
            "Use an in-memory tolvane server inside this process (tests only).");
DEFINE_string(tolvane_endpt, "127.0.0.1", "Endpoint (host or host:port) of the tolvane server.");
DEFINE_bool(tolvane_use_hammer_client, false, "Use the load-test tolvane client.");

namespace velantra::tolvane::client {

// An empty config by default, so that untouched Params pass the constructor's null check.
ClientInterface::Params::Params() : node_config_proto(std::make_shared<configs::NodeConfigProto>()) {}

ClientInterface::ClientInterface(const Params& params) {
  CHECK(params.node_config_proto) << "params.node_config_proto ";
  // The flag is read once per client: changing it later neither adds nor removes this validator on
  // an existing client.
  if (!FLAGS_tolvane_client_cluster_config_validation_disabled) {
    CHECK(update_key_validators_.emplace(params.node_config_proto->cluster_config_key(), &ValidateClusterConfigUpdate)
              .second);
  }
}

ClientInterface::~ClientInterface() {
  // Mute before waiting, so that the wait covers callbacks already running while no new ones
  // begin. They use this and must not outlive it.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

size_t ClientInterface::NumUpdateKeyValidators() const {
  validators_lock_.SharedAcquire();
  size_t n = update_key_validators_.size();
  validators_lock_.Release();
  return n;
}

void ClientInterface::QueryMasterFromServer(int64_t, GetMasterCallback done) {
  // Runs done inline, before this method returns, so a caller must not hold a lock that done also
  // takes.
  done(Error::kRetry, std::make_shared<std::string>("This client cannot ask for the master."), nullptr);
}

void ClientInterface::RegisterUpdateKeyValidator(const std::string& key, UpdateKeyValidator validator) {
  // UpdateKey takes an empty function to mean that the key has no validator, so storing one would
  // silently turn validation off.
  CHECK(validator) << "validator ";
  validators_lock_.ExclusiveAcquire();
  // emplace leaves an existing entry alone, so a later registration cannot displace the cluster
  // config validator the constructor put in.
  update_key_validators_.emplace(key, std::move(validator));
  validators_lock_.Release();
}

void ClientInterface::UpdateKey(const std::string& key, Value value, int64_t expected_version,
                                UpdateKeyCallback done_cb, CASMode cas_mode) {
  UpdateKeyValidator validator;
  validators_lock_.SharedAcquire();
  auto it = update_key_validators_.find(key);
  // Copied so that the validator runs later without the lock, and a validator that registers
  // another one does not block on it.
  if (it != update_key_validators_.end()) validator = it->second;
  validators_lock_.Release();
  if (!validator) {
    UpdateKeyInl(key, std::move(value), expected_version, std::move(done_cb), cas_mode);
    return;
  }
  std::function<void(ErrorProto_Type, Value, int64_t)> lookup_cb =
      [this, key, value, expected_version, done_cb = std::move(done_cb), cas_mode,
       validator = std::move(validator)](ErrorProto_Type err, Value old_value, int64_t version) mutable {
        if (err != Error::kNoError && err != Error::kNonExistent) {
          // The lookup retries transient errors itself; anything else is
          // the caller's to see.
          LOG(ERROR) << "Lookup of " << key << " before its validated update failed: " << Error::ToString(err);
          if (done_cb) done_cb(err);
          return;
        }
        // The validator is asked only when the version found is the one the caller expects. With
        // expected version 5 and 7 stored, it is skipped and the update still goes out; with
        // expected version -1 and no key, it judges a creation.
        const bool could_succeed = (err == Error::kNonExistent && expected_version == -1) ||
                                   (err == Error::kNoError && version == expected_version);
        if (could_succeed) {
          std::string reason = validator(err == Error::kNoError ? old_value : Value(), value);
          if (!reason.empty()) {
            LOG(ERROR) << "Update of key " << key << " refused by its validator: " << reason;
            if (done_cb) done_cb(Error::kUpdateRefused);
            return;
          }
        }
        // A version mismatch is left to the server, which answers kStale.
        UpdateKeyInl(key, std::move(value), expected_version, std::move(done_cb), cas_mode);
      };
  callback_muter_.Wrap(&lookup_cb);
  LookupKey(key, std::move(lookup_cb));
}

namespace {

// Reads an 8-byte counter; false for a value of another size.
bool ReadCounter(const ClientInterface::Value& value, int64_t* out) {
  // The size is checked before extraction, so a short or long value is reported to the caller
  // instead of being read as a number.
  if (!value || value->size() != static_cast<int64_t>(sizeof(int64_t))) return false;
  Utils::ExtractInt64(value, out);
  return true;
}

ClientInterface::Value MakeCounter(int64_t n) {
  auto buf = std::make_shared<ZeroCopyBuffer>(0);
  Utils::StoreInt64(n, buf);
  return buf;
}

bool SameBytes(const ZeroCopyBuffer& a, const ZeroCopyBuffer& b) {
  if (a.size() != b.size()) return false;
  return a.MakeAccessor()->FetchString(-1) == b.MakeAccessor()->FetchString(-1);
}

}  // namespace

void ClientInterface::AtomicIncrement(const std::string& key, int64_t increment, AtomicIncrementCallback done_cb) {
  std::function<void(ErrorProto_Type, Value, int64_t)> lookup_cb =
      [this, key, increment, done_cb](ErrorProto_Type err, Value value, int64_t version) {
        if (err != Error::kNoError && err != Error::kNonExistent) {
          if (done_cb) done_cb(err, 0);
          return;
        }
        // A missing key counts as 0, so an increment of 5 creates it with 5.
        int64_t current = 0;
        if (err == Error::kNoError && !ReadCounter(value, &current)) {
          LOG(ERROR) << "Key " << key << " does not hold an 8-byte counter";
          if (done_cb) done_cb(Error::kCriticalError, 0);
          return;
        }
        // Wraps around like the server's counter instead of overflowing.
        const int64_t next = static_cast<int64_t>(static_cast<uint64_t>(current) + static_cast<uint64_t>(increment));
        std::function<void(ErrorProto_Type)> update_cb = [this, key, increment, done_cb, next](ErrorProto_Type err) {
          // Another writer got in between the lookup and the update, so the sum is out of date. If
          // two callers read 10 and each add 1, one stores 11; the other gets kStale, reads 11 and
          // stores 12.
          if (err == Error::kStale) {
            AtomicIncrement(key, increment, done_cb);
            return;
          }
          if (done_cb) done_cb(err, err == Error::kNoError ? next : 0);
        };
        callback_muter_.Wrap(&update_cb);
        // Goes through UpdateKey so that a validator on the key still applies. Plain mode matters:
        // in unique-data mode, two callers both writing 11 would both be told they succeeded, and
        // one increment would be lost.
        UpdateKey(key, MakeCounter(next), version, std::move(update_cb), kPlainCAS);
      };
  callback_muter_.Wrap(&lookup_cb);
  LookupKey(key, std::move(lookup_cb));
}

void ClientInterface::TransformKey(const std::string& key, TransformKeyOperation_Type op, Value param,
                                   TransformKeyCallback done_cb) {
  std::function<void(ErrorProto_Type, Value, int64_t)> lookup_cb =
      [this, key, op, param, done_cb](ErrorProto_Type err, Value old_value, int64_t version) {
        if (err != Error::kNoError && err != Error::kNonExistent) {
          if (done_cb) done_cb(err, nullptr);
          return;
        }
        // An unsupported operation ends the process, but only once the lookup has succeeded or
        // found no key.
        CHECK(op == TransformKeyOperation::kSetGreaterThanOrEqualTo)
            << "Invalid operation for TransformKey: " << TransformKeyOperation::Type_Name(op);
        const Value stored = err == Error::kNoError ? old_value : Value();
        Value next = PerformSetGreaterThanOrEqualTo(stored, param);
        if (!next) {
          LOG(ERROR) << "TransformKey of " << key << " needs 8-byte integer values";
          if (done_cb) done_cb(Error::kCriticalError, nullptr);
          return;
        }
        // The stored value is already large enough, so nothing is written. With 9 stored and a
        // param of 4, the caller gets 9 and kNoError without an update.
        if (stored && SameBytes(*stored, *next)) {
          if (done_cb) done_cb(Error::kNoError, next);
          return;
        }
        std::function<void(ErrorProto_Type)> update_cb = [this, key, op, param, done_cb, next](ErrorProto_Type err) {
          // Starts again from the lookup, because the maximum must be taken against the value that
          // is stored now.
          if (err == Error::kStale) {
            TransformKey(key, op, param, done_cb);
            return;
          }
          if (done_cb) done_cb(err, err == Error::kNoError ? next : nullptr);
        };
        callback_muter_.Wrap(&update_cb);
        UpdateKey(key, next, version, std::move(update_cb), kPlainCAS);
      };
  callback_muter_.Wrap(&lookup_cb);
  LookupKey(key, std::move(lookup_cb));
}

ClientInterface::Value ClientInterface::PerformSetGreaterThanOrEqualTo(const Value& old_value, const Value& param) {
  int64_t p = 0;
  if (!ReadCounter(param, &p)) return nullptr;
  // Absent is not the same as 0: a param of -5 gives -5 here, whereas a stored 0 would win and
  // give 0.
  if (!old_value) return MakeCounter(p);
  int64_t o = 0;
  if (!ReadCounter(old_value, &o)) return nullptr;
  // The comparison is signed, and the result is a fresh buffer even when the old value wins, which
  // is why TransformKey compares bytes rather than pointers.
  return MakeCounter(std::max(o, p));
}

}  // namespace velantra::tolvane::client
