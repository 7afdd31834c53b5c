// Test helper: collects the log lines written while it lives.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>

namespace velantra {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t len) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(message, len).append("\n");
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    text_.clear();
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
};

}  // namespace velantra
