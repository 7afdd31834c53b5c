// Test helper: collects the log lines written while it lives, so a test can
// check what was (or was not) logged.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <glog/logging.h>

namespace velantra::testing_util {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t len) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(message, len).push_back('\n');
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace velantra::testing_util
