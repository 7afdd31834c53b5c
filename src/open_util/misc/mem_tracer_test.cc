/*
 * Exercises the tracer from recording a single trace up to listing, evicting and exporting the
 * traces of a component. The helpers build tracers with known limits or backdated start times, and
 * the tests then check the rendered text, bucket sizes or exported values. Components and flags
 * are shared by the whole process, so tests that count traces use freshly named components, and
 * tests that change flags put them back. The last test runs recording and listing on several
 * threads at once.
 */
#include "open_util/misc/mem_tracer.h"

#include <atomic>
#include <climits>
#include <thread>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

namespace velantra::misc {
namespace {

using BucketType = MemTracer::Component::BucketType;

// Body lines of a text trace (between the Start line and the footer).
std::vector<std::string> BodyTexts(const std::string& trace) {
  std::vector<std::string> lines = Split(trace, "\n");
  std::vector<std::string> texts;
  // Skips the two leading lines and the closing one, leaving the messages.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Checked first, because the overflow line is not a message; the fixed mark lets expected
    // lists show where the gap falls.
    if (line.find("***MemTracer Overflow***") != std::string::npos) {
      texts.push_back("<overflow>");
      continue;
    }
    // Keeps the last word only, so tests print messages without blanks. On a line with no blank,
    // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole line.
    texts.push_back(line.substr(line.rfind(' ') + 1));
  }
  return texts;
}

// The defaults are larger than what the tests using them print, so overflow and cutting appear
// only where a test passes its own limits.
MemTracer::Ptr NewTracer(const std::string& component, uint64_t max_messages = 500,
                         int32_t chars = 500) {
  return MemTracer::CreatePtr(component, false, false, max_messages, chars);
}

// Components live as long as the process: tests name theirs afresh on every
// run, so a repeated run does not see earlier traces.
std::string FreshName(const std::string& prefix) {
  // Shared by all prefixes and kept for the life of the process: "latency_0" may be followed by
  // "labels_1", and a repeated test gets new numbers.
  static std::atomic<int> serial{0};
  return prefix + "_" + std::to_string(serial++);
}

// A fresh component whose bucket 1 spans [1 ms, 10 s): a trace of a few ms
// stays in it however long the test thread is descheduled before Finish.
// Fresh on every call, so repeated runs do not see earlier traces.
MemTracer::Component* WideBucketComponent(const std::string& prefix) {
  const std::string name = FreshName(prefix);
  // The bounds are in milliseconds and yield three latency buckets: below 1 ms, 1 ms to 10 s, and
  // the rest. Creation fails for a name already in use, which the fresh name rules out.
  CHECK(MemTracer::CreateComponent(name, {1, 10000}, nullptr, true, false));
  return MemTracer::GetComponent(name, false);
}

// A finished trace of the component whose latency is about latency_usecs.
MemTracer::Ptr FinishedTrace(MemTracer::Component* component,
                             const std::string& label, int64_t latency_usecs,
                             bool error = false, int64_t trace_id = -1) {
  auto state = std::make_shared<MemTracer::State>();
  state->label = label;
  state->max_messages = 10;
  state->component = component;
  // The start time is moved into the past instead of sleeping. The latency measured at Finish is
  // therefore the requested one plus the time the test itself takes, never noticeably less.
  auto t = std::make_shared<MemTracer>(WallTime::NowUsecs() - latency_usecs,
                                       state);
  // Registers the tracer with the component directly, since the state and start time were already
  // given to the constructor.
  component->Start(t.get());
  // The id has to be set between Start and Finish: one set after the finish is not indexed, as
  // TraceIdListing checks.
  if (trace_id >= 0) t->SetAttr("trace_id", std::to_string(trace_id));
  t->Finish(error);
  return t;
}

TEST(MemTracerTest, MutedTracerRecordsNothing) {
  auto muted = MemTracer::CreatePtr("ignored", true);
  // Muted tracers are one shared object whatever component is named, so creating them costs no
  // component either; the lookup of "ignored" below confirms that.
  EXPECT_EQ(muted, MemTracer::CreatePtr("other", true));
  muted->Start("label");
  muted->Print("text");
  muted->PrintfHelper(false, 0, "%d", 3);
  muted->SetAttr("trace_id", "4");
  muted->Finish(true);
  EXPECT_FALSE(muted->IsLive());
  EXPECT_EQ(-1, muted->DesiredVerbosity());
  EXPECT_EQ("", muted->ComponentName());
  EXPECT_EQ("Prematurely aborted", muted->ToString(false));
  EXPECT_EQ(nullptr, MemTracer::GetComponent("ignored", false));

  // The flag is off only while the tracer is created. It is still not live after the flag returns,
  // so liveness is settled at creation.
  FLAGS_mem_tracer_enabled = false;
  auto disabled = NewTracer("disabled_component");
  FLAGS_mem_tracer_enabled = true;
  EXPECT_FALSE(disabled->IsLive());
}

TEST(MemTracerTest, FullTraceKeepsFirstAndLatestMessages) {
  struct Case {
    uint64_t max;
    int messages;
    std::vector<std::string> body;
  };
  // Half the limit, rounded down, is reserved for the first messages and the rest for the latest.
  // A limit of 4 with 6 messages keeps 1, 2 and 5, 6; a limit of 1 keeps no first message and only
  // the latest, 3. Reaching the limit exactly, as in 5 of 5, loses nothing.
  const std::vector<Case> cases = {
      {4, 6, {"1", "2", "<overflow>", "5", "6"}},
      {5, 5, {"1", "2", "3", "4", "5"}},
      {1, 3, {"<overflow>", "3"}},
      {0, 2, {"<overflow>"}},
  };
  for (const auto& c : cases) {
    auto t = NewTracer("bounded", c.max);
    t->Start("op");
    // Each message is its own number, so the body shows directly which ones survived.
    for (int i = 1; i <= c.messages; ++i) t->Print(std::to_string(i));
    EXPECT_EQ(c.body, BodyTexts(t->ToString(false))) << "max " << c.max;
    t->Finish(false);
  }
}

TEST(MemTracerTest, LongMessagesAreCutToTheLimit) {
  const std::string text(600, 'x');
  // The marker, a blank and three dots, counts toward the limit: 500 leaves 496 characters of
  // text. The limits -1 and 4 leave the text whole, 4 being no longer than the marker itself.
  for (int32_t limit : {500, -1, 4}) {
    auto t = NewTracer("cut", 10, limit);
    t->Start("op");
    t->Print(text);
    // Plain and formatted messages take different calls, and both must obey the same limit.
    t->PrintfHelper(false, 0, "%s", text.c_str());
    t->Finish(false);
    const auto body = BodyTexts(t->ToString(false));
    ASSERT_EQ(2u, body.size());
    if (limit == 500) {
      // The marker's blank splits the line: the last word is "...".
      const std::string full = t->ToString(false);
      EXPECT_NE(std::string::npos, full.find(std::string(496, 'x') + " ...\n"));
      // A run of 497 anywhere would mean that one of the two messages was not cut, so this covers
      // both.
      EXPECT_EQ(std::string::npos, full.find(std::string(497, 'x')));
    } else {
      EXPECT_EQ(text, body[0]);
      EXPECT_EQ(text, body[1]);
    }
  }
}

TEST(MemTracerTest, FormattedMessagesAreFormattedWhenRendered) {
  auto t = NewTracer("printf");
  t->Start("op");
  t->PrintfHelper(false, 0, "n=%d s=%s d=%.1f", 7, "abc", 2.5);
  // Level 1 is above what this component records, so the message must not appear.
  t->PrintfHelper(false, 1, "too verbose %d", 1);
  t->Finish(false);
  const std::string text = t->ToString(false);
  EXPECT_NE(std::string::npos, text.find("n=7 s=abc d=2.5\n"));
  EXPECT_EQ(std::string::npos, text.find("too verbose"));
  // After the finish quiet messages are dropped; loud ones only logged.
  t->MaybePrintf(0, "late quiet");
  t->Print("late loud");
  // Compares the text before "Latency", so only the header and messages must stay unchanged after
  // the finish.
  EXPECT_EQ(text.substr(0, text.find("Latency")),
            t->ToString(false).substr(0, text.find("Latency")));
  EXPECT_EQ(std::string::npos, t->ToString(false).find("late"));
}

TEST(MemTracerTest, TraceIdAttribute) {
  auto t = NewTracer("trace_ids");
  t->Start("op");
  t->SetAttr("trace_id", "42");
  EXPECT_EQ(42, t->trace_id());
  // A value that is not a number sets the numeric id to 0, while the rendered attribute keeps the
  // text as given, here "x".
  t->SetAttr("trace_id", "x");
  EXPECT_EQ(0, t->trace_id());
  t->SetAttr("color", "red");
  t->Finish(false);
  const std::string text = t->ToString(false);
  EXPECT_NE(std::string::npos, text.find(" trace_id=x"));
  EXPECT_NE(std::string::npos, text.find(" color=red"));
}

TEST(MemTracerTest, TimeColumn) {
  struct Case {
    // Microseconds after the base time.
    int64_t delta;
    bool full;
    // In full mode only the end of the output is compared, since other text can come before it.
    std::string expected_tail;
  };
  // The forms change at one second, one minute and one hour. Padding keeps the relative column 27
  // characters wide: a plus sign, 19 blanks, six digits and a blank in the first row, or a plus
  // sign, 11 blanks, 14 characters of time and a blank for one hour.
  const std::vector<Case> cases = {
      {999999, false, "+" + std::string(19, ' ') + "999999 "},
      {1000000, false, "+" + std::string(17, ' ') + "1.000000 "},
      {59999999, false, "+" + std::string(16, ' ') + "59.999999 "},
      {60000000, false, "+" + std::string(14, ' ') + "1:00.000000 "},
      {3600000000L, false, "+" + std::string(11, ' ') + "1:00:00.000000 "},
      {999999, true, std::string(13, ' ') + "999999 "},
      {7200000000L, true, "+" + std::string(11, ' ') + "2:00:00.000000 "},
  };
  const int64_t base = 1700000000000000;
  for (const auto& c : cases) {
    FLAGS_mem_tracer_print_full_timestamp = c.full;
    std::string out;
    MemTracer::TimeStr(base + c.delta, base, &out, false);
    // Guards the subtraction in the next check, which would wrap around if the output were shorter
    // than the tail.
    ASSERT_GE(out.size(), c.expected_tail.size());
    EXPECT_EQ(c.expected_tail, out.substr(out.size() - c.expected_tail.size()))
        << c.delta;
    if (!c.full) {
      EXPECT_EQ(c.expected_tail, out);
    }
  }
  // Leaves the flag on for the tests that follow.
  FLAGS_mem_tracer_print_full_timestamp = true;
}

TEST(MemTracerTest, SummaryStringSkipsTheMiddle) {
  auto six = NewTracer("summary");
  six->Start("op");
  for (int i = 1; i <= 6; ++i) six->Print(std::to_string(i));
  six->Finish(false);
  // Six messages fit exactly into three first and three last, so nothing is left out and no marker
  // appears.
  EXPECT_EQ(std::string::npos, six->SummaryString(3, 3, false).find("--skipped--"));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "6"}),
            BodyTexts(six->SummaryString(3, 3, false)));

  auto ten = NewTracer("summary");
  ten->Start("op");
  for (int i = 1; i <= 10; ++i) ten->Print(std::to_string(i));
  ten->Finish(false);
  // With ten messages, 4 to 7 fall between the first three and the last three and are replaced by
  // one marker line.
  const auto body = BodyTexts(ten->SummaryString(3, 3, false));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "--skipped--", "8", "9",
                                      "10"}),
            body);
}

TEST(MemTracerTest, DroppedRunningTraceIsFiledAsPrematureAbort) {
  const std::string premature_name = FreshName("premature");
  // Created here, before the tracer, so that the pointer can be queried both during and after the
  // tracer's life.
  MemTracer::Component* component = MemTracer::GetComponent(premature_name);
  {
    // Leaving this block releases the last reference without a Finish, which is what triggers the
    // abort.
    auto t = NewTracer(premature_name);
    t->Start("dropped op");
    t->Print("working");
    EXPECT_EQ(1, component->NumActive());
  }
  EXPECT_EQ(0, component->NumActive());
  const auto errors = component->ToString(BucketType::kError, false);
  // The dropped trace must be filed once in the error bucket, with its label and an abort note,
  // rather than vanish.
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("dropped op"));
  EXPECT_NE(std::string::npos, errors[0].find("Premature abort\n"));
}

TEST(TraceStoreTest, LatencyBuckets) {
  const std::string latency_name = FreshName("latency");
  const std::string two_buckets_name = FreshName("two_buckets");
  const std::string one_bucket_name = FreshName("one_bucket");
  const std::string labels_name = FreshName("labels");
  MemTracer::Component* component = MemTracer::GetComponent(latency_name);
  ASSERT_EQ(6, component->num_latency_buckets());
  // The last default bucket has no upper limit, so a trace always finds a bucket.
  EXPECT_EQ(INT64_MAX, component->latency_bound_ms(5));
  // Latencies seconds away from the next bound: a descheduled test thread
  // cannot push them over it.
  FinishedTrace(component, "fast", 1500000);
  FinishedTrace(component, "slow", 20000000);
  EXPECT_EQ(1, component->latency_bucket(4)->Size());
  EXPECT_EQ(1, component->latency_bucket(5)->Size());

  // A list that already ends in INT64_MAX gets no extra bucket, giving two; {10, 100} below ends
  // in a finite bound and gets a third one for the rest.
  ASSERT_TRUE(MemTracer::CreateComponent(two_buckets_name, {5, INT64_MAX}, nullptr,
                                         true, false));
  EXPECT_EQ(2, MemTracer::GetComponent(two_buckets_name, false)->num_latency_buckets());
  // An existing component is left as it is, and the call reports false.
  EXPECT_FALSE(MemTracer::CreateComponent(two_buckets_name, {}, nullptr, false, false));
  // Without bounds there is a single bucket that takes every latency, hence the label of zero or
  // more.
  ASSERT_TRUE(MemTracer::CreateComponent(one_bucket_name, {}, nullptr, true, false));
  MemTracer::Component* one = MemTracer::GetComponent(one_bucket_name, false);
  EXPECT_EQ(1, one->num_latency_buckets());
  EXPECT_EQ("&gt= 0", one->BucketString(BucketType::kLatencyBase));

  ASSERT_TRUE(MemTracer::CreateComponent(labels_name, {10, 100}, nullptr, true, false));
  MemTracer::Component* labels = MemTracer::GetComponent(labels_name, false);
  // Bounds are given in milliseconds but formatted from microseconds, so 10 becomes 10000. Using
  // the same formatter keeps the test independent of its exact wording.
  const std::string ten = WallTime::UsecsToReadableString(10000, true, false, false, INT_MIN, false);
  const std::string hundred = WallTime::UsecsToReadableString(100000, true, false, false, INT_MIN, false);
  EXPECT_EQ("&lt " + ten, labels->BucketString(4));
  EXPECT_EQ("&lt " + hundred, labels->BucketString(5));
  // The open last bucket is labelled by the bound before it, as it has none of its own.
  EXPECT_EQ("&gt= " + hundred, labels->BucketString(6));
}

TEST(TraceStoreTest, ErrorTracesAreInBothBucketsButNotInHistograms) {
  MemTracer::Component* component = WideBucketComponent("errors");
  FinishedTrace(component, "failing", 5000, true);
  EXPECT_EQ(1, component->error_bucket()->Size());
  EXPECT_EQ(1, component->latency_bucket(1)->Size());
  // A failed operation would distort the latency figures, so its label must not show up until an
  // operation passes.
  EXPECT_TRUE(component->GetAllHistograms().empty());
  FinishedTrace(component, "passing", 5000);
  EXPECT_EQ(1u, component->GetAllHistograms().count("passing"));
}

TEST(TraceStoreTest, EvictionAndRetention) {
  // Restores the flags on leaving the test, also when it ends early.
  gflags::FlagSaver saver;
  MemTracer::Component* component = WideBucketComponent("evict");
  // One trace more than the 100 a bucket holds, so the first is evicted.
  for (int i = 0; i < 101; ++i) FinishedTrace(component, "op", 5000);
  EXPECT_EQ(100, component->latency_bucket(1)->Size());

  FLAGS_mem_tracer_enable_retention_based_on_trace_id = true;
  MemTracer::Component* keep = WideBucketComponent("retain");
  // Stays unfinished during the counts below: its id, 77, must belong to a running trace for a
  // finished one to be retained, and finishing it could add to the bucket being counted.
  auto running = NewTracer(keep->name());
  running->Start("running");
  running->SetAttr("trace_id", "77");
  FinishedTrace(keep, "shares id", 5000, false, 77);
  FinishedTrace(keep, "marked but no id", 5000);
  // The bucket now receives 102 traces and evicts the two oldest. One is retained for its id and
  // the other dropped, leaving 100 + 1 = 101.
  for (int i = 0; i < 100; ++i) FinishedTrace(keep, "filler", 5000);
  // The trace sharing a running trace's id moved to the retained queue; the
  // one without an id was dropped.
  EXPECT_EQ(101, keep->latency_bucket(1)->Size());
  EXPECT_EQ(1u, keep->GetTracesByTraceId(BucketType::kAllFinished, 77).size());
  running->Finish(false);
  FLAGS_mem_tracer_enable_retention_based_on_trace_id = false;

  // The retained queue never reaches its limit after an Add.
  FLAGS_mem_tracer_max_retained_traces_per_bucket = 2;
  MemTracer::Component* retained = WideBucketComponent("retain_bound");
  FLAGS_mem_tracer_num_traces_per_bucket = 1;
  // Built by hand because FinishedTrace has no way to set should_retain. With room for one
  // finished trace, each new one pushes its predecessor toward the retained queue.
  for (int i = 0; i < 5; ++i) {
    auto state = std::make_shared<MemTracer::State>();
    state->label = "r";
    state->component = retained;
    state->should_retain = true;
    auto t = std::make_shared<MemTracer>(WallTime::NowUsecs() - 5000, state);
    retained->Start(t.get());
    // An id is required here, since a trace marked for retention but without one is dropped on
    // eviction.
    t->SetAttr("trace_id", std::to_string(i));
    t->Finish(false);
  }
  // One finished plus at most one retained.
  EXPECT_EQ(2, retained->latency_bucket(1)->Size());
  FLAGS_mem_tracer_num_traces_per_bucket = 100;
  FLAGS_mem_tracer_max_retained_traces_per_bucket = 100;
}

TEST(TraceStoreTest, ComponentOrderAndNameLists) {
  MemTracer::GetComponent("zz_order_b");
  MemTracer::GetComponent("zz_order_a");
  // The second call names zz_order_b again; repeating a name across calls must be accepted.
  MemTracer::SetComponentOrder({"zz_order_b"});
  MemTracer::SetComponentOrder({"zz_order_a", "zz_order_b"});
  const auto listing = MemTracer::GetComponentTraces("+all", 0);
  EXPECT_TRUE(listing.count("zz_order_a"));
  // Blanks are trimmed, empty entries and repeats dropped, and the order of first appearance kept.
  EXPECT_EQ((std::vector<std::string>{"x", "y"}),
            MemTracer::ParseComponentNames("x, y,,x"));
  EXPECT_EQ((std::vector<std::string>{"+all"}),
            MemTracer::ParseComponentNames("x,+all,y"));
  // Bucket 4 is a latency bucket, and those cannot be listed across all components.
  EXPECT_TRUE(MemTracer::GetComponentTraces("+all", 4).empty());
  // A single unknown name is created.
  EXPECT_EQ(1u, MemTracer::GetComponentTraces("made_on_demand", 0).size());
  EXPECT_NE(nullptr, MemTracer::GetComponent("made_on_demand", false));
}

TEST(TraceStoreTest, TagsAndHandlers) {
  MemTracer::UpdateTagValues("t", {"a", "b"});
  EXPECT_TRUE(MemTracer::HasTagValue("t", "a"));
  // An update replaces the whole set of values instead of adding to it, so "a" is gone, and an
  // empty set removes the last value.
  MemTracer::UpdateTagValues("t", {"c"});
  EXPECT_FALSE(MemTracer::HasTagValue("t", "a"));
  MemTracer::UpdateTagValues("t", {});
  EXPECT_FALSE(MemTracer::HasTagValue("t", "c"));
  EXPECT_FALSE(MemTracer::HasTagValue("missing", "c"));

  const int64_t first = MemTracer::InstallTraceCallbackHandlerDebug("h1", [](const std::string&) {});
  // Handler ids come from one counter shared by all names, so the second id follows the first
  // although the names differ.
  EXPECT_EQ(first + 1, MemTracer::InstallTraceCallbackHandlerDebug("h2", [](const std::string&) {}));
  EXPECT_TRUE(MemTracer::RemoveTraceCallbackHandler("h1", first));
  EXPECT_FALSE(MemTracer::RemoveTraceCallbackHandler("h1", first));
  // Removes "h2", which would otherwise stay installed for later tests.
  MemTracer::ClearAllTraceCallbackHandlers();
}

TEST(TraceStoreTest, ProtoExportOfHistograms) {
  const std::string name = FreshName("proto_export");
  ASSERT_TRUE(MemTracer::CreateComponent(name, {}, nullptr, true, true));
  MemTracer::Component* component = MemTracer::GetComponent(name, false);
  const int64_t now = WallTime::NowUsecs();
  // Ten seconds old: in the 30 s window only.
  component->AddEntryInHistogram("old", 2000, now - 10000000);
  component->AddEntryInHistogram("new", 3000, now);
  const MemTracerProto proto = MemTracer::GenerateProto();
  const auto& ops = proto.component_value_map().at(name).op_value_map();
  // The map keys are window lengths in seconds, 5 and 30.
  const auto& old5 = ops.at("old").bucket_value_map().at(5);
  EXPECT_EQ(0, old5.num_data_points());
  // An empty window leaves the mean unset instead of reporting 0, which could be read as a real
  // latency.
  EXPECT_FALSE(old5.has_mean());
  EXPECT_EQ(1, ops.at("old").bucket_value_map().at(30).num_data_points());
  const auto& new5 = ops.at("new").bucket_value_map().at(5);
  EXPECT_EQ(1, new5.num_data_points());
  EXPECT_EQ(3000, new5.mean());
  // Confirms that no required field was left out, including in the entry for the empty window.
  EXPECT_TRUE(proto.IsInitialized());
  EXPECT_EQ(1u, MemTracer::GetMetricsForExport().count(name));
}

TEST(TraceListingTest, BucketOrderAndValidity) {
  MemTracer::Component* component = WideBucketComponent("listing");
  // The start times lie 5, 4 and 3 ms in the past, so T1 is the oldest and T3 the newest by start
  // as well as by finish.
  FinishedTrace(component, "T1", 5000);
  FinishedTrace(component, "T2", 4000);
  FinishedTrace(component, "T3", 3000);
  auto texts = component->ToString(BucketType::kLatencyBase + 1, false);
  ASSERT_EQ(3u, texts.size());
  // Position 0 means that the text begins with the label, so this identifies which trace comes
  // first.
  EXPECT_EQ(0u, texts[0].find("T3"));
  EXPECT_EQ(0u, texts[2].find("T1"));
  // Finishes last but started 50 ms ago, before the others. It tells ordering by start time from
  // ordering by finish time.
  FinishedTrace(component, "T4", 50000);
  const auto all = component->ToString(BucketType::kAllFinished, false);
  ASSERT_EQ(4u, all.size());
  // Newest start first: T3 started latest.
  EXPECT_EQ(0u, all[0].find("T3"));

  // This component's buckets end at 6, so 10 and -1 are both outside; an invalid number gives an
  // empty list, not a failure.
  EXPECT_TRUE(component->ToString(9 + 1, false).empty());
  EXPECT_TRUE(component->ToString(-1, false).empty());
  EXPECT_TRUE(component->ToString(BucketType::kAllTraces, 5, false).empty());
  EXPECT_TRUE(component->ToString(BucketType::kStats, 5, false).empty());
}

TEST(TraceListingTest, ActiveTracersOldestFirst) {
  const std::string active_list_name = FreshName("active_list");
  auto a = NewTracer(active_list_name);
  auto b = NewTracer(active_list_name);
  a->Start("first");
  b->Start("second");
  // Active traces are listed in the opposite order to finished ones, so the longest running comes
  // first.
  const auto texts =
      MemTracer::GetComponent(active_list_name)->ToString(BucketType::kActive, false);
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(0u, texts[0].find("first"));
  EXPECT_NE(std::string::npos, texts[0].find("--active--"));
  // Finished explicitly, since dropping them would file both as premature aborts.
  a->Finish(false);
  b->Finish(false);
}

TEST(TraceListingTest, TraceIdListing) {
  const std::string by_id_name = FreshName("by_id");
  MemTracer::Component* component = MemTracer::GetComponent(by_id_name);
  FinishedTrace(component, "ok", 5000, false, 9);
  FinishedTrace(component, "bad", 5000, true, 9);
  auto running = NewTracer(by_id_name);
  running->Start("live");
  running->SetAttr("trace_id", "9");
  // Active, error and the latency bucket (the error trace is in two).
  EXPECT_EQ(4u, component->ToString(BucketType::kAllTraces, 9, false).size());
  EXPECT_EQ(1u, component->ToString(BucketType::kActive, 9, false).size());
  // Traces without an id must not be found by asking for a negative one.
  EXPECT_TRUE(component->ToString(BucketType::kAllTraces, -1, false).empty());
  // Turning the feature off empties the lookup even for traces that already carry an id.
  FLAGS_mem_tracer_enable_trace_id = false;
  EXPECT_TRUE(component->ToString(BucketType::kAllTraces, 9, false).empty());
  FLAGS_mem_tracer_enable_trace_id = true;
  running->Finish(false);

  // Traces whose id changed, that got an id after their finish or before
  // their start leave no dangling entry behind when they go away.
  {
    auto renamed = NewTracer(by_id_name);
    renamed->Start("renamed");
    renamed->SetAttr("trace_id", "11");
    // Changing the id has to move the index entry: nothing may remain under 11.
    renamed->SetAttr("trace_id", "12");
    auto late = NewTracer(by_id_name);
    late->Start("late");
    late->Finish(false);
    late->SetAttr("trace_id", "11");
    auto unstarted = NewTracer(by_id_name);
    // Never started, so it is not filed when dropped and must leave no entry under its id.
    unstarted->SetAttr("trace_id", "11");
  }
  // Only the dropped one was filed (error and latency bucket), under its
  // last id; the late id of a finished trace indexes nothing.
  EXPECT_TRUE(component->ToString(BucketType::kAllTraces, 11, false).empty());
  EXPECT_EQ(2u, component->ToString(BucketType::kAllTraces, 12, false).size());
}

TEST(TraceListingTest, StatisticsMergeStepOrders) {
  const std::string stats_view_name = FreshName("stats_view");
  auto stats = std::make_shared<MemTracer::Stats>();
  for (const auto& steps : std::vector<std::vector<std::string>>{
           {"A", "B", "C"}, {"A", "D", "C"}}) {
    // Starts a new run; without it, A of the second run would be taken to follow C of the first.
    stats->ClearLast();
    for (const auto& s : steps) stats->AddEntry(s, 10);
  }
  std::vector<std::string> order;
  for (auto it = stats->MakeIterator(); !it->End(); it->Next()) {
    order.push_back(it->GetCurrentTag());
  }
  // D was seen right after A, so it is placed there, ahead of B, while C stays behind both.
  EXPECT_EQ((std::vector<std::string>{"A", "D", "B", "C"}), order);

  MemTracer::Component* component = MemTracer::GetComponent(stats_view_name);
  // Built by hand because FinishedTrace finishes the trace before a message could be added.
  auto state = std::make_shared<MemTracer::State>();
  state->label = "statop";
  state->max_messages = 10;
  state->component = component;
  auto t = std::make_shared<MemTracer>(WallTime::NowUsecs() - 999, state);
  component->Start(t.get());
  t->PrintfHelper(false, 0, "%s", "formatted");
  t->Finish(false);
  const auto texts = component->ToString(BucketType::kStats, false);
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0u, texts[0].find("statop Avg Latency="));
  // The formatted message is reported under "Other", right aligned: 95 blanks and 5 letters make a
  // column of 100.
  EXPECT_NE(std::string::npos, texts[0].find(std::string(95, ' ') + "Other"));
  EXPECT_NE(std::string::npos, texts[0].find(" Total Num=1\nStart\n"));
}

// Traces start, finish, carry ids and get evicted on many threads while
// another thread renders every listing.
TEST(TraceStoreTest, ConcurrentTracingAndListing) {
  gflags::FlagSaver saver;
  const std::string concurrent_name = FreshName("concurrent");
  FLAGS_mem_tracer_enable_retention_based_on_trace_id = true;
  MemTracer::Component* component = MemTracer::GetComponent(concurrent_name);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Covers the four fixed buckets and then each latency bucket of the component.
      for (int b = 0; b < 4 + component->num_latency_buckets(); ++b) {
        component->ToString(b, true);
      }
      component->ToString(BucketType::kAllTraces, 3, false);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The loop counter is copied because it changes while the threads run; the name can be taken
    // by reference as it outlives the joins.
    writers.emplace_back([w, &concurrent_name] {
      for (int i = 0; i < 300; ++i) {
        auto t = MemTracer::CreatePtr(concurrent_name, false, false, 8, 100);
        t->Start("op" + std::to_string(w));
        // Five ids shared by four writers make it likely that a finished trace has the id of a
        // running one, which drives the retention path.
        t->SetAttr("trace_id", std::to_string(i % 5));
        t->PrintfHelper(false, 0, "step %d", i);
        if (i % 7 == 0) continue;  // Dropped unfinished: premature abort.
        t->Finish(i % 3 == 0);
      }
    });
  }
  // Writers are joined before the reader is told to stop, so listing goes on for as long as traces
  // are being recorded.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  FLAGS_mem_tracer_enable_retention_based_on_trace_id = false;
  // Finished and dropped traces alike must have left the active list.
  EXPECT_EQ(0, component->NumActive());
  // The size counts finished and retained traces together, so the bound is the sum of both limits.
  EXPECT_LE(component->latency_bucket(0)->Size(),
            FLAGS_mem_tracer_num_traces_per_bucket +
                FLAGS_mem_tracer_max_retained_traces_per_bucket);
  EXPECT_GT(component->error_bucket()->Size(), 0);
}

}  // namespace
}  // namespace velantra::misc
