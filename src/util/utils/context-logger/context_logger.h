// Makes the leveled log (glog) the one log of the program: the secondary
// leveled logger and the structured logger that linked libraries use are
// routed into it, level for level, at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include "util/utils/call_site.h"
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gflags/gflags.h>

#include "util/utils/clock.h"
#include "util/utils/err.h"

DECLARE_bool(context_logger_panic_on_warning);
DECLARE_bool(context_logger_panic_on_error);
DECLARE_int64(context_logger_debug_level);
DECLARE_string(context_logger_debug_keys);

namespace velantra::utils::ctxlogger {

// A byte sink; every write reports the whole length, sync and close flush.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual size_t Write(std::string_view bytes,
                       CallSite caller = CallSite::Here()) = 0;
  virtual Err Sync();
  virtual Err Close();
};

// One glog entry per write, at a fixed level. The debug writer logs at INFO
// and only at verbosity 1 or more; the fatal writer's entry ends the
// program.
enum class GlogLevel { kDebug, kInfo, kWarning, kError, kFatal };
Writer& GlogWriter(GlogLevel level);

// Takes the secondary logger's formatted lines: a 30-byte header (severity
// letter, MMDD, time with microseconds, thread id) is dropped and the rest
// logged at the letter's level; shorter blocks are logged whole at INFO.
class SecondaryLogWriter : public Writer {
 public:
  static constexpr size_t kHeaderBytes = 30;
  size_t Write(std::string_view bytes,
               CallSite caller = CallSite::Here()) override;
};

// The secondary leveled logger: its own option set, output streams per
// severity; each entry is formatted once and written to its INFO stream.
class SecondaryLogger {
 public:
  enum Severity { kInfo = 0, kWarning, kError, kFatal };
  static SecondaryLogger& Get();

  bool SetOption(const std::string& name, const std::string& value);
  std::string Option(const std::string& name);
  // Null sends a stream to nowhere.
  void SetOutput(Severity severity, std::shared_ptr<Writer> writer);
  void SetAllOutputs(std::shared_ptr<Writer> writer);
  void Log(Severity severity, const std::string& message,
           CallSite caller = CallSite::Here());
  // The formatted line of an entry (header, "file:line] ", message).
  static std::string Format(Severity severity, TimePoint when, int64_t thread_id,
                            const std::string& file, int line, const std::string& message);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> options_ = {{"logtostderr", "true"},
                                                 {"stderrthreshold", "ERROR"}};
  std::shared_ptr<Writer> outputs_[4];
};

// Structured levels.
enum class Level : int8_t {
  kDebug = -1, kInfo = 0, kWarn = 1, kError = 2, kDPanic = 3, kPanic = 4, kFatal = 5
};
const char* LevelName(Level level);

// Enables exactly its own level.
struct ExactLevelEnabler {
  Level level;
  bool Enabled(Level l) const { return l == level; }
};

using FieldValue = std::variant<std::string, int64_t, double, bool, Duration>;
struct Field {
  std::string key;
  FieldValue value;
};

struct Entry {
  Level level = Level::kInfo;
  double ts_secs = 0;
  std::string logger_name;
  std::string caller;  // short form: package directory, file and line
  std::string message;
  std::string stacktrace;
  std::vector<Field> fields;
};

// One compact JSON object and "\n": "level", "ts", "logger", "caller",
// "msg", the fields, "stacktrace"; durations in seconds.
std::string EncodeJson(const Entry& entry);

class Core {
 public:
  Core(ExactLevelEnabler enabler, Writer* writer) : enabler_(enabler), writer_(writer) {}
  bool Enabled(Level l) const { return enabler_.Enabled(l); }
  void Write(const Entry& e, CallSite caller) {
    writer_->Write(EncodeJson(e), caller);
  }

 private:
  ExactLevelEnabler enabler_;
  Writer* writer_;
};

// The structured logger: a fan-out over cores.
class StructuredLogger {
 public:
  StructuredLogger(std::string name, std::vector<Core> cores)
      : name_(std::move(name)), cores_(std::move(cores)) {}
  void Log(Level level, const std::string& message, std::vector<Field> fields = {},
           CallSite caller = CallSite::Here());

 private:
  std::string name_;
  std::vector<Core> cores_;
};

// Seven cores, one per level, writing to the glog writers (dpanic, panic
// and fatal to the fatal writer).
std::shared_ptr<StructuredLogger> NewGlogStructuredLogger(std::string name = "");

// The process-wide structured logger.
std::shared_ptr<StructuredLogger> Structured();
void ReplaceStructured(std::shared_ptr<StructuredLogger> logger);

// Sink factories of the structured logger, by URL scheme.
struct SinkUrl {
  std::string scheme, opaque, user, host, path, raw_query, fragment;
  static SinkUrl Parse(const std::string& text);
  std::string Dump() const;  // field names with their values
};
using SinkFactory = std::function<std::pair<Writer*, Err>(const SinkUrl&)>;
Err RegisterSink(const std::string& scheme, SinkFactory factory);
std::pair<Writer*, Err> OpenSink(const std::string& url);
// The "glog" factory: host "debug", "info", "warn", "error" give their
// writers, "dpanic", "panic", "fatal" the fatal writer.
std::pair<Writer*, Err> GlogSink(const SinkUrl& url);

// The start-up routing (runs once at program start; repeated calls do
// nothing).
void Init();

}  // namespace velantra::utils::ctxlogger
