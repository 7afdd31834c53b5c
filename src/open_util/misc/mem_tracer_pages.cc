// /tracez and the trace dumps written on failure.

#include <unistd.h>

#include <climits>

#include <glog/logging.h>
#include <google/protobuf/util/json_util.h>

#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/atomic_file.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/misc/mem_tracer_store.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "open_util/w3/http_uri.h"

namespace velantra::misc {

namespace {

using BucketType = MemTracer::Component::BucketType;

// Set by DumpTracesOnFailure and read back by IsDumpTracesOnFailureInstalled; nothing here clears
// it.
bool g_dump_traces_on_failure_installed = false;

// A false result must be checked: the callers then store their own invalid or default value
// instead of relying on what the failed parse left behind.
bool ParseInt64(const std::string& text, int64_t* value) {
  return ToInteger<int64_t>(text.c_str(), value, 10);
}

bool ParseInt32(const std::string& text, int32_t* value) {
  return ToInteger<int32_t>(text.c_str(), value, 10);
}

// Sends the page when the handler is left, by any path.
class PageSender {
 public:
  // The page is shared with the handler, which goes on adding to it after the sender exists;
  // nothing is rendered until the destructor runs.
  PageSender(std::shared_ptr<net::HttpRpc> rpc,
             std::shared_ptr<w3::HtmlPage> page)
      : rpc_(std::move(rpc)), page_(std::move(page)) {}
  // Rendering happens here, so the response holds whatever was added up to the return. Locks taken
  // in later scopes are released first, because locals are destroyed in reverse order.
  ~PageSender() { rpc_->SendResponse(ZeroCopyBuffer::FromString(page_->ToString())); }

 private:
  std::shared_ptr<net::HttpRpc> rpc_;
  std::shared_ptr<w3::HtmlPage> page_;
};

std::string ReadableUsecs(int64_t usecs) {
  return WallTime::UsecsToReadableString(usecs, true, false, false, INT_MIN,
                                         true);
}

}  // namespace

// Two paths: the single name for all components walks the ordered list under lock_, while explicit
// names are looked up one by one without holding lock_ here.
void GlobalTraceStore::GenerateBucketHTML(
    const std::vector<std::string>& names, int32_t bucket,
    const std::shared_ptr<w3::HtmlPage>& page) {
  if (names.size() == 1 && names[0] == MemTracer::Component::kAllComponentsName) {
    // The unsigned cast turns a negative number into a huge one, so one comparison rejects both
    // ends: -1 becomes 4294967295. Latency buckets are refused too, since their bounds are chosen
    // per component and a number has no common meaning.
    if (static_cast<uint32_t>(bucket) > BucketType::kStats) {
      page->AddBanner(
          StringPrintf("Invalid bucket type for all components: %d", bucket),
          "", "");
      return;
    }
    // GetOrderedComponentsLocked requires this lock, and it stays held while the components render
    // themselves.
    thread::ScopedSpinLocker sl(&lock_, false);
    for (auto& [name, component] : GetOrderedComponentsLocked()) {
      component->AddBucketToPage(bucket, page);
    }
    return;
  }
  for (const auto& name : names) {
    // Looks up without creating, so an unknown name in a request adds nothing to the page and
    // leaves no new component behind.
    if (auto* component = GetComponent(name, false, false)) {
      component->AddBucketToPage(bucket, page);
    }
  }
}

void InstallTracezHook() {
  net::HttpServer::HttpDefaultHandlers::g_tracez_handler.exchange(
      &MemTracer::TracezHandler);
}

// The texts are fetched once, so the count in the banner and the rows of the table agree even
// while traces keep finishing. An empty bucket still gets its banner, which tells the reader that
// the count is zero.
void MemTracer::Component::AddBucketToPage(
    int32_t bucket, const std::shared_ptr<w3::HtmlPage>& page) {
  const std::vector<std::string> texts = ToString(bucket, true);
  // The second argument matches the fragment that GetBucketLinks appends to its links; change the
  // two together.
  page->AddBanner(StringPrintf("%ld traces in %s [%s]",
                               static_cast<long>(texts.size()), name_.c_str(),
                               BucketString(bucket).c_str()),
                  "tracebanner", "");
  if (texts.empty()) return;
  auto table = std::make_shared<w3::HtmlTable>("");
  table->SetCell(0, 0, "Traces");
  for (size_t i = 0; i < texts.size(); ++i) {
    // Row 0 is the header, so text i goes to row i + 1: three traces fill rows 1 to 3.
    table->SetCell(static_cast<int>(i + 1), 0, texts[i]);
  }
  page->AddComponent(table);
}

// Unlike the overload without an id, this one adds nothing when no trace matches. TracezHandler
// calls it for every component in turn, and empty banners would bury the matches.
void MemTracer::Component::AddBucketToPage(
    int32_t bucket, int64_t trace_id,
    const std::shared_ptr<w3::HtmlPage>& page) {
  const std::vector<std::string> texts = ToString(bucket, trace_id, true);
  if (texts.empty()) return;
  page->AddBanner(StringPrintf("%ld traces in %s [%s]",
                               static_cast<long>(texts.size()), name_.c_str(),
                               BucketString(bucket).c_str()),
                  "tracebanner", "");
  auto table = std::make_shared<w3::HtmlTable>("");
  // The component name heads the table because a trace id page can hold tables of several
  // components.
  table->SetCell(0, 0, name_);
  for (size_t i = 0; i < texts.size(); ++i) {
    table->SetCell(static_cast<int>(i + 1), 0, texts[i]);
  }
  page->AddComponent(table);
}

// The type picks a cell of the component table rather than a single bucket: kLatencyBase yields
// the whole "Finished" cell, with histogram, statistics, latency and all-finished links.
std::string MemTracer::Component::GetBucketLinks(BucketType::Type type) const {
  auto link_with_count = [&](const char* param, int number, int64_t count) {
    return StringPrintf("<a href=\"%s?%s=%s&%s=%d#%s\">[%ld %s]</a> ", "/tracez",
                        kComponentQueryParam, name_.c_str(), param, number,
                        "tracebanner", static_cast<long>(count),
                        BucketString(number).c_str());
  };
  // Variant without a count and with a free label, needed for the histogram link, which names a
  // page and not a bucket.
  auto link = [&](const char* param, int number, const std::string& label) {
    return StringPrintf("<a href=\"%s?%s=%s&%s=%d#%s\">[%s]</a> ", "/tracez",
                        kComponentQueryParam, name_.c_str(), param, number,
                        "tracebanner", label.c_str());
  };
  switch (type) {
    case BucketType::kActive:
      // The number in the link, 0 here and 1 for errors, comes back to TracezHandler as the
      // bucket, so it must stay in step with kActive and kError.
      return link_with_count(kLatencyBucketQueryParam, 0, active_bucket_.Size());
    case BucketType::kError:
      return link_with_count(kLatencyBucketQueryParam, 1, error_bucket_->Size());
    case BucketType::kLatencyBase: {
      std::string out = link(kPageQueryParam, 0, "Hist");
      out += link(kLatencyBucketQueryParam, BucketType::kStats,
                  BucketString(BucketType::kStats));
      // A component with two latency buckets gets links for kLatencyBase and kLatencyBase + 1.
      for (int b = BucketType::kLatencyBase;
           b < BucketType::kLatencyBase + num_latency_buckets(); ++b) {
        out += link(kLatencyBucketQueryParam, b, BucketString(b));
      }
      out += link(kLatencyBucketQueryParam, BucketType::kAllFinished,
                  BucketString(BucketType::kAllFinished));
      return out;
    }
    // These have no table cell of their own, so the result is empty rather than an error.
    case BucketType::kAllFinished:
    case BucketType::kStats:
    case BucketType::kAllTraces:
      return std::string();
  }
  // LOG(FATAL) ends the process, so a new bucket type that can be passed here needs a case above.
  LOG(FATAL) << "Unreached!";
  return std::string();
}

// Builds one row per operation label with two groups of seven columns, one for the last 5 seconds
// and one for the last 30. Both the flag and the component's export_metrics_ must be on; otherwise
// a banner replaces the table.
void MemTracer::Component::AddHistogramsToPage(
    const std::shared_ptr<w3::HtmlPage>& page) {
  if (!FLAGS_mem_tracer_histograms_enabled || !export_metrics_) {
    page->AddBanner("Histograms disabled for component.", "", "");
    return;
  }
  auto table = std::make_shared<w3::HtmlTable>();
  // Row 0 holds the window titles and row 1 the column names, so data starts at row 2 below.
  table->num_header_rows_ = 2;
  table->SetSortColumn(0, w3::HtmlTable::kAscending);
  table->SetDefaultDataRowAttribute("align", "center");
  table->SetColumnAttribute(0, "align", "left");
  table->SetCell(0, 0, "Op Type");
  table->SetCellAttribute(0, 0, "rowspan", "2");
  // The first group occupies columns 1 to 7; a title at column 2 spanning five leaves one column
  // free on each side. The second group, columns 8 to 14, is laid out the same way from column 9.
  table->SetCell(0, 2, "Last 5 seconds");
  table->SetCellAttribute(0, 2, "colspan", "5");
  table->SetCell(0, 9, "Last 30 seconds");
  table->SetCellAttribute(0, 9, "colspan", "5");
  const char* const kColumns[] = {"Num Data Points", "Mean",      "Median",
                                  "80th %ile",       "95th %ile", "99th %ile",
                                  "Avg. Outstanding"};
  for (int group = 0; group < 2; ++group) {
    for (int c = 0; c < 7; ++c) table->SetCell(1, 1 + group * 7 + c, kColumns[c]);
  }
  {
    // Guards histograms_ against labels being added during the walk; the finished table is
    // attached after the lock is released.
    thread::ScopedSpinLocker sl(&histogram_lock_);
    page->AddBanner(StringPrintf("%lu histograms in component %s",
                                 static_cast<unsigned long>(histograms_.size()),
                                 name_.c_str()),
                    "", "");
    // Read once so that the rows describe the same moment.
    const int64_t now = WallTime::NowUsecs();
    int row = 2;
    for (const auto& [label, histogram] : histograms_) {
      table->SetCell(row, 0, label);
      for (int group = 0; group < 2; ++group) {
        // The 5 second figures come from the 30 second window moved 25 seconds into the future: it
        // then reaches back only 30 - 25 = 5 seconds before now.
        const int64_t t = group == 0 ? now + 25000000 : now;
        const double window = group == 0 ? 5000000.0 : 30000000.0;
        const int col = 1 + group * 7;
        const auto [count, sum] = histogram->GetBucketInfo(-1, t);
        table->SetCell(row, col, std::to_string(count));
        // Prevents a division by zero below and leaves the other six cells of the group blank. An
        // operation last seen ten seconds ago shows 0 in the first group and full figures in the
        // second.
        if (count <= 0) continue;
        const int64_t mean = sum / count;
        table->SetCell(row, col + 1, ReadableUsecs(mean));
        table->SetCell(row, col + 2, ReadableUsecs(histogram->GetQuantile(0.5, t)));
        table->SetCell(row, col + 3, ReadableUsecs(histogram->GetQuantile(0.8, t)));
        table->SetCell(row, col + 4, ReadableUsecs(histogram->GetQuantile(0.95, t)));
        table->SetCell(row, col + 5, ReadableUsecs(histogram->GetQuantile(0.99, t)));
        // Average number of operations in flight: total time spent divided by the window. 100
        // operations with a mean of 250000 us over 5000000 us give 5.00.
        table->SetCell(row, col + 6,
                       StringPrintf("%.2lf", static_cast<double>(count) *
                                                 static_cast<double>(mean) /
                                                 window));
      }
      ++row;
    }
  }
  page->AddComponent(table);
}

// Serves the first view that matches, in this order: proto, JSON, trace id, active, finished,
// error, then component with a bucket or a histogram page. The first two respond directly; the
// others build an HTML page that PageSender sends on return.
void MemTracer::TracezHandler(std::shared_ptr<net::HttpRpc> rpc) {
  w3::HttpUri uri;
  uri.Reset(rpc->request()->uri());
  const auto& params = uri.query_params;
  auto has = [&](const char* name) { return params.count(name) > 0; };
  // Call only after has() on the same name, since at() throws for a missing key.
  auto value = [&](const char* name) { return params.at(name); };
  GlobalTraceStore* store = GlobalTraceStore::Singleton();

  // The raw formats must return before PageSender exists, or the request would be answered twice.
  if (has(kProtoQueryParam)) {
    std::string bytes;
    store->GenerateProto().SerializeToString(&bytes);
    rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(bytes)));
    return;
  }
  if (has(kJsonQueryParam)) {
    std::string json;
    const auto status =
        google::protobuf::util::MessageToJsonString(store->GenerateProto(), &json);
    CHECK(status.ok()) << "status == google::protobuf::util::Status::OK";
    rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(json)));
    return;
  }

  auto page = std::make_shared<w3::HtmlPage>("Tracez");
  {
    auto table = std::make_shared<w3::HtmlTable>();
    table->SetCell(0, 0, "Components");
    table->SetCell(0, 1, "Active");
    table->SetCell(0, 2, "Error");
    table->SetCell(0, 3, "Finished");
    // Scoped to this block because the branches below take the store lock again or call into the
    // store.
    thread::ScopedSpinLocker sl(store->lock(), false);
    int row = 1;
    for (auto& [name, component] : store->GetOrderedComponentsLocked()) {
      table->SetCell(row, 0, name);
      table->SetCell(row, 1, component->GetBucketLinks(BucketType::kActive));
      table->SetCell(row, 2, component->GetBucketLinks(BucketType::kError));
      table->SetCell(row, 3, component->GetBucketLinks(BucketType::kLatencyBase));
      ++row;
    }
    page->AddComponent(table);
  }
  // From here on every return sends the page, so a rejected request still shows the component
  // table.
  PageSender sender(rpc, page);

  if (has(kTraceIdQueryParam)) {
    int64_t trace_id = -1;
    if (!ParseInt64(value(kTraceIdQueryParam), &trace_id)) trace_id = -1;
    // Used when the bucket is absent or unreadable, so a bare trace id searches every kind of
    // bucket.
    int32_t bucket = BucketType::kAllTraces;
    if (!has(kLatencyBucketQueryParam)) {
      LOG(INFO) << "************* Failed to read in bucket info";
    } else if (!ParseInt32(value(kLatencyBucketQueryParam), &bucket)) {
      bucket = BucketType::kAllTraces;
    }
    // Accepts 0 to kAllFinished plus kAllTraces, which needs its own test because it lies above
    // that range. The cast rejects negative buckets, and trace_id is -1 here if it could not be
    // parsed.
    if ((static_cast<uint32_t>(bucket) > BucketType::kAllFinished &&
         bucket != BucketType::kAllTraces) ||
        trace_id < 0) {
      LOG(ERROR) << "Invalid bucket type: " << bucket
                 << " or trace_id: " << trace_id;
      return;
    }
    thread::ScopedSpinLocker sl(store->lock(), false);
    page->AddBanner("trace_id page", "tracebanner", "");
    for (auto& [name, component] : store->GetOrderedComponentsLocked()) {
      component->AddBucketToPage(bucket, trace_id, page);
    }
    return;
  }
  struct AllComponentsView {
    const char* param;
    BucketType::Type bucket;
    const char* done_msg;
  };
  // Presence of the parameter is enough; its value is not looked at. If several are given, the
  // earliest entry wins and the others are ignored.
  for (const AllComponentsView& view :
       {AllComponentsView{kActiveMemTracesQueryParam, BucketType::kActive,
                          "************* Done preparing active traces."},
        AllComponentsView{kFinishedMemTracesQueryParam, BucketType::kAllFinished,
                          "************* Done preparing finished traces."},
        AllComponentsView{kErrorMemTracesQueryParam, BucketType::kError,
                          "************* Done preparing error traces."}}) {
    if (!has(view.param)) continue;
    store->GenerateBucketHTML({Component::kAllComponentsName}, view.bucket,
                              page);
    LOG(INFO) << view.done_msg;
    return;
  }
  if (!has(kComponentQueryParam)) return;

  // A list that mentions "+all" is reduced to that one name, which is why comparing a single
  // element is sufficient below.
  const std::vector<std::string> names =
      ParseComponentNames(value(kComponentQueryParam));
  if (has(kLatencyBucketQueryParam)) {
    int32_t bucket = -1;
    // With -1, the path for all components shows an invalid bucket banner, while named components
    // list no traces.
    if (!ParseInt32(value(kLatencyBucketQueryParam), &bucket)) bucket = -1;
    store->GenerateBucketHTML(names, bucket, page);
  } else if (has(kPageQueryParam)) {
    int32_t page_id = -1;
    if (!ParseInt32(value(kPageQueryParam), &page_id)) page_id = -1;
    if (names.empty()) {
      page->AddBanner("A specific component must be specified", "", "");
    } else if (names.size() == 1 && names[0] == Component::kAllComponentsName) {
      if (page_id == 0) {
        // Lock order: the store lock is taken first and each component's histogram_lock_ inside
        // it.
        thread::ScopedSpinLocker sl(store->lock(), false);
        for (auto& [name, component] : store->GetOrderedComponentsLocked()) {
          component->AddHistogramsToPage(page);
        }
      } else {
        page->AddBanner(StringPrintf("Invalid page id: %d", page_id), "", "");
      }
    } else {
      for (const auto& name : names) {
        if (auto* component = GetComponent(name, false, false)) {
          component->AddHistogramsToPage(page);
        }
      }
    }
  }
  LOG(INFO) << "************* Done preparing component traces and "
            << "histograms.";
}

// Replays /tracez requests in process and redirects each response to a file, so a dump shows what
// the web page would. A positive timestamp becomes part of the file names; zero or less leaves it
// out.
void MemTracer::DumpAllActiveAndFinishedTraces(int64_t timestamp) {
  const std::string& program = Program::ProgramName();
  const int pid = getpid();
  auto name = [&](const char* kind) {
    // Program "srv", kind "active_mem_traces", pid 42 and timestamp 7 give
    // srv.active_mem_traces.42.7.html; without a timestamp, srv.active_mem_traces.42.html.
    return timestamp > 0
               ? StringPrintf("%s.%s.%d.%ld.html", program.c_str(), kind, pid,
                              static_cast<long>(timestamp))
               : StringPrintf("%s.%s.%d.html", program.c_str(), kind, pid);
  };
  auto dump = [](const std::string& query, const std::string& file_name) {
    auto rpc = net::HttpRpc::CreatePtr(true, 1);
    rpc->request()->set_uri(std::string(
                                net::HttpServer::HttpDefaultHandlers::kTracezURI) +
                            "?" + query);
    // Must precede TracezHandler, which sends the response before it returns.
    InstallDumpWriter(rpc, file_name, "No active traces to print out.",
                      "log_dir not configured to dump traces");
    TracezHandler(rpc);
  };
  LOG(INFO) << "************* Preparing active traces for dumping to file.";
  dump("active=true", name("active_mem_traces"));
  LOG(INFO) << "************* Preparing finished traces for dumping to file.";
  dump("finished=true", name("finished_mem_traces"));
  if (FLAGS_mem_tracer_dump_error_traces) {
    LOG(INFO) << "************* Preparing error traces for dumping to file.";
    dump("error=true", name("error_mem_traces"));
  }
  LOG(INFO) << "************* Preparing histograms for dumping to file.";
  dump("component=+all&page=0", name("histogram_mem_traces"));
  // Loaded once so that the test, the log line, the file name and the query use the same id. A
  // negative value means there is no such trace to dump.
  const int64_t hung = hung_op_trace_id_.load();
  if (hung >= 0) {
    LOG(INFO) << "************* Preparing trace_id " << hung
              << " traces for dumping to file.";
    const std::string file =
        timestamp > 0
            ? StringPrintf("%s.trace_id_mem_traces.%ld.%d.%ld.html",
                           program.c_str(), static_cast<long>(hung), pid,
                           static_cast<long>(timestamp))
            : StringPrintf("%s.trace_id_mem_traces.%ld.%d.html",
                           program.c_str(), static_cast<long>(hung), pid);
    dump(StringPrintf("trace_id=%ld&bucket=20", static_cast<long>(hung)), file);
  } else {
    LOG(INFO) << "************* Not dumping trace_id_tracez page.";
  }
}

// The functor passes 0, so files written on failure carry no timestamp.
void MemTracer::DumpTracesOnFailure() {
  g_dump_traces_on_failure_installed = true;
  Program::InstallFailureFunctor([] { DumpAllActiveAndFinishedTraces(0); },
                                 "mem_tracer", false);
}

// Tells whether DumpTracesOnFailure was called, not whether a dump has been written.
bool MemTracer::IsDumpTracesOnFailureInstalled() {
  return g_dump_traces_on_failure_installed;
}

}  // namespace velantra::misc
