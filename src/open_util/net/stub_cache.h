// Per server endpoint, a small vector of RPC stubs made on first use and
// reused after. Callers pick a stub by index (to spread calls over the
// vector deterministically) or at random.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::net {

// Maps an endpoint's text form to stubs built by a caller-supplied factory, and gives back one of
// them per request. A lookup takes lock_ shared and goes exclusive only when the key is absent, so
// the factory runs once per vector slot even when first requests race. A request without an
// endpoint and one for the default endpoint share a single key and a single stub built from a null
// endpoint. Stubs stay in the table until the cache is destroyed, when the disposer, if there is
// one, receives them.
template <typename Stub, typename Context>
class StubCache {
 public:
  using StubCreator = std::function<std::shared_ptr<Stub>(std::shared_ptr<const TcpEndpoint>,
                                                          std::shared_ptr<Context>)>;
  using StubDisposer = std::function<void(std::shared_ptr<Stub>)>;

  // Requests for 'default_endpoint' are served like those without one.
  StubCache(std::shared_ptr<const TcpEndpoint> default_endpoint, std::shared_ptr<Context> context,
            StubCreator stub_creator, StubDisposer disposer = {}, int32_t stubs_per_endpoint = 1)
      : default_endpoint_(std::move(default_endpoint)),
        context_(std::move(context)),
        stub_creator_(std::move(stub_creator)),
        disposer_(std::move(disposer)),
        stubs_per_endpoint_(std::max<int32_t>(stubs_per_endpoint, 1)),
        random_(ACMRandom::HostnamePidTimeSeed()) {
    CHECK(stub_creator_);
  }

  ~StubCache() {
    if (!disposer_) return;
    std::vector<std::shared_ptr<Stub>> all;
    // Move the stubs out under the lock and hand them to the disposer after releasing it, so
    // disposer code does not run with lock_ held.
    lock_.ExclusiveAcquire();
    for (auto& [key, stubs] : table_) {
      for (auto& stub : stubs) all.push_back(std::move(stub));
    }
    table_.clear();
    lock_.Release();
    for (auto& stub : all) disposer_(std::move(stub));
  }

  StubCache(const StubCache&) = delete;
  StubCache& operator=(const StubCache&) = delete;

  // index < 0 picks at random.
  std::shared_ptr<Stub> FetchStub(std::shared_ptr<const TcpEndpoint> endpoint, int64_t index) {
    std::string key;
    if (endpoint && (!default_endpoint_ || !default_endpoint_->IsEqual(*endpoint))) {
      key = endpoint->ToString();
    } else {
      // A null endpoint makes MakeStubVector build one stub instead of stubs_per_endpoint_.
      endpoint.reset();
    }
    lock_.SharedAcquire();
    auto it = table_.find(key);
    if (it == table_.end()) {
      if (!lock_.TryUpgrade()) {
        lock_.Release();
        lock_.ExclusiveAcquire();
      }
      // Another thread may have filled the slot between Release and ExclusiveAcquire, so look
      // again before calling the factory.
      it = table_.find(key);
      if (it == table_.end()) it = table_.emplace(key, MakeStubVector(endpoint)).first;
    }
    const auto& stubs = it->second;
    const int64_t n = static_cast<int64_t>(stubs.size());
    const uint64_t pick = index >= 0 ? static_cast<uint64_t>(index)
                                     : static_cast<uint64_t>(random_.Next64());
    // With 3 stubs, indices 1 and 4 both give slot 1. The shared_ptr is copied while the lock is
    // held.
    std::shared_ptr<Stub> stub = stubs[pick % n];
    lock_.Release();
    return stub;
  }

  std::vector<std::shared_ptr<Stub>> MakeStubVector(
      const std::shared_ptr<const TcpEndpoint>& endpoint) const {
    const int32_t n = endpoint ? stubs_per_endpoint_ : 1;
    std::vector<std::shared_ptr<Stub>> stubs;
    stubs.reserve(n);
    for (int32_t i = 0; i < n; ++i) stubs.push_back(stub_creator_(endpoint, context_));
    return stubs;
  }

 private:
  const std::shared_ptr<const TcpEndpoint> default_endpoint_;
  const std::shared_ptr<Context> context_;
  const StubCreator stub_creator_;
  const StubDisposer disposer_;
  // A cache built with 0 stubs per endpoint makes one.
  const int32_t stubs_per_endpoint_;
  ACMRandom random_;
  thread::SpinLock lock_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Stub>>> table_;
};

}  // namespace velantra::net
