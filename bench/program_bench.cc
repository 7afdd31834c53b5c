// Cost of one operation from Start to the end of Finish, and of one traced
// message.
#include <benchmark/benchmark.h>

#include <memory>

#include "open_util/misc/base_op.h"
#include "open_util/misc/mem_tracer.h"

namespace velantra::misc {
namespace {

// Times an op that finishes inside its own StartImpl, so a turn is little more than creating the
// op, Start, Finish and the done callback. The tracer cases start one tracer before the loop and
// finish it after, so each turn is a single message: fixed, formatted, or at level 1 instead of 0.
class NoopOp : public BaseOp {
 public:
  explicit NoopOp(std::shared_ptr<const Context> ctx) : BaseOp(std::move(ctx)) {}

 protected:
  void StartImpl() override { Finish(); }
};

void BM_BaseOpStartToFinish(benchmark::State& state) {
  const bool traced = state.range(0) != 0;
  // Declared before ctx, which holds its mutator, so it is destroyed after ctx.
  BaseOp::ActiveOpSet set;
  auto ctx = std::make_shared<BaseOp::Context>();
  ctx->active_op_set_mutator = set.FetchMutator();
  // The two cases differ only in whether this name is set.
  if (traced) ctx->mem_tracer_component = "bench_ops";
  int64_t done = 0;
  for (auto _ : state) {
    auto op = std::make_shared<NoopOp>(ctx);
    op->Start([&done] { ++done; });
  }
  benchmark::DoNotOptimize(done);
  set.DestroyOps();
}
BENCHMARK(BM_BaseOpStartToFinish)->Arg(0)->Arg(1);

void BM_TracerFixedMessage(benchmark::State& state) {
  auto tracer = MemTracer::CreatePtr("bench_tracer");
  tracer->Start("bench");
  for (auto _ : state) tracer->Print(0, "a fixed trace message");
  tracer->Finish(false);
}
BENCHMARK(BM_TracerFixedMessage);

void BM_TracerFormattedMessage(benchmark::State& state) {
  auto tracer = MemTracer::CreatePtr("bench_tracer");
  tracer->Start("bench");
  int64_t i = 0;
  for (auto _ : state) tracer->PrintfHelper(false, 0, "step %ld of %d", ++i, 7);
  tracer->Finish(false);
}
BENCHMARK(BM_TracerFormattedMessage);

void BM_TracerMessageBelowVerbosity(benchmark::State& state) {
  auto tracer = MemTracer::CreatePtr("bench_tracer");
  tracer->Start("bench");
  for (auto _ : state) tracer->Print(1, "dropped");
  tracer->Finish(false);
}
BENCHMARK(BM_TracerMessageBelowVerbosity);

}  // namespace
}  // namespace velantra::misc
BENCHMARK_MAIN();
