#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"

#include <algorithm>

#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/walltime.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

void SendOnRunner(misc::BaseOp* op, const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                  std::function<void()> replied, int timeout_msecs) {
  op->muter()->Wrap(&replied);
  op->runner()->Wrap(&replied, false, false, false);
  rpc->request()->Send(std::move(replied), timeout_msecs);
}

void AddDelayed(misc::BaseOp* op, std::function<void()> step, int64_t delay_msecs) {
  op->muter()->Wrap(&step);
  op->runner()->Add(std::move(step), ScaledWaitMsecs(delay_msecs));
}

void StartChild(misc::BaseOp* parent, std::shared_ptr<misc::BaseOp> child,
                std::function<void()> done) {
  parent->muter()->Wrap(&done);
  parent->runner()->Wrap(&done, false, false, false);
  misc::BaseOp* raw = child.get();
  raw->Start(std::move(done), true, std::move(child));
}

int64_t OpNowUsecs(const misc::BaseOp& op) {
  const auto& context = op.context();
  return context && context->now_usecs_getter ? context->now_usecs_getter() : WallTime::NowUsecs();
}

int64_t DeadlineUsecs(const misc::BaseOp& op, int32_t secs) {
  return OpNowUsecs(op) + int64_t{ScaledWaitMsecs(int64_t{secs} * 1000)} * 1000;
}

std::string MaskDiskKeys(std::string text) {
  for (const char* name : {"\"rawKey\"", "\"rsaEncryptedKey\""}) {
    size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
      size_t i = at + std::char_traits<char>::length(name);
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                                 text[i] == '\r' || text[i] == ':')) {
        ++i;
      }
      at = i;
      if (i >= text.size() || text[i] != '"') continue;
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      text.replace(i, end - i, "\"<masked>\"");
      // The mask's closing quote may open the next member's name (text
      // that is not valid JSON).
      at = i + 9;
    }
  }
  return text;
}

std::string Segment(const std::string& text) { return googleapis::client::EscapeForUrl(text); }

}  // namespace velantra::kavix::cloud::gcp

namespace velantra::kavix::cloud::gcp {

namespace {

struct FanOutState {
  size_t n = 0;
  size_t next = 0;
  size_t ended = 0;
  int32_t first_type = 0;
  std::string first_detail;
  std::function<void(size_t, std::function<void(int32_t, std::string)>)> start;
  std::function<void(int32_t, std::string)> all_done;
};

void FanOutNext(misc::BaseOp* op, const std::shared_ptr<FanOutState>& state) {
  // Every ended item queues one of these; near the end there are more of
  // them than items left.
  if (state->next >= state->n) return;
  const size_t i = state->next++;
  state->start(i, [op, state](int32_t type, std::string detail) {
    if (type != 0 && state->first_type == 0) {
      state->first_type = type;
      state->first_detail = std::move(detail);
    }
    if (++state->ended == state->n) {
      auto done = std::move(state->all_done);
      done(state->first_type, std::move(state->first_detail));
      return;
    }
    if (state->next < state->n) {
      // Queued, not nested: a long list would otherwise grow the stack.
      std::function<void()> step = [op, state] { FanOutNext(op, state); };
      op->muter()->Wrap(&step);
      op->runner()->Add(std::move(step));
    }
  });
}

}  // namespace

void FanOut(misc::BaseOp* op, size_t n, int limit,
            std::function<void(size_t, std::function<void(int32_t, std::string)>)> start,
            std::function<void(int32_t, std::string)> all_done) {
  if (n == 0) {
    all_done(0, "");
    return;
  }
  auto state = std::make_shared<FanOutState>();
  state->n = n;
  state->start = std::move(start);
  state->all_done = std::move(all_done);
  const size_t first = std::min<size_t>(n, static_cast<size_t>(std::max(1, limit)));
  for (size_t i = 0; i < first; ++i) FanOutNext(op, state);
}

}  // namespace velantra::kavix::cloud::gcp
