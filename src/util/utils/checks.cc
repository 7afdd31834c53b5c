#include "util/utils/checks.h"

#include <atomic>
#include <cstdlib>

#include <glog/logging.h>
#include <google/protobuf/message.h>

#include "util/utils/program_services.h"

namespace velantra::utils {
namespace {
std::atomic<bool> g_time_tracking{true};
}  // namespace

std::string CheckMessage::Text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* e = std::get_if<Err>(&v_)) return e->text();
  if (auto* m = std::get_if<const google::protobuf::Message*>(&v_)) {
    return *m ? (*m)->DebugString() : "";
  }
  return "Unsupported type. Will panic without message";
}

bool CheckWithPrefix(bool condition, const CheckMessage& message, const std::string& prefix,
                     bool stop) {
  if (condition) return true;
  const std::string text = prefix + message.Text();
  LOG(ERROR) << text;
  google::FlushLogFiles(google::GLOG_INFO);
  if (stop) throw FatalStop(text);
  return false;
}

void Check(bool condition, const CheckMessage& message) {
  CheckWithPrefix(condition, message, "", true);
}

void CheckTrue(bool condition, const CheckMessage& message) {
  CheckWithPrefix(condition, message, "", true);
}

bool IsQaBuild() { return BuildInfo().build_type == "qa"; }

bool DCheckTrue(bool condition, const CheckMessage& message) {
  const bool qa = IsQaBuild();
  if (condition) return true;
  return CheckWithPrefix(false, message, "", qa);
}

Err QaFlagInt::Set(const std::string& text) {
  if (value_) return Err("flag already set");
  if (!IsQaBuild()) throw FatalStop("Flag can only be set for QA builds.");
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE) {
    return Err("strconv.ParseInt: parsing \"" + text + "\": invalid syntax");
  }
  value_ = v;
  return {};
}

TimeTrack::TimeTrack(CallSite site) : site_(site), start_(ProcessClock().Now()) {}

TimeTrack::~TimeTrack() {
  if (!g_time_tracking.load()) return;
  const auto spent = std::chrono::duration<double>(ProcessClock().Now() - start_).count();
  LOG(INFO) << "Spent " << spent << "s running " << site_.function_name();
  google::FlushLogFiles(google::GLOG_INFO);
}

void SetTimeTrackingEnabled(bool on) { g_time_tracking.store(on); }

}  // namespace velantra::utils
