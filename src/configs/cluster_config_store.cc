// Moving the cluster configuration record between the coordination store
// and memory. A stored record that does not parse or breaks a rule must not
// end every reader (the coordination servers among them, after each
// restart): readers keep what they have and log an alert.

#include <glog/logging.h>
#include <google/protobuf/io/coded_stream.h>

#include <memory>
#include <string>
#include <utility>

#include "configs/cluster_config.h"
#include "tolvane/base/error.h"
#include "tolvane/client/client_interface.h"

namespace velantra::configs {

using tolvane::Error;
using tolvane::ErrorProto;
using tolvane::client::ClientInterface;

namespace {

// The record in `value`, or null (after an alert) when it does not parse or
// breaks a rule.
std::shared_ptr<const ClusterConfigProto> ParseStoredRecord(const std::string& key,
                                                            const ZeroCopyBuffer& value,
                                                            int64_t version) {
  auto proto = std::make_shared<ClusterConfigProto>();
  if (!proto->ParseFromZeroCopyStream(value.MakeProtoParser().get())) {
    LOG(ERROR) << "ALERT: cluster configuration at key " << key << " version " << version
               << " does not parse; keeping the previous version";
    return nullptr;
  }
  // Building a ClusterConfig from a record that breaks a rule, say two nodes of one id, ends the
  // process. Checking here first turns such a record into null for both loads and the watch.
  std::vector<std::string> broken = ClusterConfig::Validate(proto, version);
  if (!broken.empty()) {
    LOG(ERROR) << "ALERT: cluster configuration at key " << key << " version " << version
               << " breaks a rule; keeping the previous version: " << broken.front();
    return nullptr;
  }
  return proto;
}

}  // namespace

// Muting comes before the wait: no wrapped lookup callback can start after it, and one already
// running finishes before the members it reaches through `this` go away.
ClusterConfig::~ClusterConfig() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Errors such as kNonExistent reach the callback unchanged; an answer with neither error nor value
// counts as kCriticalError, like a broken record.
void ClusterConfig::LoadFromTolvane(const std::string& key, ClientInterface* client,
                                    LoadCallback callback) {
  client->LookupKey(key, [callback = std::move(callback), key](ErrorProto::Type error,
                                                               ZeroCopyBuffer::PtrConst value,
                                                               int64_t version) {
    if (error != Error::kNoError) {
      callback(error, nullptr);
      return;
    }
    std::shared_ptr<const ClusterConfigProto> proto;
    if (value != nullptr) proto = ParseStoredRecord(key, *value, version);
    if (proto == nullptr) {
      callback(Error::kCriticalError, nullptr);
      return;
    }
    callback(Error::kNoError, std::make_shared<ClusterConfig>(key, std::move(proto), version));
  });
}

// Splits the answer over two lambdas. The inner one uses `this` and is wrapped by the muter, so it
// does nothing once the object is destroyed; the outer one touches no member and can still tell
// the caller.
void ClusterConfig::LoadFromTolvane(ClientInterface* client, DoneCallback done_cb) {
  auto not_completed = std::make_shared<bool>(true);
  std::function<void(ErrorProto::Type, ZeroCopyBuffer::PtrConst, int64_t)> inner =
      [this, done_cb, not_completed](ErrorProto::Type error, ZeroCopyBuffer::PtrConst value,
                                     int64_t version) mutable {
        *not_completed = false;
        TolvaneLookupCompleted(std::move(done_cb), error, std::move(value), version);
      };
  callback_muter_.Wrap(&inner);
  client->LookupKey(key_, [done_cb, not_completed, inner = std::move(inner)](
                              ErrorProto::Type error, ZeroCopyBuffer::PtrConst value,
                              int64_t version) {
    inner(error, value, version);
    // Still true means the muter dropped the inner call; the outer copy of done_cb then reports
    // kRetry.
    if (*not_completed) {
      LOG(ERROR) << "Cluster config object was destroyed even before  lookup done callback is "
                    "called.";
      done_cb(Error::kRetry);
    }
  });
}

void ClusterConfig::TolvaneLookupCompleted(DoneCallback done_cb, ErrorProto::Type error,
                                           ZeroCopyBuffer::PtrConst value, int64_t version) {
  // Taken from the answer before the error is looked at: a key deleted at version 5 leaves 5 here,
  // one that never existed leaves -1.
  tolvane_version_ = version;
  if (error == Error::kNonExistent) {
    done_cb(Error::kNonExistent);
    return;
  }
  // Errors other than kNonExistent end the process here, whereas the static load passes them to
  // its callback.
  CHECK_EQ(error, Error::kNoError);
  std::shared_ptr<const ClusterConfigProto> proto;
  if (value != nullptr) proto = ParseStoredRecord(key_, *value, version);
  if (proto == nullptr) {
    done_cb(Error::kCriticalError);
    return;
  }
  // Replaced only after the new record has passed, so a refused one leaves the old record and
  // indexes in place. The indexes point into the record, so BuildIndexes must follow.
  cluster_config_proto_ = std::move(proto);
  CHECK(cluster_config_proto_);
  BuildIndexes();
  done_cb(Error::kNoError);
}

// The instance carries the version it is to become, so the write expects the one before: an
// instance at 6 replaces a stored 5, and one at 0 expects -1, a key not yet there. Writing back an
// instance loaded at 5 is stale while 5 is stored.
void ClusterConfig::WriteToTolvane(ClientInterface* client, DoneCallback done_cb,
                                   bool writer_writes_unique_data) const {
  CHECK(cluster_config_proto_);
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  {
    // Deterministic bytes, so that unique-data mode compares records and
    // not the order a map happened to be walked in.
    auto serializer = zcbuf->MakeProtoSerializer();
    // The block must close before the buffer is handed over, because the coded stream returns
    // unused space to the serializer when it is destroyed.
    google::protobuf::io::CodedOutputStream out(serializer.get());
    out.SetSerializationDeterministic(true);
    CHECK(cluster_config_proto_->SerializeToCodedStream(&out))
        << "cluster_config_proto_->SerializeToZeroCopyStream( zcbuf->MakeProtoSerializer().get())";
  }
  client->UpdateKey(key_, std::move(zcbuf), tolvane_version_ - 1, std::move(done_cb),
                    writer_writes_unique_data ? ClientInterface::kUniqueDataCAS
                                              : ClientInterface::kPlainCAS);
}

// A write expects one version less; a delete expects the instance's own, and needs no record.
void ClusterConfig::DeleteFromTolvane(ClientInterface* client, DoneCallback done_cb) const {
  client->DeleteKey(key_, tolvane_version_, std::move(done_cb));
}

// A known_version of -1 brings the current record at once; passing the stored version stays quiet
// until a change.
int64_t ClusterConfig::WatchTolvane(ClientInterface* client, WatchCallback callback,
                                    const std::string& key, int64_t known_version) {
  return client->WatchKey(
      key, known_version,
      [callback = std::move(callback), key](ZeroCopyBuffer::PtrConst value, int64_t version) {
        TolvaneWatchNotification(callback, key, std::move(value), version);
      },
      false);
}

void ClusterConfig::CancelTolvaneWatch(ClientInterface* client, int64_t watch_id) {
  client->CancelWatchKey(watch_id);
}

void ClusterConfig::TolvaneWatchNotification(const WatchCallback& callback, const std::string& key,
                                             ZeroCopyBuffer::PtrConst value, int64_t version) {
  std::shared_ptr<const ClusterConfigProto> proto;
  // A null value is a deleted key and goes out as a config with a null record; a refused record
  // calls nothing, so the watcher keeps its last config.
  if (value != nullptr) {
    proto = ParseStoredRecord(key, *value, version);
    if (proto == nullptr) return;
  }
  callback(std::make_shared<const ClusterConfig>(key, std::move(proto), version));
}

}  // namespace velantra::configs
