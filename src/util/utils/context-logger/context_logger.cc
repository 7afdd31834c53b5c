/*
 * Funnels a text logger and a structured logger into glog, keeping the caller's file and line.
 * SecondaryLogger formats a line that SecondaryLogWriter takes apart again to recover the level,
 * while StructuredLogger encodes an entry as JSON and passes it to the cores enabled for its
 * level; both paths end in ToGlog. OpenSink hands out the same glog writers by URL. Init does the
 * wiring during static initialization, and g_mu guards the replaceable structured logger and the
 * table of sinks.
 */
#include "util/utils/context-logger/context_logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <glog/logging.h>
#include <json/json.h>

DEFINE_bool(context_logger_panic_on_warning, false, "Enable panic on warning log.");
DEFINE_bool(context_logger_panic_on_error, false, "Enable panic on error log.");
DEFINE_int64(context_logger_debug_level, INT64_MAX, "Log level to use in debug mode");
DEFINE_string(context_logger_debug_keys, "",
              "Log all levels if any of the key-values listed here match (comma separated string "
              "keys, with colon separated values)");

namespace velantra::utils::ctxlogger {

// Flushing from INFO upward covers the higher severities too, so the level of the writer does not
// matter here.
Err Writer::Sync() {
  google::FlushLogFiles(google::GLOG_INFO);
  return {};
}
Err Writer::Close() { return Sync(); }

namespace {

// The glog message objects are temporaries that emit their entry when destroyed at the end of the
// statement. Debug entries are dropped below verbosity 1 and otherwise fall through to INFO, as
// glog has no debug severity. The fatal case aborts the process after logging.
void ToGlog(GlogLevel level, std::string_view bytes, const CallSite& caller) {
  const char* file = caller.file_name();
  int line = static_cast<int>(caller.line_number());
  switch (level) {
    case GlogLevel::kDebug:
      if (FLAGS_v < 1) return;
      [[fallthrough]];
    case GlogLevel::kInfo:
      google::LogMessage(file, line, google::GLOG_INFO).stream() << bytes;
      return;
    case GlogLevel::kWarning:
      google::LogMessage(file, line, google::GLOG_WARNING).stream() << bytes;
      return;
    case GlogLevel::kError:
      google::LogMessage(file, line, google::GLOG_ERROR).stream() << bytes;
      return;
    case GlogLevel::kFatal:
      google::LogMessageFatal(file, line).stream() << bytes;
      return;
  }
}

class GlogLevelWriter : public Writer {
 public:
  explicit GlogLevelWriter(GlogLevel level) : level_(level) {}
  size_t Write(std::string_view bytes, CallSite caller) override {
    ToGlog(level_, bytes, caller);
    return bytes.size();
  }

 private:
  GlogLevel level_;
};

std::string ShortCaller(const CallSite& loc) {
  std::string f = loc.file_name();
  size_t last = f.rfind('/');
  if (last != std::string::npos && last > 0) {
    size_t prev = f.rfind('/', last - 1);
    if (prev != std::string::npos) f = f.substr(prev + 1);
  }
  return f + ":" + std::to_string(loc.line_number());
}

// Guards g_structured and g_sinks. It is not recursive, so nothing that locks it may be called
// while it is held.
std::mutex g_mu;
std::shared_ptr<StructuredLogger> g_structured;
std::map<std::string, SinkFactory> g_sinks;

}  // namespace

Writer& GlogWriter(GlogLevel level) {
  // The order must follow GlogLevel, because the enum value is the index. Cores and sinks hold
  // plain pointers to these elements, hence the static storage.
  static GlogLevelWriter writers[] = {GlogLevelWriter(GlogLevel::kDebug),
                                      GlogLevelWriter(GlogLevel::kInfo),
                                      GlogLevelWriter(GlogLevel::kWarning),
                                      GlogLevelWriter(GlogLevel::kError),
                                      GlogLevelWriter(GlogLevel::kFatal)};
  return writers[static_cast<int>(level)];
}

size_t SecondaryLogWriter::Write(std::string_view bytes, CallSite caller) {
  // A block below 30 bytes cannot hold a header, so its first letter is not read as a severity. At
  // exactly 30 bytes the header is dropped and an empty message is logged.
  if (bytes.size() < kHeaderBytes) {
    ToGlog(GlogLevel::kInfo, bytes, caller);
    return bytes.size();
  }
  GlogLevel level;
  switch (bytes[0]) {
    case 'E': level = GlogLevel::kError; break;
    case 'F': level = GlogLevel::kFatal; break;
    case 'W': level = GlogLevel::kWarning; break;
    default: level = GlogLevel::kInfo; break;
  }
  ToGlog(level, bytes.substr(kHeaderBytes), caller);
  return bytes.size();
}

SecondaryLogger& SecondaryLogger::Get() {
  // Allocated once and not deleted, so it can still be used while other static objects are being
  // destroyed at exit.
  static SecondaryLogger* logger = new SecondaryLogger();
  return *logger;
}

// Only names already in the option map can be set; an unknown name returns false and adds nothing.
bool SecondaryLogger::SetOption(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> l(mu_);
  if (!options_.count(name)) return false;
  options_[name] = value;
  return true;
}

std::string SecondaryLogger::Option(const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = options_.find(name);
  return it == options_.end() ? "" : it->second;
}

void SecondaryLogger::SetOutput(Severity s, std::shared_ptr<Writer> w) {
  std::lock_guard<std::mutex> l(mu_);
  outputs_[s] = std::move(w);
}

void SecondaryLogger::SetAllOutputs(std::shared_ptr<Writer> w) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& o : outputs_) o = w;
}

std::string SecondaryLogger::Format(Severity s, TimePoint when, int64_t tid,
                                    const std::string& file, int line, const std::string& msg) {
  (void)when;
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm;
  localtime_r(&t, &tm);
  int usec = static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000);
  char header[64];
  // The widths must add up to SecondaryLogWriter::kHeaderBytes: letter 1, date 4, space 1, time 8,
  // dot 1, microseconds 6, space 1, thread id 7, space 1, which makes 30. Changing one field
  // without the constant would cut the message in the wrong place. The letters in "IWEF" follow
  // the order of Severity.
  std::snprintf(header, sizeof(header), "%c%02d%02d %02d:%02d:%02d.%06d %7" PRId64 " ",
                "IWEF"[s], tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, usec, tid);
  return std::string(header) + file + ":" + std::to_string(line) + "] " + msg + "\n";
}

void SecondaryLogger::Log(Severity s, const std::string& message, CallSite caller) {
  std::string file = caller.file_name();
  if (auto p = file.rfind('/'); p != std::string::npos) file = file.substr(p + 1);
  std::string line = Format(s, TimePoint(), static_cast<int64_t>(::syscall(SYS_gettid)), file,
                            static_cast<int>(caller.line_number()), message);
  std::shared_ptr<Writer> out;
  {
    // The lock covers just the copy of the pointer. The copy keeps the writer alive if SetOutput
    // replaces it meanwhile, and a slow write does not block other users of the logger.
    std::lock_guard<std::mutex> l(mu_);
    out = outputs_[kInfo];  // every entry goes once into the INFO stream
  }
  if (out) out->Write(line, caller);
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kDPanic: return "dpanic";
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
  }
  return "unknown";
}

// Optional parts are left out when empty instead of being written as "". Fields are set after the
// fixed keys, so a field named "msg" replaces the message, and a non-empty stack trace in turn
// replaces a field named "stacktrace".
std::string EncodeJson(const Entry& e) {
  Json::Value v(Json::objectValue);
  v["level"] = LevelName(e.level);
  v["ts"] = e.ts_secs;
  if (!e.logger_name.empty()) v["logger"] = e.logger_name;
  if (!e.caller.empty()) v["caller"] = e.caller;
  v["msg"] = e.message;
  for (const auto& f : e.fields) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Duration>) {
            // Durations become seconds as a double, so 1500 ms is written as 1.5.
            v[f.key] = std::chrono::duration<double>(x).count();
          } else if constexpr (std::is_same_v<T, int64_t>) {
            v[f.key] = Json::Int64(x);
          } else {
            v[f.key] = x;
          }
        },
        f.value);
  }
  if (!e.stacktrace.empty()) v["stacktrace"] = e.stacktrace;
  Json::StreamWriterBuilder b;
  // An empty indentation makes the writer put the object on one line, which keeps an entry to a
  // single log line.
  b["indentation"] = "";
  return Json::writeString(b, v) + "\n";
}

void StructuredLogger::Log(Level level, const std::string& message, std::vector<Field> fields,
                           CallSite caller) {
  Entry e;
  e.level = level;
  e.ts_secs = std::chrono::duration<double>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  e.logger_name = name_;
  e.caller = ShortCaller(caller);
  e.message = message;
  e.fields = std::move(fields);
  // Each enabled core encodes and writes the entry itself. With the cores of
  // NewGlogStructuredLogger exactly one matches, and for dpanic, panic and fatal that write ends
  // the program.
  for (auto& core : cores_) {
    if (core.Enabled(level)) core.Write(e, caller);
  }
}

std::shared_ptr<StructuredLogger> NewGlogStructuredLogger(std::string name) {
  std::vector<Core> cores = {
      {{Level::kDebug}, &GlogWriter(GlogLevel::kDebug)},
      {{Level::kInfo}, &GlogWriter(GlogLevel::kInfo)},
      {{Level::kWarn}, &GlogWriter(GlogLevel::kWarning)},
      {{Level::kError}, &GlogWriter(GlogLevel::kError)},
      {{Level::kDPanic}, &GlogWriter(GlogLevel::kFatal)},
      {{Level::kPanic}, &GlogWriter(GlogLevel::kFatal)},
      {{Level::kFatal}, &GlogWriter(GlogLevel::kFatal)},
  };
  return std::make_shared<StructuredLogger>(std::move(name), std::move(cores));
}

std::shared_ptr<StructuredLogger> Structured() {
  std::lock_guard<std::mutex> l(g_mu);
  // Without an installed logger, or after a null one was installed, this creates a logger with no
  // cores, which discards its entries. Callers therefore get a non-null pointer.
  if (!g_structured) g_structured = std::make_shared<StructuredLogger>("", std::vector<Core>{});
  return g_structured;
}

void ReplaceStructured(std::shared_ptr<StructuredLogger> logger) {
  std::lock_guard<std::mutex> l(g_mu);
  g_structured = std::move(logger);
}

SinkUrl SinkUrl::Parse(const std::string& text) {
  SinkUrl u;
  std::string rest = text;
  if (auto p = rest.find(':'); p != std::string::npos && p > 0) {
    u.scheme = rest.substr(0, p);
    rest = rest.substr(p + 1);
  }
  if (auto p = rest.find('#'); p != std::string::npos) {
    u.fragment = rest.substr(p + 1);
    rest = rest.substr(0, p);
  }
  if (auto p = rest.find('?'); p != std::string::npos) {
    u.raw_query = rest.substr(p + 1);
    rest = rest.substr(0, p);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.path = slash == std::string::npos ? "" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      u.user = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    u.host = authority;
  } else if (!u.scheme.empty() && !rest.starts_with("/")) {
    u.opaque = rest;
  } else {
    u.path = rest;
  }
  return u;
}

std::string SinkUrl::Dump() const {
  return "&url.URL{Scheme:\"" + scheme + "\", Opaque:\"" + opaque + "\", User:\"" + user +
         "\", Host:\"" + host + "\", Path:\"" + path + "\", RawQuery:\"" + raw_query +
         "\", Fragment:\"" + fragment + "\"}";
}

Err RegisterSink(const std::string& scheme, SinkFactory factory) {
  std::lock_guard<std::mutex> l(g_mu);
  if (scheme.empty()) return Err("can't register a sink factory for empty string");
  // The first factory for a scheme stays in place; a second registration changes nothing and
  // returns an error.
  if (g_sinks.count(scheme)) return Err("sink factory already registered for scheme \"" + scheme + "\"");
  g_sinks[scheme] = std::move(factory);
  return {};
}

std::pair<Writer*, Err> OpenSink(const std::string& url) {
  SinkUrl u = SinkUrl::Parse(url);
  SinkFactory f;
  {
    std::lock_guard<std::mutex> l(g_mu);
    auto it = g_sinks.find(u.scheme);
    if (it == g_sinks.end()) return {nullptr, Err("no sink found for scheme \"" + u.scheme + "\"")};
    // The factory is copied and called after the lock is released, so it may itself call
    // RegisterSink or Structured, which take g_mu.
    f = it->second;
  }
  return f(u);
}

std::pair<Writer*, Err> GlogSink(const SinkUrl& url) {
  const std::string& h = url.host;
  if (h == "debug") return {&GlogWriter(GlogLevel::kDebug), {}};
  if (h == "info") return {&GlogWriter(GlogLevel::kInfo), {}};
  if (h == "warn") return {&GlogWriter(GlogLevel::kWarning), {}};
  if (h == "error") return {&GlogWriter(GlogLevel::kError), {}};
  if (h == "dpanic" || h == "panic" || h == "fatal") return {&GlogWriter(GlogLevel::kFatal), {}};
  return {nullptr, Err("unknown glog sink url: " + url.Dump())};
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    SecondaryLogger& s = SecondaryLogger::Get();
    s.SetOption("logtostderr", "false");
    s.SetOption("stderrthreshold", "FATAL");
    // The streams are cleared before INFO alone is connected. SecondaryLogger::Log writes through
    // INFO whatever the severity, and the letter in the header carries the real level to glog.
    s.SetAllOutputs(nullptr);
    s.SetOutput(SecondaryLogger::kInfo, std::make_shared<SecondaryLogWriter>());
    ReplaceStructured(NewGlogStructuredLogger());
    if (Err err = RegisterSink("glog", &GlogSink)) {
      std::cerr << "Failed to register the glog sink: " << err.text() << std::endl;
    }
  });
}

namespace {
// Its initializer runs Init at program start. It has to stay below g_sinks and g_structured, since
// objects in one source file are initialized from top to bottom and Init fills both.
const bool kInitialized = (Init(), true);
}  // namespace

}  // namespace velantra::utils::ctxlogger
