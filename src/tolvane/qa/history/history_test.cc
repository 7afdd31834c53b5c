/*
 * Tests the three history checks, the recorder and the JSON form. The table tests state small
 * histories with hand-picked times and the verdict each must get, and RunCases puts the
 * linearizability tables through the checker. The large tests generate a valid history, expect it
 * to pass, then spoil one op and expect a violation, so they catch both false alarms and missed
 * faults. The recorder test runs real threads, and the JSON test goes through a file in a
 * temporary directory.
 */
#include "tolvane/qa/history/history.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolvane/qa/history/history_testing.h"

namespace velantra::tolvane::qa {
namespace {

using ::testing::HasSubstr;
using namespace history_testing;

constexpr int64_t U = kNoTime;  // no completion

struct Case {
  const char* name;
  History history;
  Verdict want;
};

// The ASSERT inside leaves this function, so one violation with the wrong number of findings also
// ends the cases after it in the table.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The tables build ops without a recorder, so their ids have to be set here; findings refer to
    // ops by id.
    History h = Numbered(c.history);
    CheckReport r = CheckLinearizable(h);
    EXPECT_EQ(r.verdict, c.want) << c.name << "\n" << r.ToString();
    // The window is looked at only when a violation was both wanted and found. A wrong verdict has
    // already been reported above, and an ok report has no finding to index.
    if (c.want == Verdict::kViolation && r.verdict == Verdict::kViolation) {
      ASSERT_EQ(r.findings.size(), 1u) << c.name;
      EXPECT_FALSE(r.findings[0].op_ids.empty()) << c.name;
      EXPECT_THAT(r.findings[0].text, HasSubstr("failing window")) << c.name;
    }
  }
}

// Versions start at -1 for no record, and every applied write, a delete included, adds one: create
// gives 0, delete 1, and a CAS at 1 brings the key back at 2. That is why a CAS at -1 after a
// tombstone must be stale. An op that completed before another was invoked must come first;
// overlapping ops may go in either order.
TEST(LinearizableTest, KeyRegister) {
  // In "the later-invoked wins first" the order that fits is client 2, 1, 3. Client 2's CAS at 0
  // meets version -1 and is stale, client 1 creates version 0 with "a", and client 3's CAS at -1
  // then finds 0 and "a". Sorting by invoke time would put client 1 first and wrongly fail the
  // case.
  const Verdict ok = Verdict::kOk, bad = Verdict::kViolation;
  // An op ending at U may be applied at any point after its invoke, or not at all. An increment
  // that answers 2 as the only known op needs the unknown one before it. A read at 20 to 30 cannot
  // see a write sent at 40, and a write once seen cannot vanish. Counters are values too: after 5,
  // two increments by 1 must answer 6 and 7, so 6 twice is a violation.
  RunCases({
      {"create then read",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Read(2, "k"), 20, 30, OpResult::ReadOk(0, "a"))},
       ok},
      {"stale read after an acknowledged write",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, 30),
        At(Op::Read(2, "k"), 40, 50, OpResult::ReadOk(0, "a"))},
       bad},
      {"acknowledged create lost",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Read(2, "k"), 20, 30, NotFound(-1))},
       bad},
      {"two CAS at the same version both ok",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(2, "k", -1, "b"), 5, 15)},
       bad},
      {"two CAS at the same version, one after the other",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, 30),
        At(Op::Cas(2, "k", 0, "c"), 40, 50)},
       bad},
      {"concurrent read sees the new value",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, 40),
        At(Op::Read(2, "k"), 25, 35, OpResult::ReadOk(1, "b"))},
       ok},
      {"concurrent read sees the old value",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, 40),
        At(Op::Read(2, "k"), 25, 35, OpResult::ReadOk(0, "a"))},
       ok},
      {"concurrent CAS in either order: the later-invoked wins first",
       {At(Op::Cas(1, "k", -1, "a"), 0, 30), At(Op::Cas(2, "k", 0, "b"), 5, 20, Stale(-1)),
        At(Op::Cas(3, "k", -1, "c"), 10, 25, Stale(0, "a"))},
       ok},
      {"read of a value never written",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Read(2, "k"), 20, 30, OpResult::ReadOk(0, "z"))},
       bad},
      {"read told a version never reached",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Read(2, "k"), 20, 30, OpResult::ReadOk(3, "a"))},
       bad},
      {"stale CAS with the server's version and value",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(2, "k", -1, "c"), 20, 30, Stale(0, "a"))},
       ok},
      {"stale CAS at the version that was current",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(2, "k", 0, "c"), 20, 30, Stale(0))},
       bad},
      {"unknown write that took effect",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, U),
        At(Op::Read(2, "k"), 30, 40, OpResult::ReadOk(1, "b"))},
       ok},
      {"unknown write that did not take effect",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, U),
        At(Op::Read(2, "k"), 30, 40, OpResult::ReadOk(0, "a")),
        At(Op::Cas(2, "k", 0, "c"), 50, 60), At(Op::Read(2, "k"), 70, 80, OpResult::ReadOk(1, "c"))},
       ok},
      {"unknown write seen before it was sent",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Read(2, "k"), 20, 30, OpResult::ReadOk(1, "b")),
        At(Op::Cas(1, "k", 0, "b"), 40, U)},
       bad},
      {"unknown write seen, then unseen",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(1, "k", 0, "b"), 20, U),
        At(Op::Read(2, "k"), 30, 40, OpResult::ReadOk(1, "b")),
        At(Op::Read(2, "k"), 50, 60, OpResult::ReadOk(0, "a"))},
       bad},
      {"tombstone keeps its version and the key comes back above it",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Delete(1, "k", 0), 20, 30),
        At(Op::Read(2, "k"), 40, 50, NotFound(1)), At(Op::Cas(2, "k", -1, "x"), 60, 70, Stale(1)),
        At(Op::Cas(2, "k", 1, "c"), 80, 90), At(Op::Read(1, "k"), 100, 110, OpResult::ReadOk(2, "c"))},
       ok},
      {"versions restart at 0 after a tombstone",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Delete(1, "k", 0), 20, 30),
        At(Op::Cas(2, "k", -1, "c"), 40, 50)},
       bad},
      {"delete of a tombstone reported ok",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Delete(1, "k", 0), 20, 30),
        At(Op::Delete(2, "k", kAnyVersion), 40, 50)},
       bad},
      {"delete of a tombstone answered not found",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Delete(1, "k", 0), 20, 30),
        At(Op::Delete(2, "k", 1), 40, 50, NotFound())},
       ok},
      {"unconditional updates count versions",
       {At(Op::Update(1, "k", "a"), 0, 10, Versioned(0)), At(Op::Update(2, "k", "b"), 5, 15),
        At(Op::Read(1, "k"), 20, 30, OpResult::ReadOk(1, "b"))},
       ok},
      {"increments on an 8-byte counter",
       {At(Op::Increment(1, "n", 5), 0, 10, OpResult::Counter(5)),
        At(Op::Increment(2, "n", -2), 20, 30, OpResult::Counter(3)),
        At(Op::Read(1, "n"), 40, 50, OpResult::ReadOk(1, Le(3)))},
       ok},
      {"two concurrent increments see the same counter",
       {At(Op::Increment(1, "n", 5), 0, 10, OpResult::Counter(5)),
        At(Op::Increment(1, "n", 1), 20, 40, OpResult::Counter(6)),
        At(Op::Increment(2, "n", 1), 25, 35, OpResult::Counter(6))},
       bad},
      {"increment continues a tombstone from 0",
       {At(Op::Cas(1, "n", -1, "abc"), 0, 10), At(Op::Delete(1, "n", 0), 20, 30),
        At(Op::Increment(1, "n", 4), 40, 50, {.outcome = Outcome::kOk, .version = 2, .counter = 4}),
        At(Op::Read(2, "n"), 60, 70, OpResult::ReadOk(2, Le(4)))},
       ok},
      {"increment of a value that is no counter",
       {At(Op::Cas(1, "n", -1, "abc"), 0, 10), At(Op::Increment(1, "n", 1), 20, 30, OpResult::Counter(1))},
       bad},
      {"a written 8-byte value is a counter",
       {At(Op::Cas(1, "n", -1, Le(41)), 0, 10), At(Op::Increment(1, "n", 1), 20, 30, OpResult::Counter(42))},
       ok},
      {"unknown increment that took effect",
       {At(Op::Increment(1, "n", 1), 0, U), At(Op::Increment(2, "n", 1), 20, 30, OpResult::Counter(2))},
       ok},
      {"definite refusals change nothing",
       {At(Op::Cas(1, "k", -1, "a"), 0, 10), At(Op::Cas(2, "k", 0, "b"), 20, 30, OpResult::Fail(OpError::kOther)),
        At(Op::Read(1, "k"), 40, 50, OpResult::ReadOk(0, "a"))},
       ok},
      {"keys are checked on their own",
       {At(Op::Cas(1, "a", -1, "x"), 0, 10), At(Op::Cas(2, "b", -1, "y"), 0, 10),
        At(Op::Read(1, "b"), 20, 30, OpResult::ReadOk(0, "y"))},
       ok},
  });
}

// A new hold needs a higher sequencer than the one before: 5 then 5 and 5 then 3 fail, while 0
// then 9 passes because gaps are allowed. Shared holders that overlap carry the same sequencer, so
// 3 beside 4 fails.
TEST(LinearizableTest, Locks) {
  // Overlap in time decides the handover cases. A release at 20 to 40 can be placed before a grant
  // at 30 to 50, but a release that starts at 40 cannot explain a second grant finished at 30.
  const Verdict ok = Verdict::kOk, bad = Verdict::kViolation;
  // The two cases with an unknown shared acquire differ by one release. Client 3 may get sequencer
  // 0 after client 2 has left only if somebody still held the lock. Client 1's unknown request can
  // be that holder, unless its own release, done at 20, had already ended it.
  RunCases({
      {"exclusive holders one after another",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)), At(Op::Release(1, "l"), 20, 30),
        At(Op::Acquire(2, "l", true), 40, 50, OpResult::Granted(1))},
       ok},
      {"two exclusive holders",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)),
        At(Op::Acquire(2, "l", true), 20, 30, OpResult::Granted(1)), At(Op::Release(1, "l"), 40, 50)},
       bad},
      {"many shared holders share the sequencer",
       {At(Op::Acquire(1, "l", false), 0, 10, OpResult::Granted(3)),
        At(Op::Acquire(2, "l", false), 20, 30, OpResult::Granted(3))},
       ok},
      {"shared holders with different sequencers",
       {At(Op::Acquire(1, "l", false), 0, 10, OpResult::Granted(3)),
        At(Op::Acquire(2, "l", false), 20, 30, OpResult::Granted(4))},
       bad},
      {"shared grant beside an exclusive holder",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)),
        At(Op::Acquire(2, "l", false), 20, 30, OpResult::Granted(0))},
       bad},
      {"falling sequencer",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(5)), At(Op::Release(1, "l"), 20, 30),
        At(Op::Acquire(2, "l", true), 40, 50, OpResult::Granted(3))},
       bad},
      {"sequencer repeated for a new holder",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(5)), At(Op::Release(1, "l"), 20, 30),
        At(Op::Acquire(2, "l", true), 40, 50, OpResult::Granted(5))},
       bad},
      {"sequencer may jump (a lock record made anew)",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)), At(Op::Release(1, "l"), 20, 30),
        At(Op::Acquire(2, "l", true), 40, 50, OpResult::Granted(9))},
       ok},
      {"grant concurrent with the release before it",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)), At(Op::Release(1, "l"), 20, 40),
        At(Op::Acquire(2, "l", true), 30, 50, OpResult::Granted(1))},
       ok},
      {"unknown acquire that never took effect",
       {At(Op::Acquire(1, "l", true), 0, U), At(Op::Acquire(2, "l", true), 20, 30, OpResult::Granted(0))},
       ok},
      {"unknown release that took effect",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)), At(Op::Release(1, "l"), 20, U),
        At(Op::Acquire(2, "l", true), 30, 40, OpResult::Granted(1))},
       ok},
      {"a request cancelled by its release is not granted later",
       {At(Op::Acquire(1, "l", false), 0, U), At(Op::Release(1, "l"), 10, 20),
        At(Op::Acquire(2, "l", false), 30, 40, OpResult::Granted(0)), At(Op::Release(2, "l"), 50, 60),
        At(Op::Acquire(3, "l", false), 70, 80, OpResult::Granted(0))},
       bad},
      {"an unknown shared grant explains a later join",
       {At(Op::Acquire(1, "l", false), 0, U),
        At(Op::Acquire(2, "l", false), 30, 40, OpResult::Granted(0)), At(Op::Release(2, "l"), 50, 60),
        At(Op::Acquire(3, "l", false), 70, 80, OpResult::Granted(0))},
       ok},
      {"holder never released",
       {At(Op::Acquire(1, "l", true), 0, 10, OpResult::Granted(0)),
        At(Op::Acquire(2, "l", true), 30, 40, OpResult::Granted(1))},
       bad},
      {"a lock and a key of one name are apart",
       {At(Op::Acquire(1, "x", true), 0, 10, OpResult::Granted(0)), At(Op::Cas(2, "x", -1, "v"), 0, 10),
        At(Op::Read(2, "x"), 20, 30, OpResult::ReadOk(0, "v"))},
       ok},
  });
}

TEST(LinearizableTest, ReportNamesTheWindow) {
  // The stale read and the acknowledged write it missed; the unrelated
  // earlier ops stay out.
  History h = Numbered({
      At(Op::Cas(1, "k", -1, "a"), 0, 10),
      At(Op::Read(3, "k"), 12, 14, OpResult::ReadOk(0, "a")),
      At(Op::Cas(1, "k", 0, "b"), 20, 30),
      At(Op::Read(2, "k"), 40, 50, OpResult::ReadOk(0, "a")),
  });
  // After ops 0 to 2 the key is at version 1 with "b". Op 3 starts at 40, past the second CAS's
  // completion at 30, yet reports version 0 with "a".
  CheckReport r = CheckLinearizable(h);
  ASSERT_EQ(r.verdict, Verdict::kViolation) << r.ToString();
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].partition, "key k");
  // The window opens at the last acknowledged write before the failing read, so the create and the
  // read by client 3 are left out.
  EXPECT_EQ(r.findings[0].op_ids, (std::vector<uint64_t>{2, 3}));
  EXPECT_THAT(r.findings[0].text, HasSubstr("#3 client 2 read"));
  // This is the state the search could offer the read, which is what shows a maintainer how far
  // off the answer was.
  EXPECT_THAT(r.findings[0].text, HasSubstr("version 1 value \"b\""));
}

// HISTORY_TEST_SEEDS=N tries N random histories of each shape (default 1).
int Seeds() {
  const char* env = std::getenv("HISTORY_TEST_SEEDS");
  // atoi gives 0 for text that is no number, and the max turns that, 0 and negative values into
  // one seed.
  return env ? std::max(1, std::atoi(env)) : 1;
}

// Makes one read in the second half return the state just before a write
// that had completed before the read began.
bool CorruptOneRead(Generated& g, History* h) {
  // Starting at the middle leaves a long valid stretch for the search to get through before it
  // meets the fault.
  for (size_t i = h->size() / 2; i < h->size(); ++i) {
    Op& read = (*h)[i];
    // Version 1 is the lowest that will do: the state before version 0 is no record at all, which
    // an ok read cannot report.
    if (read.kind != OpKind::kRead || read.result.outcome != Outcome::kOk || read.result.version < 1) continue;
    for (size_t j = 0; j < i; ++j) {
      const Op& w = (*h)[j];
      // Looks for the CAS that made the version the read saw. A CAS at 6 makes 7, so for a read of
      // 7 the match is expected_version 6. It must have completed strictly before the read began,
      // or the old state would still be a legal answer.
      if (w.key != read.key || w.kind != OpKind::kCas || w.result.outcome != Outcome::kOk ||
          w.complete_ns >= read.invoke_ns || w.expected_version != read.result.version - 1) {
        continue;
      }
      // The generator's states are indexed by key and then by version, so this is what the key
      // held just before that CAS.
      const KeyState& before = g.versions[read.key][w.expected_version];
      // A tombstone has no data to put into an ok read, so the search goes on to another write.
      if (!before.value) continue;
      read.result = OpResult::ReadOk(before.version, *before.value);
      // Stops after a single change, which is why the caller can expect exactly one finding.
      return true;
    }
  }
  return false;
}

// One key puts the whole history into a single search; four keys split it, since each key is
// checked on its own.
TEST(LinearizableTest, LargeHistoriesFinish) {
  const std::vector<std::vector<std::string>> shapes = {{"k"}, {"a", "b", "c", "counter"}};
  for (int seed = 1; seed <= Seeds(); ++seed) {
    for (const auto& keys : shapes) {
      // Names the seed of a failure. Seeds run upward from 1, so setting HISTORY_TEST_SEEDS to
      // that number or more reaches it again.
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << keys.size() << " keys");
      Generated g = Generate(10'000, 5, keys, seed);
      CheckReport r = CheckLinearizable(g.history);
      EXPECT_EQ(r.verdict, Verdict::kOk) << r.ToString();
      // The same valid history must satisfy the final-state check as well, with the state the
      // generator ended in.
      EXPECT_EQ(CheckNoLostWrites(g.history, g.final_state).verdict, Verdict::kOk);

      // Spoils a copy, so g.versions still matches g.history.
      History bad = g.history;
      // Without this assertion a history with no suitable read would go on unchanged, and the
      // failure below would seem to be the checker's.
      ASSERT_TRUE(CorruptOneRead(g, &bad));
      CheckReport rb = CheckLinearizable(bad);
      EXPECT_EQ(rb.verdict, Verdict::kViolation) << rb.ToString();
      // Just one key was touched, so the other keys must not add findings.
      ASSERT_EQ(rb.findings.size(), 1u);
      EXPECT_THAT(rb.findings[0].text, HasSubstr("failing window"));
    }
  }
}

TEST(LinearizableTest, LargeLockHistoriesFinish) {
  for (int seed = 1; seed <= Seeds(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    History h = GenerateLockHistory(4'000, 5, seed);
    CheckReport r = CheckLinearizable(h);
    // Checked before the edit below, which changes h in place.
    EXPECT_EQ(r.verdict, Verdict::kOk) << r.ToString();

    // A shared holder that joined others turned exclusive: two holders.
    auto joined = std::find_if(h.begin() + h.size() / 2, h.end(), [&](const Op& op) {
      // Two acquires with one sequencer belong to the same stretch of shared holding, so making
      // one of them exclusive contradicts the other.
      return op.kind == OpKind::kAcquire && !op.exclusive && op.completed() &&
             std::any_of(h.begin(), h.end(), [&](const Op& other) {
               return other.id != op.id && other.kind == OpKind::kAcquire && other.completed() &&
                      other.result.sequencer == op.result.sequencer;
             });
    });
    // Guards the dereference: find_if returns end() when no such acquire lies in the second half.
    ASSERT_NE(joined, h.end());
    joined->exclusive = true;
    CheckReport bad = CheckLinearizable(h);
    EXPECT_EQ(bad.verdict, Verdict::kViolation) << bad.ToString();
  }
}

// Each part tightens one limit and leaves the others at their defaults, so an unknown verdict can
// be put down to that limit. The history is the same throughout.
TEST(LinearizableTest, SearchLimitIsUnknownNotAHang) {
  Generated g = Generate(2'000, 5, {"k"}, 3);
  CheckOptions tight;
  tight.max_states = 50;
  CheckReport r = CheckLinearizable(g.history, tight);
  // Giving up must not look like either answer: ok would hide a fault and a violation would invent
  // one.
  EXPECT_EQ(r.verdict, Verdict::kUnknown);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_THAT(r.findings[0].text, HasSubstr("unknown: search limit"));

  CheckOptions no_memory;
  no_memory.max_memo_bytes = 1;
  EXPECT_EQ(CheckLinearizable(g.history, no_memory).verdict, Verdict::kUnknown);

  CheckOptions no_time;
  no_time.time_limit_ms = 0;
  // The text after "search limit" names which limit was hit, here the time.
  EXPECT_THAT(CheckLinearizable(g.history, no_time).ToString(), HasSubstr("unknown: search limit (time"));
}

// Numbered from 0, the ops of interest are #1, the CAS that made k version 1; #3, the increment of
// n; #4 to #6, the updates of u; and #8, the delete that made d version 1.
TEST(LostWriteTest, FinalState) {
  History writes = Numbered({
      At(Op::Cas(1, "k", -1, "a"), 0, 10),
      At(Op::Cas(2, "k", 0, "b"), 20, 30),
      At(Op::Cas(1, "k", 1, "c"), 40, U),  // unknown: may be missing
      At(Op::Increment(1, "n", 2), 0, 10, OpResult::Counter(2)),
      At(Op::Update(1, "u", "x"), 0, 10),
      At(Op::Update(2, "u", "y"), 20, 30),
      At(Op::Update(1, "u", "z"), 40, 50),
      At(Op::Cas(1, "d", -1, "a"), 0, 10),
      At(Op::Delete(1, "d", 0), 20, 30),
  });
  // A case lists just the keys it is about, because keys missing from the final state are not
  // checked.
  struct {
    const char* name;
    std::map<std::string, KeyState> final_state;
    const char* want;  // substring of the finding, or null for ok
  } cases[] = {
      {"all there", {{"k", {1, "b"}}, {"n", {0, Le(2)}}, {"u", {2, "z"}}, {"d", {1, std::nullopt}}}, nullptr},
      {"the unknown write applied", {{"k", {2, "c"}}}, nullptr},
      {"a later version", {{"k", {7, "q"}}}, nullptr},
      {"acknowledged CAS missing", {{"k", {0, "a"}}}, "#1 client 2 cas"},
      {"version overwritten with another value", {{"k", {1, "other"}}}, "overwritten at the same version"},
      {"counter lost its increment", {{"n", {-1, std::nullopt}}}, "#3 client 1 increment"},
      {"unconditional writes missing from the count", {{"u", {1, "z"}}}, "3 writes were acknowledged"},
      {"delete undone", {{"d", {0, "a"}}}, "#8 client 1 delete"},
  };
  // For k at 0 the finding names #1, since that CAS made version 1. At version 7 the value "q"
  // passes, because no acknowledged write is known to have made 7. The updates of u told no
  // versions, so they are only counted: -1 plus 3 is 2, and a final version of 1 is too low.
  for (const auto& c : cases) {
    CheckReport r = CheckNoLostWrites(writes, c.final_state);
    if (!c.want) {
      EXPECT_EQ(r.verdict, Verdict::kOk) << c.name << "\n" << r.ToString();
    } else {
      EXPECT_EQ(r.verdict, Verdict::kViolation) << c.name;
      EXPECT_THAT(r.ToString(), HasSubstr(c.want)) << c.name;
    }
  }
  // A key that existed before: the count starts from its version.
  EXPECT_EQ(CheckNoLostWrites(writes, {{"u", {5, "z"}}}, {{"u", {3, "old"}}}).verdict, Verdict::kViolation);
  // From 2, three acknowledged updates reach 5 and the final version fits. From 3, as in the line
  // above, they would need 6.
  EXPECT_EQ(CheckNoLostWrites(writes, {{"u", {5, "z"}}}, {{"u", {2, "old"}}}).verdict, Verdict::kOk);
}

// Leases are given as node, incarnation, start and end. Intervals are half open, so one ending at
// 300 and another starting at 300 do not overlap, while 0 to 100 beside 99 to 300 share the
// stretch from 99 to 100.
TEST(SingleMasterTest, Intervals) {
  // Overlap is fine within one node and one incarnation, as with a renewal at 90 of a lease that
  // runs to 100. The same node under a new incarnation counts as another master. In the case of
  // the old incarnation coming back nothing overlaps, and it is the fall from 2 to 1 that fails.
  struct {
    const char* name;
    std::vector<LeaseInterval> leases;
    const char* want;
  } cases[] = {
      {"handover", {{1, 1, 0, 100}, {2, 2, 150, 300}, {1, 3, 300, kNoTime}}, nullptr},
      {"renewals of one master may overlap", {{1, 4, 0, 100}, {1, 4, 90, 200}}, nullptr},
      {"unsorted input", {{2, 2, 150, 300}, {1, 1, 0, 100}}, nullptr},
      {"overlap of two nodes", {{1, 1, 0, 100}, {2, 2, 99, 300}}, "two masters at once from 99 to 100"},
      {"an open lease and a new master", {{1, 1, 0, kNoTime}, {2, 2, 500, 600}}, "two masters at once"},
      {"two incarnations of one node", {{1, 1, 0, 100}, {1, 2, 50, 200}}, "two incarnations of one node"},
      {"falling incarnation", {{1, 5, 0, 100}, {2, 4, 200, 300}}, "without a higher incarnation"},
      {"new node, same incarnation", {{1, 5, 0, 100}, {2, 5, 200, 300}}, "without a higher incarnation"},
      {"an old incarnation back", {{1, 1, 0, 100}, {2, 2, 200, 300}, {1, 1, 400, 500}},
       "without a higher incarnation"},
      {"ends before it starts", {{1, 1, 100, 50}}, "ends before it starts"},
  };
  for (const auto& c : cases) {
    CheckReport r = CheckSingleMaster(c.leases);
    if (!c.want) {
      EXPECT_EQ(r.verdict, Verdict::kOk) << c.name << "\n" << r.ToString();
    } else {
      EXPECT_EQ(r.verdict, Verdict::kViolation) << c.name;
      EXPECT_THAT(r.ToString(), HasSubstr(c.want)) << c.name;
    }
  }
}

TEST(RecorderTest, ManyThreads) {
  HistoryRecorder rec;
  constexpr int kThreads = 8, kOps = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. The recorder is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&rec, t] {
      for (int i = 0; i < kOps; ++i) {
        uint64_t id = rec.Invoke(Op::Increment(t, "n", 1));
        // Leaves out i = 99, 199, 299, 399 and 499, five ops per thread. The counters are made up,
        // as this history is not put through a checker.
        if (i % 100 != 99) rec.Complete(id, OpResult::Counter(i));
      }
    });
  }
  // Joined before the snapshot; otherwise ops might be absent or still open when they are counted.
  for (auto& th : threads) th.join();
  History h = rec.Snapshot();
  ASSERT_EQ(h.size(), size_t{kThreads * kOps});
  int unknown = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    // Holds however the threads interleave, because the id is taken from the list size under the
    // same lock as the append.
    EXPECT_EQ(h[i].id, i);
    // Zero is what an unstamped op carries, so a positive time shows that Invoke read the clock.
    EXPECT_GT(h[i].invoke_ns, 0);
    if (h[i].completed()) {
      EXPECT_GE(h[i].complete_ns, h[i].invoke_ns);
    } else {
      ++unknown;
      EXPECT_EQ(h[i].complete_ns, kNoTime);
    }
  }
  // 4,000 ops with one in a hundred left open make 40, that is 8 threads times 5.
  EXPECT_EQ(unknown, kThreads * kOps / 100);
}

TEST(JsonTest, RoundTripAndErrors) {
  // The length is given because the data starts with a zero byte, at which a plain conversion from
  // the literal would stop. Neither byte is printable, so the value travels as hex.
  OpResult stale = Stale(3, std::string("\x00\xff", 2));
  // Covers all seven kinds, with ok, failed and unknown outcomes, a binary key and both forms of
  // delete.
  History h = Numbered({
      At(Op::Cas(1, "k", -1, "plain text"), 1, 2),
      At(Op::Cas(2, std::string("bin\nkey", 7), 3, std::string("\x01\x02", 2)), 3, 4, stale),
      At(Op::Update(1, "k", "u"), 5, U),
      At(Op::Delete(1, "k", kAnyVersion), 6, 7, NotFound(4)),
      At(Op::Delete(1, "k", 2), 6, 7, Versioned(3)),
      At(Op::Increment(3, "n", -9), 8, 9, OpResult::Counter(-9)),
      At(Op::Read(3, "k"), 10, 11, OpResult::ReadOk(4, "")),
      At(Op::Acquire(4, "l", false), 12, 13, OpResult::Granted(17)),
      At(Op::Release(4, "l"), 14, 15, OpResult::Fail(OpError::kOther)),
  });
  char dir_template[] = "/tmp/history_test_XXXXXX";
  // mkdtemp writes the chosen name into its argument, so the template has to be a writable array
  // and not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/h.jsonl";
  std::string error;
  ASSERT_TRUE(WriteHistoryFile(path, h, &error)) << error;
  History back;
  ASSERT_TRUE(ReadHistoryFile(path, &back, &error)) << error;
  // Everything is in memory by now, so the directory can go before the comparisons, some of which
  // may end the test early.
  std::filesystem::remove_all(dir_template);
  ASSERT_EQ(back.size(), h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    // Comparing the two texts covers the fields that OpToJson writes for each kind.
    EXPECT_EQ(OpToJson(back[i]), OpToJson(h[i]));
    EXPECT_EQ(back[i].ToString(), h[i].ToString());
  }
  // A field that the writer dropped would be missing from both sides of the loop's comparison, so
  // the delicate ones are checked against literals as well.
  EXPECT_EQ(back[1].key, std::string("bin\nkey", 7));
  EXPECT_EQ(*back[1].result.value, std::string("\x00\xff", 2));
  // The JSON has no expected_version for this delete; the reader's default for deletes supplies
  // it.
  EXPECT_EQ(back[3].expected_version, kAnyVersion);
  EXPECT_FALSE(back[2].completed());

  // Beyond the first two, which are no JSON object, the lines break one rule each: no completion
  // for a known outcome, an unknown kind, no key, completion at 2 before invoke at 5, bad hex, an
  // unknown outcome, and text where a number belongs.
  for (const char* line : {
           "not json",
           "[1]",
           R"({"kind":"cas","key":"k","outcome":"ok","invoke_ns":1})",  // ok without completion
           R"({"kind":"fly","key":"k","outcome":"ok","invoke_ns":1,"complete_ns":2})",
           R"({"kind":"read","outcome":"ok","invoke_ns":1,"complete_ns":2})",
           R"({"kind":"read","key":"k","outcome":"ok","invoke_ns":5,"complete_ns":2})",
           R"({"kind":"read","key_hex":"zz","outcome":"unknown","invoke_ns":1})",
           R"({"kind":"read","key":"k","outcome":"maybe","invoke_ns":1})",
           R"({"kind":"read","key":"k","outcome":"unknown","invoke_ns":"soon"})",
       }) {
    Op op;
    std::string err;
    EXPECT_FALSE(OpFromJson(line, &op, &err)) << line;
    // A refusal must come with a reason, because ReadHistory puts this text behind the line
    // number.
    EXPECT_FALSE(err.empty()) << line;
  }
  std::istringstream in(OpToJson(h[0]) + "\n\n" + "garbage\n");
  History partial;
  EXPECT_FALSE(ReadHistory(in, &partial, &error));
  EXPECT_THAT(error, HasSubstr("line 3"));
}

}  // namespace
}  // namespace velantra::tolvane::qa
