/*
 * Exercises how an atomic write treats temporary files already lying beside its target, one of
 * them locked, and then checks the written content and permission bits.
 */
#include "open_util/misc/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "open_util/base/temp_file_leftovers.h"

namespace velantra::misc {
namespace {

TEST(WriteFileAtomicallyTest, RemovesLeftoversOfKilledWritersOnly) {
  char tmpl[] = "/tmp/atomic_file_testXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string target = dir + "/state";
  auto make = [](const std::string& path) { std::ofstream(path) << "x"; };
  make(target + ".tmp.abcdef");  // a dead writer's, even all lower case
  make(target + ".tmp.Live01");
  // The suffix has five characters where the other two have six, and the file is expected to
  // survive although nobody holds it.
  make(target + ".tmp.short");
  const int live = open((target + ".tmp.Live01").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  {
    // Stands in for a writer that is still running: the lock must be held during the write, or
    // Live01 would look as abandoned as abcdef.
    const TempFileLock held(live);
    ASSERT_TRUE(WriteFileAtomically(target, "data", 0640));
  }
  close(live);
  EXPECT_NE(access((target + ".tmp.abcdef").c_str(), F_OK), 0);
  EXPECT_EQ(access((target + ".tmp.Live01").c_str(), F_OK), 0);
  EXPECT_EQ(access((target + ".tmp.short").c_str(), F_OK), 0);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const char* name : {"/state", "/state.tmp.Live01", "/state.tmp.short"}) {
    unlink((dir + name).c_str());
  }
  // Removing a directory succeeds only when it is empty, so this also proves that the write left
  // no temporary file of its own.
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace
}  // namespace velantra::misc
