// Test helper: collects the log lines written while it lives.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velantra {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, size_t len) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(message, len).append("\n");
    lines_.emplace_back(severity, std::string(message, len));
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    text_.clear();
    lines_.clear();
  }

  // Whether a line of exactly this severity and text was logged.
  bool Logged(google::LogSeverity severity, const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [s, text] : lines_) {
      if (s == severity && text == line) return true;
    }
    return false;
  }

  // How often `needle` occurs in the captured text.
  int Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (size_t pos = text_.find(needle); pos != std::string::npos;
         pos = text_.find(needle, pos + needle.size())) {
      ++n;
    }
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::vector<std::pair<google::LogSeverity, std::string>> lines_;
};

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address,
                                        long size, const char* description);
#endif

// Sets the verbose log level while other threads may be logging. The logging
// library reads the level unlocked by design (programs set it once at start),
// so a test's switch is no race worth a report.
inline void SetVerboseLogLevelForTesting(int level) {
#if defined(__SANITIZE_THREAD__)
  AnnotateBenignRaceSized(__FILE__, __LINE__, &FLAGS_v, sizeof(FLAGS_v), "test's log level");
#endif
  FLAGS_v = level;
}

}  // namespace velantra
