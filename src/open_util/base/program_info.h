// The program's identity strings, filled once by the program framework at
// start-up and read afterwards from any thread.
#pragma once

#include <string>

namespace velantra {

// Getters return references to the stored strings and no lock guards them, so all setters must
// finish before other threads start reading; a write alongside a read is a data race. A string
// that was never set reads as empty.
class ProgramInfo {
 public:
  // The single instance, made on first use and never destroyed.
  static ProgramInfo* GetInstance();

  const std::string& ProgramName() const { return program_name_; }
  const std::string& host_name() const { return host_name_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& build_version() const { return build_version_; }
  const std::string& build_last_commit_time() const {
    return build_last_commit_time_;
  }
  const std::string& software_version() const { return software_version_; }
  const std::string& toolchain_dir() const { return toolchain_dir_; }
  const std::string& log_name() const { return log_name_; }
  const std::string& startup_check() const { return startup_check_; }

  // Setters take their argument by value and move it in, so a temporary is not copied. Setting a
  // value again changes the string behind references already handed out.
  void set_program_name(std::string v) { program_name_ = std::move(v); }
  void set_host_name(std::string v) { host_name_ = std::move(v); }
  void set_user_name(std::string v) { user_name_ = std::move(v); }
  void set_build_version(std::string v) { build_version_ = std::move(v); }
  void set_build_last_commit_time(std::string v) {
    build_last_commit_time_ = std::move(v);
  }
  void set_software_version(std::string v) { software_version_ = std::move(v); }
  void set_toolchain_dir(std::string v) { toolchain_dir_ = std::move(v); }
  void set_log_name(std::string v) { log_name_ = std::move(v); }
  void set_startup_check(std::string v) { startup_check_ = std::move(v); }

 private:
  // Private, so other code cannot default-construct a second instance and must go through
  // GetInstance.
  ProgramInfo() = default;

  std::string program_name_;
  std::string host_name_;
  std::string user_name_;
  std::string build_version_;
  std::string build_last_commit_time_;
  std::string software_version_;
  std::string toolchain_dir_;
  std::string log_name_;
  std::string startup_check_;
};

}  // namespace velantra
