/*
 * Exercises the key functions on real files in a temporary directory: creation, refusal of unfit
 * files, and the choice of source. The fixture gives each test its own directory and output
 * strings. The source test changes global flags step by step, so its order matters: the default
 * source is used before the flags are assigned.
 */
#include "tolvane/server/log_key.h"

#include <sys/stat.h>

#include <fstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/storage/storage_testing.h"

DECLARE_string(tolvane_wal_key_source);
DECLARE_string(tolvane_wal_key_file);

namespace velantra::tolvane::server {
namespace {

class LogKeyTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Puts the flags back when the fixture is destroyed, so values assigned in one test do not reach
  // the next.
  gflags::FlagSaver flag_saver_;
  storage::TempDir dir_;
  std::string key_;
  std::string error_;
};

TEST_F(LogKeyTest, CreatedKeyIsPrivateRandomAndNeverOverwritten) {
  ASSERT_TRUE(CreateLogKeyFile(Path("a"), &error_)) << error_;
  ASSERT_TRUE(CreateLogKeyFile(Path("b"), &error_)) << error_;
  struct stat st;
  ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string a, b;
  ASSERT_TRUE(ReadLogKeyFile(Path("a"), &a, &error_)) << error_;
  ASSERT_TRUE(ReadLogKeyFile(Path("b"), &b, &error_)) << error_;
  EXPECT_EQ(a.size(), kLogKeySize);
  EXPECT_NE(a, b);
  EXPECT_FALSE(CreateLogKeyFile(Path("a"), &error_));
  // b now holds a second read of file "a", so the equality shows that the refused creation left
  // its bytes alone.
  ASSERT_TRUE(ReadLogKeyFile(Path("a"), &b, &error_));
  EXPECT_EQ(a, b);
}

TEST_F(LogKeyTest, BadKeyFilesAreRefused) {
  // Each row breaks one rule: 31 and 33 bytes sit on either side of the valid size with a valid
  // mode, and the 0640 and 0604 rows have a valid size.
  struct Case {
    std::string name;
    std::string bytes;
    mode_t mode;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"short", std::string(31, 'k'), 0600, "holds 31 bytes"},
           {"long", std::string(33, 'k'), 0600, "holds 33 bytes"},
           {"group", std::string(32, 'k'), 0640, "make it 0600"},
           {"world", std::string(32, 'k'), 0604, "make it 0600"},
       }) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // size is checked. chmod then sets the exact mode whatever the umask is.
    std::ofstream(Path(c.name)) << c.bytes;
    ASSERT_EQ(chmod(Path(c.name).c_str(), c.mode), 0);
    EXPECT_FALSE(ReadLogKeyFile(Path(c.name), &key_, &error_));
    EXPECT_NE(error_.find(c.error), std::string::npos) << error_;
  }
  EXPECT_FALSE(ReadLogKeyFile(Path("missing"), &key_, &error_));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  EXPECT_FALSE(ReadLogKeyFile(Path("dir"), &key_, &error_));
  // Every refused read above was given key_, so an empty value shows that none of them stored
  // anything.
  EXPECT_TRUE(key_.empty());
}

TEST_F(LogKeyTest, SourcesGiveEveryServerOfAClusterTheSameKey) {
  // Key file: the provisioned file, wherever the data directory is.
  ASSERT_TRUE(CreateLogKeyFile(Path("wal_key"), &error_));
  std::string one, two;
  ASSERT_TRUE(LoadLogKey(1, dir_.path(), &one, &error_)) << error_;
  FLAGS_tolvane_wal_key_file = Path("wal_key");
  // This data directory has no key file, so success shows that the path flag takes precedence.
  ASSERT_TRUE(LoadLogKey(1, "/nonexistent", &two, &error_)) << error_;
  EXPECT_EQ(one, two);

  FLAGS_tolvane_wal_key_source = "cluster_id";
  ASSERT_TRUE(LoadLogKey(1234, "", &one, &error_));
  ASSERT_TRUE(LoadLogKey(1234, "", &two, &error_));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.size(), kLogKeySize);
  EXPECT_EQ(one.substr(0, 4), "1234");
  // The minimum has the longest decimal text, 20 characters with its sign, and must still come out
  // at full size.
  EXPECT_EQ(ClusterIdLogKey(std::numeric_limits<int64_t>::min()).size(), kLogKeySize);
  ASSERT_TRUE(LoadLogKey(1235, "", &two, &error_));
  EXPECT_NE(one, two);

  FLAGS_tolvane_wal_key_source = "bogus";
  EXPECT_FALSE(LoadLogKey(1, dir_.path(), &one, &error_));
  EXPECT_NE(error_.find("bogus"), std::string::npos);
}

}  // namespace
}  // namespace velantra::tolvane::server
