/*
 * Encrypts a message body and hands the result to a callback, or does the reverse, spreading large
 * bodies over runner threads. Encrypt picks a slice count, cuts the buffer and runs one task per
 * slice; a barrier then starts the completion, which fills the header record and joins the slices
 * in order. Decrypt checks the peer's record, cuts at the encrypted slice size it gives and
 * proceeds the same way. The peer version stored during Decrypt decides whether later requests may
 * be sliced.
 */
#include "open_util/net/protorpc_encryption_slicer.h"

#include <algorithm>

#include <glog/logging.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/closure_util.h"

namespace velantra::net {

namespace {

// Floor under the size flag. With the flag at 1000 and four workers, 100000 bytes still make two
// slices, not four.
constexpr int64_t kMinSliceBytes = 65536;
// Peers may ask for more slices than we would cut, but not without bound.
constexpr int32_t kMinMaxAcceptedSlices = 64;

// Creates the record if it is absent, so call it only when the peer should see one.
SlicedEncryptionInfo* MutableInfo(ProtoRpc* rpc, bool is_request) {
  return is_request ? rpc->mutable_request()->mutable_header()->mutable_sliced_enc_info()
                    : rpc->mutable_response()->mutable_header()->mutable_sliced_enc_info();
}

}  // namespace

ProtoRPCEncryptionSlicer::ProtoRPCEncryptionSlicer(std::shared_ptr<thread::ClosureRunner> runner)
    : runner_(std::move(runner)) {}

ProtoRPCEncryptionSlicer::~ProtoRPCEncryptionSlicer() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::pair<int32_t, int64_t> ProtoRPCEncryptionSlicer::ComputeSliceCountAndSize(
    int64_t total) const {
  const int64_t min_slice =
      std::max<int64_t>(FLAGS_protorpc_sliced_rpc_min_size_bytes, kMinSliceBytes);
  const int32_t workers = runner_ ? runner_->MaxConcurrency().first : 1;
  if (total < min_slice || workers <= 1) return {1, total};
  // The minimum limits the count, not the slice size: 262145 bytes with a minimum of 262144 and
  // eight workers give two slices, of 131073 and 131072 bytes. The size is rounded up, so the last
  // slice is never the longest.
  const int64_t count = std::min<int64_t>(workers, (total + min_slice - 1) / min_slice);
  return {static_cast<int32_t>(count), (total + count - 1) / count};
}

// Four per worker but at least 64, so a peer with more threads than this side is still accepted: 4
// workers allow 64 slices, 20 allow 80.
int32_t ProtoRPCEncryptionSlicer::MaxAcceptedSlices() const {
  const int32_t workers = runner_ ? runner_->MaxConcurrency().first : 1;
  return std::max(kMinMaxAcceptedSlices, 4 * std::max(workers, 1));
}

void ProtoRPCEncryptionSlicer::SetSlicedEncryptionHeader(SlicedEncryptionInfo* info,
                                                         int32_t count, int64_t size) {
  info->set_sliced_enc_ver(1);
  info->set_num_enc_slices(count);
  info->set_slice_size(size);
}

bool ProtoRPCEncryptionSlicer::GetSlicedEncryptionHeader(const SlicedEncryptionInfo& info,
                                                         int64_t length, int32_t* count,
                                                         int64_t* size) {
  // This is how a client learns that its next requests may be sliced.
  set_sliced_enc_ver(info.sliced_enc_ver());
  *count = info.num_enc_slices();
  *size = info.slice_size();
  // The record comes from the peer: refuse cuts that do not fit the body.
  if (*count < 1 || *count > MaxAcceptedSlices() || *size < 0) return false;
  // The slices before the last must fit in the body. Dividing avoids the overflow that size *
  // (count - 1) could cause, and the count test keeps the divisor above zero. For 1000 bytes in 3
  // slices, 500 passes with an empty last slice and 501 fails.
  if (*count > 1 && *size > length / (*count - 1)) return false;
  return true;
}

// Empties 'buffer' into the pieces; the last takes whatever is left. Needs count >= 1 and at least
// (count - 1) * size bytes. The empty result buffers are made up front so that each task can fill
// its own slot without a lock.
void ProtoRPCEncryptionSlicer::PrepareSliceZcbufs(
    ZeroCopyBuffer* buffer, int32_t count, int64_t size,
    std::vector<std::shared_ptr<ZeroCopyBuffer>>* pieces,
    std::vector<std::shared_ptr<ZeroCopyBuffer>>* results) {
  pieces->clear();
  results->clear();
  for (int32_t i = 0; i < count; ++i) {
    pieces->push_back(std::make_shared<ZeroCopyBuffer>());
    results->push_back(std::make_shared<ZeroCopyBuffer>());
  }
  for (int32_t i = 0; i + 1 < count; ++i) {
    auto part = buffer->Extract(0, size);
    (*pieces)[i]->Append(std::move(*part));
  }
  (*pieces)[count - 1]->Append(std::move(*buffer));
}

std::shared_ptr<ZeroCopyBuffer> ProtoRPCEncryptionSlicer::EncryptSlice(
    const ProtoRpc& rpc, std::optional<AESEncryptorMode> mode, const ZeroCopyBuffer& piece) {
  const auto& encryptor = rpc.request()->encryptor();
  CHECK(encryptor);
  const std::vector<iovec> iov = piece.GetIOVecArray();
  // No mode means the encryptor chooses; a mode other than kCBC is taken as GCM.
  if (!mode) return encryptor->EncryptBasedOnMarkerFile(iov);
  return *mode == kCBC ? encryptor->EncryptCBC(iov) : encryptor->EncryptGCM(iov);
}

std::shared_ptr<ZeroCopyBuffer> ProtoRPCEncryptionSlicer::MergeSlicedZcbufs(
    std::vector<std::shared_ptr<ZeroCopyBuffer>>* results) {
  // Joins by index, not by order of completion, and appends into the first result, so it can run
  // only once.
  auto joined = (*results)[0];
  for (size_t i = 1; i < results->size(); ++i) joined->Append(std::move(*(*results)[i]));
  return joined;
}

void ProtoRPCEncryptionSlicer::Encrypt(const ProtoRpc::Ptr& rpc,
                                       std::shared_ptr<ZeroCopyBuffer> buffer, bool is_request,
                                       std::optional<AESEncryptorMode> mode, EncryptDone done) {
  const bool slicing = FLAGS_protorpc_enable_sliced_rpc_encryption && runner_ != nullptr;
  bool peer_accepts;
  if (is_request) {
    // A request relies on the version stored from an earlier record; a response can read the
    // version in the request it answers.
    peer_accepts = sliced_enc_ver() == 1;
  } else {
    const auto& header = rpc->request()->header();
    peer_accepts = header.has_sliced_enc_info() && header.sliced_enc_info().sliced_enc_ver() == 1;
  }
  int32_t count = 1;
  int64_t size = buffer->size();
  if (slicing && peer_accepts) std::tie(count, size) = ComputeSliceCountAndSize(buffer->size());

  if (count == 1) {
    auto encrypted = EncryptSlice(*rpc, mode, *buffer);
    // A single slice is still announced, since the record tells the peer that this side supports
    // slicing.
    if (slicing) SetSlicedEncryptionHeader(MutableInfo(rpc.get(), is_request), 1, encrypted->size());
    done(std::move(encrypted));
    return;
  }

  auto pieces = std::make_shared<std::vector<std::shared_ptr<ZeroCopyBuffer>>>();
  auto results = std::make_shared<std::vector<std::shared_ptr<ZeroCopyBuffer>>>();
  PrepareSliceZcbufs(buffer.get(), count, size, pieces.get(), results.get());
  std::function<void()> completion = [rpc, results, count, is_request,
                                      done = std::move(done)]() {
    // The receiver cuts the encrypted body, so it needs the encrypted size of a slice. One size
    // serves because the slices before the last have equal plain length.
    SetSlicedEncryptionHeader(MutableInfo(rpc.get(), is_request), count, (*results)[0]->size());
    done(MergeSlicedZcbufs(results.get()));
  };
  muter_.Wrap(&completion);
  auto barrier = thread::ClosureUtil::CreateBarrierClosure(count, std::move(completion));
  for (int32_t i = 0; i < count; ++i) {
    std::function<void()> task = [rpc, mode, pieces, results, i, barrier]() {
      (*results)[i]->Append(std::move(*EncryptSlice(*rpc, mode, *(*pieces)[i])));
      (*pieces)[i].reset();
      barrier();
    };
    muter_.Wrap(&task);
    // The last slice goes to ExecuteOrAdd only after the others are queued, so running it here
    // cannot hold them up.
    if (i + 1 < count) {
      runner_->Add(std::move(task));
    } else {
      runner_->ExecuteOrAdd(std::move(task));
    }
  }
}

void ProtoRPCEncryptionSlicer::Decrypt(const ProtoRpc::Ptr& rpc,
                                       std::shared_ptr<ZeroCopyBuffer> buffer, bool is_request,
                                       DecryptDone done) {
  const SlicedEncryptionInfo* info = nullptr;
  if (is_request) {
    if (rpc->request()->header().has_sliced_enc_info()) {
      info = &rpc->request()->header().sliced_enc_info();
    }
  } else if (rpc->response()->header().has_sliced_enc_info()) {
    info = &rpc->response()->header().sliced_enc_info();
  }
  const auto& encryptor = rpc->request()->encryptor();
  if (!encryptor) {
    done(-1, nullptr);
    return;
  }
  int32_t count = 1;
  int64_t size = buffer->size();
  if (info && !GetSlicedEncryptionHeader(*info, buffer->size(), &count, &size)) {
    LOG(WARNING) << "Refusing sliced encryption record: slices=" << info->num_enc_slices()
                 << " slice_size=" << info->slice_size() << " length=" << buffer->size();
    done(-1, nullptr);
    return;
  }
  if (count == 1) {
    auto [mode, plain] = encryptor->DecryptAndReturnMode(buffer->GetIOVecArray());
    if (!plain) mode = -1;
    done(mode, mode < 0 ? nullptr : std::move(plain));
    return;
  }

  struct State {
    std::vector<std::shared_ptr<ZeroCopyBuffer>> pieces;
    std::vector<std::shared_ptr<ZeroCopyBuffer>> results;
    std::atomic<int> mode{-1};
    std::atomic<bool> failed{false};
  };
  auto state = std::make_shared<State>();
  PrepareSliceZcbufs(buffer.get(), count, size, &state->pieces, &state->results);
  std::function<void()> completion = [state, done = std::move(done)]() {
    // A failed slice leaves its result empty, so joining would return a body with a hole.
    if (state->failed.load()) {
      done(-1, nullptr);
      return;
    }
    done(state->mode.load(), MergeSlicedZcbufs(&state->results));
  };
  if (runner_) muter_.Wrap(&completion);
  auto barrier = thread::ClosureUtil::CreateBarrierClosure(count, std::move(completion));
  for (int32_t i = 0; i < count; ++i) {
    std::function<void()> task = [encryptor, state, i, barrier]() {
      auto [mode, plain] = encryptor->DecryptAndReturnMode(state->pieces[i]->GetIOVecArray());
      state->pieces[i].reset();
      if (mode < 0 || !plain) {
        state->failed.store(true);
      } else {
        // Taken from slice 0 alone, so the reported mode does not depend on which task ends last.
        if (i == 0) state->mode.store(mode);
        state->results[i]->Append(std::move(*plain));
      }
      // Failed slices count too; otherwise the barrier would never fire and 'done' would not run.
      barrier();
    };
    // Without a runner the slices run in turn here, and 'done' has run when Decrypt returns.
    if (!runner_) {
      task();
      continue;
    }
    muter_.Wrap(&task);
    if (i + 1 < count) {
      runner_->Add(std::move(task));
    } else {
      runner_->ExecuteOrAdd(std::move(task));
    }
  }
}

}  // namespace velantra::net
