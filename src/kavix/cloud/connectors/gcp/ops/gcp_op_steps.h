#pragma once

// Steps the GCP disk and VM operations share: sending a request whose
// reply comes back on the operation's runner, muted with it; a delayed,
// muted step; starting a child operation whose done callback comes back
// the same way; the operation's clock; and log forms of reply bodies that
// leave out customer-supplied disk keys.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/misc/base_op.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::gcp {

// Sends `rpc` with `timeout_msecs` (-1: the client's default); `replied`
// runs on `op`'s runner and not once `op` is muted.
void SendOnRunner(misc::BaseOp* op, const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                  std::function<void()> replied, int timeout_msecs);

// Runs `step` on `op`'s runner after `delay_msecs` (scaled by the
// connector's wait factor), muted with `op`.
void AddDelayed(misc::BaseOp* op, std::function<void()> step, int64_t delay_msecs);

// Starts `child`, which keeps itself until it has finished; `done` runs on
// `parent`'s runner, muted with `parent` (it holds the child to read it).
void StartChild(misc::BaseOp* parent, std::shared_ptr<misc::BaseOp> child,
                std::function<void()> done);

// The operation context's clock (wall time when it has none).
int64_t OpNowUsecs(const misc::BaseOp& op);
// That clock `secs` from now, the wait scaled like every other wait.
int64_t DeadlineUsecs(const misc::BaseOp& op, int32_t secs);

// `text` with the string values of JSON members that carry disk keys
// ("rawKey", "rsaEncryptedKey") replaced by "<masked>", also in text that
// is not valid JSON.
std::string MaskDiskKeys(std::string text);

// "/"-separated path segment escaped for a URL.
std::string Segment(const std::string& text);

}  // namespace velantra::kavix::cloud::gcp

namespace velantra::kavix::cloud::gcp {

// Runs `start(i, done)` for i in [0, n) in order with at most `limit` (at
// least 1) running at once, all on `op`'s runner; each calls its `done`
// with its outcome once. `all_done` runs after the last, with the first
// failure (type, detail) that was reported, or kNoError. Nothing runs once
// `op` is muted.
void FanOut(misc::BaseOp* op, size_t n, int limit,
            std::function<void(size_t, std::function<void(int32_t, std::string)>)> start,
            std::function<void(int32_t, std::string)> all_done);

}  // namespace velantra::kavix::cloud::gcp
