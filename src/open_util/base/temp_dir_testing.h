// Test helper: a temporary directory that is removed with its files, also
// when a death test's child made it and died.
#pragma once

#include <dirent.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velantra::test_files {

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
//
// A death test's child dies before its destructors run, so the directories
// it makes carry the test process's pid, and that process removes them at
// exit (or at SweepDeadChildren).
class TempDir {
 public:
  explicit TempDir(const std::string& parent = std::string(), const std::string& prefix = "velantra_test")
      : path_(MakeUnique(parent, prefix)) {}
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Creates a fresh directory under `parent` ($TMPDIR or /tmp when empty)
  // and returns its path; nobody removes it.
  static std::string MakeUnique(const std::string& parent = std::string(),
                                const std::string& prefix = "velantra_test") {
    const std::string base = parent.empty() ? DefaultParent() : parent;
    const bool child = InDeathTestChild();
    if (!child) Sweeper().Note(base);
    std::string templ =
        base + "/" + prefix + "." + (child ? std::to_string(getppid()) + ".child." : std::string()) + "XXXXXX";
    CHECK(mkdtemp(templ.data()) != nullptr) << templ;
    return templ;
  }

  static std::string DefaultParent() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

  // Removes what this process's dead death-test children left behind.
  static void SweepDeadChildren() { Sweeper().Sweep(); }

  // The directories under `parent` a child of process `pid` would make.
  static std::vector<std::string> ChildDirs(const std::string& parent, pid_t pid) {
    std::vector<std::string> out;
    const std::string mark = "." + std::to_string(pid) + ".child.";
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
      if (std::string(e->d_name).find(mark) != std::string::npos) out.push_back(parent + "/" + e->d_name);
    }
    closedir(dir);
    return out;
  }

  static void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = opendir(path.c_str());
      if (dir != nullptr) {
        while (dirent* e = readdir(dir)) {
          const std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          RemoveTree(path + "/" + name);
        }
        closedir(dir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

 private:
  // Forked (the fast style) or re-executed (the threadsafe style, which
  // names the death test on the command line). Fuzz targets share this
  // header without the test framework, so no flag of it is read here.
  static bool InDeathTestChild() {
    if (getpid() != kTestPid) return true;
    static const bool reexecuted = [] {
      std::ifstream in("/proc/self/cmdline", std::ios::binary);
      std::string arg;
      while (std::getline(in, arg, '\0')) {
        if (arg.rfind("--gtest_internal_run_death_test", 0) == 0) return true;
      }
      return false;
    }();
    return reexecuted;
  }

  class ChildSweeper {
   public:
    ChildSweeper() { bases_.insert(DefaultParent()); }
    ~ChildSweeper() { Sweep(); }
    void Note(const std::string& base) {
      std::lock_guard<std::mutex> lock(mu_);
      bases_.insert(base);
    }
    void Sweep() {
      std::lock_guard<std::mutex> lock(mu_);
      if (getpid() != kTestPid) return;
      for (const auto& base : bases_) {
        for (const auto& path : ChildDirs(base, getpid())) RemoveTree(path);
      }
    }

   private:
    std::mutex mu_;
    std::set<std::string> bases_;
  };

  static ChildSweeper& Sweeper() {
    static ChildSweeper sweeper;
    return sweeper;
  }

  static inline const pid_t kTestPid = getpid();
  std::string path_;
};

}  // namespace velantra::test_files
