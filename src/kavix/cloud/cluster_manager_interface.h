/*
 * Lets callers drive a cluster in whichever cloud through one set of asynchronous calls. A caller
 * fills Params, gets a manager from CreatePtr and runs Initialize before requests that need the
 * connector context. Results come through DoneCallback, not as return values, and progress comes
 * as text through ProgressReporter.
 */
#pragma once

// The cloud-neutral face of a cloud cluster manager. CreatePtr picks the
// Azure, AWS or GCP manager by the kind of credentials it is given.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/component_context.h"
#include "open_util/thread/event_driver.h"

namespace velantra::kavix::cloud {

class ClusterManagerInterface {
 public:
  struct Params {
    struct ProxyConfig {
      std::string host;
      int64_t port = -1;
      std::string userid;
      std::string password;
    };
    // Null: the manager makes an event driver of its own.
    std::shared_ptr<thread::EventDriver> ed;
    // Required: CreatePtr ends the process when it is null or has no part for a known cloud.
    std::shared_ptr<const Credentials> cloud_credentials;
    // Initialize takes the connector factory from it, so its connector_factory_getter must be set
    // by then.
    std::shared_ptr<ComponentContext> component_context;
    // Null: no proxy.
    std::shared_ptr<ProxyConfig> proxy_config;
  };
  using DoneCallback = std::function<void(base::Error)>;
  using ProgressReporter = std::function<void(std::string)>;

  virtual ~ClusterManagerInterface() = default;

  virtual void Initialize(DoneCallback done) = 0;
  virtual void RefreshAccessToken(DoneCallback done) = 0;
  virtual void ValidateCloudTargetConfig(DoneCallback done) = 0;
  // An implementation may keep the bare info pointer after the call returns, as a restart does
  // between its stop and its start. The caller keeps the record alive until done has been called.
  virtual void CreateCloudCluster(const CloudClusterInfo* info, ProgressReporter progress_reporter,
                                  DoneCallback done) = 0;
  virtual void GarbageCollectCloudCluster(const CloudClusterInfo* info,
                                          ProgressReporter progress_reporter,
                                          DoneCallback done) = 0;
  virtual void ShutdownCloudCluster(const CloudClusterInfo* info,
                                    ProgressReporter progress_reporter, DoneCallback done) = 0;
  virtual void StartupCloudCluster(const CloudClusterInfo* info,
                                   ProgressReporter progress_reporter, DoneCallback done) = 0;
  virtual void RestartCloudCluster(const CloudClusterInfo* info,
                                   ProgressReporter progress_reporter, DoneCallback done) = 0;
  virtual void CreateVelantraVMs(const CloudClusterInfo* info, ProgressReporter progress_reporter,
                                 DoneCallback done) = 0;
  virtual void DeleteVelantraVMs(const CloudClusterInfo* info, ProgressReporter progress_reporter,
                                 DoneCallback done) = 0;

  // Params is taken by value: passing a copy shares the driver and credentials, while moving it in
  // leaves the caller's pointers null.
  static std::shared_ptr<ClusterManagerInterface> CreatePtr(Params params);
};

}  // namespace velantra::kavix::cloud
