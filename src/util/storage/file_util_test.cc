/*
 * Exercises the file and directory helpers against a real temporary directory, so results are
 * checked through the file system and not through mocks. The file tests cover atomic replacement,
 * leftover removal, offsets, ranges and fatal preconditions. The directory tests cover creation
 * with rollback, path splitting, syncing, removal and filtered copying. Many steps build on files
 * made earlier in the same test, so their order matters.
 */
#include "util/storage/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/temp_dir_testing.h"
#include "open_util/base/temp_file_leftovers.h"
#include "util/storage/dir_util.h"

namespace velantra {
namespace {

using storage::FileUtil;

// googletest builds a new fixture object for each test, so each one gets its own TempDir and files
// do not carry over between tests.
class TempDirTest : public ::testing::Test {
 protected:
  velantra::test_files::TempDir tmp_{"", "storage_util_test"};
  void SetUp() override {
    dir_ = tmp_.path();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& contents) {
    // Opening the stream truncates, so writing a name again replaces its contents; the temporary
    // stream is closed at the end of the statement.
    std::ofstream(Path(name), std::ios::binary) << contents;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

using FileUtilTest = TempDirTest;

TEST_F(FileUtilTest, AtomicWriteReplacesWith0600AndLeavesNoTemporary) {
  Write("f", "old");
  // Sets 0644 explicitly so that the 0600 checked below can only come from the file that replaced
  // this one.
  chmod(Path("f").c_str(), 0644);
  ASSERT_TRUE(FileUtil::AtomicWriteFile(Path("f"), ZeroCopyBuffer::FromString("new")));
  EXPECT_EQ(Read(Path("f")), "new");
  struct stat st;
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bool empty = true;
  EXPECT_EQ(DirUtil::IsEmpty(dir_, &empty).first, 0);
  EXPECT_FALSE(empty);  // the target is there
  // Once the target is removed, an empty directory proves that no temporary file stayed beside it.
  EXPECT_EQ(DirUtil::RemoveAll(Path("f")), 1u);
  EXPECT_EQ(DirUtil::IsEmpty(dir_, &empty).first, 0);
  EXPECT_TRUE(empty);
  // The parent directory is missing, so creating the temporary file fails and the call returns
  // false.
  EXPECT_FALSE(FileUtil::AtomicWriteFile(Path("missing/f"),
                                         ZeroCopyBuffer::FromString("x")));
}

TEST_F(FileUtilTest, AtomicWriteRemovesLeftoversOfKilledWriters) {
  // What writers killed before their rename leave (whatever letters mkstemp
  // chose), a temporary file a live writer still holds, and user files of
  // similar names, which only the marker tells apart.
  const struct {
    const char* name;
    // Whether writing f must delete the file. That takes the name f, the marker and exactly six
    // letters or digits: Ab12Cd7 has seven, ab-12c has a hyphen, and g.tmp.Ab12Cd belongs to
    // another target.
    bool removed;
  } files[] = {
      {"f.tmp.Ab12Cd", true},   {"f.tmp.abcdef", true},  {"f.tmp.ZZZZZZ", true},
      {"f.abcdef", false},      {"f.Ab12Cd", false},     {"f.backup", false},
      {"f.tmp.Ab12Cd7", false}, {"f.tmp.ab-12c", false}, {"g.tmp.Ab12Cd", false},
      {"f.tmp.", false},
  };
  for (const auto& file : files) Write(file.name, std::string(4096, 'x'));
  // This name fits the leftover pattern as well, so only the lock taken below can keep the file.
  Write("f.tmp.Live01", "");
  const int live = open(Path("f.tmp.Live01").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  {
    const TempFileLock held(live);
    ASSERT_TRUE(FileUtil::AtomicWriteFile(Path("f"), ZeroCopyBuffer::FromString("new")));
    EXPECT_EQ(access(Path("f.tmp.Live01").c_str(), F_OK), 0);
  }
  close(live);
  EXPECT_EQ(Read(Path("f")), "new");
  for (const auto& file : files) {
    // access gives nonzero for a file that is gone, so the comparison checks both the removed and
    // the kept names.
    EXPECT_EQ(access(Path(file.name).c_str(), F_OK) != 0, file.removed) << file.name;
  }
  // Once its writer is gone, the next write takes it.
  ASSERT_TRUE(FileUtil::AtomicWriteFile(Path("f"), ZeroCopyBuffer::FromString("again")));
  EXPECT_NE(access(Path("f.tmp.Live01").c_str(), F_OK), 0);
}

// The temporary file carries the marker, so what a killed writer leaves is
// found by the next one: seen through a rename that fails (onto a directory).
TEST_F(FileUtilTest, AtomicWriteNamesItsTemporaryWithTheMarker) {
  // Renaming a regular file onto a directory fails, which makes AtomicWriteFile log the temporary
  // name it chose.
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  Write("d/inner", "x");
  LogCapture log;
  EXPECT_FALSE(FileUtil::AtomicWriteFile(Path("d"), ZeroCopyBuffer::FromString("new")));
  const std::string text = log.text();
  const std::string prefix = "Unable to rename " + Path("d");
  const size_t at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  // Skips the message words, the directory and its slash. The name then runs up to the space
  // before "to".
  const size_t name_at = at + std::string("Unable to rename ").size() + dir_.size() + 1;
  const std::string tmp_name = text.substr(name_at, text.find(' ', name_at) - name_at);
  EXPECT_TRUE(IsTempFileLeftoverName("d", kTempFileInfix, tmp_name)) << tmp_name;
  // The failed rename must also have unlinked the temporary file.
  EXPECT_NE(access(Path(tmp_name).c_str(), F_OK), 0);
}

TEST_F(FileUtilTest, WriteAtOffsetsAndExtend) {
  auto desc = FileUtil::CreateOrOpen(Path("w"), O_RDWR, 0644);
  ASSERT_GE(desc->fd(), 0);
  // Three bytes at offset 100 make the file 103 bytes long, with a hole of zeros in front.
  ASSERT_TRUE(FileUtil::WriteFile(desc->fd(), ZeroCopyBuffer::FromString("abc"), 100));
  EXPECT_EQ(FileUtil::Size(Path("w")), 103u);
  ASSERT_TRUE(FileUtil::WriteFile(desc->fd(), ZeroCopyBuffer::FromString("xy"), -1));
  EXPECT_EQ(Read(Path("w")).substr(0, 2), "xy");  // position was still 0
  // Without allocation only the new size counts, and the file is truncated up to 4096.
  EXPECT_TRUE(FileUtil::ExtendFile(desc->fd(), 103, 4096, false));
  EXPECT_EQ(FileUtil::Size(Path("w")), 4096u);
  EXPECT_TRUE(FileUtil::ExtendFile(desc->fd(), 4096, 8192, true));
  EXPECT_EQ(FileUtil::Size(Path("w")), 8192u);
  // From 8192 to 8192 there is nothing to allocate, which is reported as failure. The truncating
  // form below may shrink the file, even to 0.
  EXPECT_FALSE(FileUtil::ExtendFile(desc->fd(), 8192, 8192, true));
  EXPECT_TRUE(FileUtil::ExtendFile(desc->fd(), 8192, 0, false));
  EXPECT_EQ(FileUtil::Size(Path("w")), 0u);
}

TEST_F(FileUtilTest, ReadWholeAndRanges) {
  Write("ten", "0123456789");
  EXPECT_EQ(FileUtil::ReadFile(Path("ten"), -1, 0)->ToString(), "0123456789");
  // With offset -1 the count resolves to 10 + 1 = 11, one more than the file holds; ReadFile
  // accepts the short read and still returns all ten bytes.
  EXPECT_EQ(FileUtil::ReadFile(Path("ten"), -1, -1)->ToString(), "0123456789");
  EXPECT_EQ(FileUtil::ReadFile(Path("ten"), 20, 0)->ToString(), "0123456789");
  EXPECT_EQ(FileUtil::ReadFile(Path("ten"), 3, 4)->ToString(), "456");
  EXPECT_EQ(FileUtil::ReadFile(Path("ten"), 0, 0)->size(), 0);
  // The count resolves to 10 - 2 = 8 bytes.
  EXPECT_EQ(FileUtil::MaybeReadFile(Path("ten"), -1, 2)->ToString(), "23456789");
  // The same request that ReadFile answers with ten bytes gives null here, because fewer than 20
  // arrive.
  EXPECT_EQ(FileUtil::MaybeReadFile(Path("ten"), 20, 0), nullptr);
  EXPECT_EQ(FileUtil::MaybeReadFile(Path("absent"), -1, 0), nullptr);
}

TEST_F(FileUtilTest, ExistenceRemovalAndCopy) {
  Write("a", "A");
  mkdir(Path("d").c_str(), 0755);
  Write("d/inner", "x");
  symlink(Path("a").c_str(), Path("link").c_str());
  symlink(Path("gone").c_str(), Path("dangling").c_str());
  EXPECT_TRUE(FileUtil::Exists(Path("link")));
  EXPECT_FALSE(FileUtil::Exists(Path("d")));
  EXPECT_TRUE(FileUtil::AnyExists(Path("d")));
  EXPECT_FALSE(FileUtil::AnyExists(Path("dangling")));
  EXPECT_FALSE(FileUtil::Remove(Path("absent")));
  // The directory still holds inner, so it is not removed.
  EXPECT_FALSE(FileUtil::Remove(Path("d")));
  // Removal acts on the link itself, so it succeeds although AnyExists, which follows the link,
  // saw nothing.
  EXPECT_TRUE(FileUtil::Remove(Path("dangling")));

  EXPECT_TRUE(FileUtil::CopyFile(Path("a"), Path("b"), false));
  EXPECT_EQ(Read(Path("b")), "A");
  Write("a", "A2");
  // The target exists and overwriting is off, so the copy fails and b keeps its old contents.
  EXPECT_FALSE(FileUtil::CopyFile(Path("a"), Path("b"), false));
  EXPECT_EQ(Read(Path("b")), "A");
  EXPECT_TRUE(FileUtil::CopyFile(Path("a"), Path("b"), true));
  EXPECT_EQ(Read(Path("b")), "A2");
  EXPECT_FALSE(FileUtil::CopyFile(Path("absent"), Path("c"), true));
}

TEST_F(FileUtilTest, FatalPreconditions) {
  // The statement runs in a child process, so its abort does not end the test; the pattern is
  // matched against what the child wrote to stderr.
  EXPECT_DEATH(FileUtil::OpenFile(Path("absent"), O_RDONLY),
               "Unable to open file: ");
  EXPECT_DEATH(FileUtil::Size(Path("absent")), "File size determination");
}

using DirUtilTest = TempDirTest;

TEST_F(DirUtilTest, MkDirWithParentsSetsModeDespiteUmask) {
  // A umask of 077 would cut 0750 down to 0700, so finding 0750 below shows that the mode holds
  // regardless of the umask.
  const mode_t old_umask = umask(077);
  EXPECT_TRUE(DirUtil::MkDirWithParents(dir_ + "/x/./q/../y/z", 0750, false));
  umask(old_umask);
  // umask does not fail or set errno, so this is still the value that MkDirWithParents left.
  EXPECT_EQ(errno, 0);
  for (const char* d : {"x", "x/y", "x/y/z"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0750u) << d;
  }
  // The q/.. pair is resolved in the path text, so q is not left on disk.
  EXPECT_FALSE(DirUtil::Exists(Path("x/q")));
  // Doubled and trailing slashes are ignored.
  EXPECT_TRUE(DirUtil::MkDirWithParents(dir_ + "//x/y/w/", 0750, false));
  EXPECT_TRUE(DirUtil::Exists(Path("x/y/w")));
  // An existing directory keeps its mode.
  chmod(Path("x").c_str(), 0700);
  EXPECT_TRUE(DirUtil::MkDirWithParents(Path("x"), 0755, false));
  struct stat st;
  stat(Path("x").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DirUtilTest, MkDirWithParentsRejectsAndRollsBack) {
  // Relative and empty paths are both refused with EINVAL.
  EXPECT_FALSE(DirUtil::MkDirWithParents("a/b", 0755, false));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(DirUtil::MkDirWithParents("", 0755, false));
  EXPECT_EQ(errno, EINVAL);

  Write("f", "x");
  EXPECT_FALSE(DirUtil::MkDirWithParents(Path("f"), 0755, false));
  EXPECT_EQ(errno, ENOTDIR);
  // With the last argument true, a plain file in the way is replaced only as the final component,
  // as in the call on f below. As a parent it still gives ENOTDIR and stays.
  EXPECT_FALSE(DirUtil::MkDirWithParents(Path("f/d"), 0755, true));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(FileUtil::Exists(Path("f")));
  EXPECT_TRUE(DirUtil::MkDirWithParents(Path("f"), 0755, true));
  EXPECT_TRUE(DirUtil::Exists(Path("f")));

  mkdir(Path("real").c_str(), 0755);
  symlink(Path("real").c_str(), Path("l").c_str());
  EXPECT_FALSE(DirUtil::MkDirWithParents(Path("l/d"), 0755, false));
  EXPECT_EQ(errno, ENOTDIR);
  // A link used as a parent is different: with true it gives way to a real directory.
  EXPECT_TRUE(DirUtil::MkDirWithParents(Path("l/d"), 0755, true));
  struct stat st;
  // lstat does not follow links, so a link left in place would not show up as a directory.
  ASSERT_EQ(lstat(Path("l").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // The innermost name is too long: the parents made on the way go again.
  const std::string too_long(300, 'n');
  // 300 letters exceed the usual 255-byte limit for one name, so p and p/q can be made before the
  // last step fails.
  EXPECT_FALSE(DirUtil::MkDirWithParents(Path("p/q/" + too_long), 0755, false));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_FALSE(DirUtil::Exists(Path("p")));
}

TEST_F(DirUtilTest, PathsSyncAndEmptiness) {
  // Each entry is a path, its parent and its name. A trailing slash makes the directory its own
  // parent with the name ".", while the root and a bare name have an empty parent.
  const std::pair<std::string, std::pair<std::string, std::string>> kPaths[] = {
      {"/a/b", {"/a", "b"}}, {"/a/b/", {"/a/b", "."}},
      {"/a", {"/", "a"}},    {"/", {"", "/"}},
      {"a", {"", "a"}},
  };
  for (const auto& [path, want] : kPaths) {
    EXPECT_EQ(DirUtil::GetParentDir(path), want.first) << path;
    EXPECT_EQ(DirUtil::GetFileName(path), want.second) << path;
  }
  // Both paths have an empty parent, so there is no directory to sync.
  EXPECT_FALSE(DirUtil::SyncParentDir("/"));
  EXPECT_FALSE(DirUtil::SyncParentDir("a"));
  EXPECT_TRUE(DirUtil::SyncParentDir(dir_ + "/"));
  EXPECT_TRUE(DirUtil::MkDirAndSync(Path("m"), 0755));
  Write("plain", "x");
  // An entry that already exists gives true, even when it is a plain file.
  EXPECT_TRUE(DirUtil::MkDirAndSync(Path("plain"), 0755));
  EXPECT_TRUE(DirUtil::ChmodAndSync(Path("m"), 0700));
  EXPECT_FALSE(DirUtil::ChmodAndSync(Path("absent"), 0700));
  EXPECT_FALSE(DirUtil::ChownAndSync(Path("m"), "no_such_user_here"));
  EXPECT_TRUE(DirUtil::ChownAndSync(Path("m"), getuid(), getgid()));

  bool empty = false;
  EXPECT_EQ(DirUtil::IsEmpty(Path("m"), &empty), std::make_pair(0, std::string()));
  EXPECT_TRUE(empty);
  // A hidden file is enough to make the directory non-empty.
  Write("m/.hidden", "");
  DirUtil::IsEmpty(Path("m"), &empty);
  EXPECT_FALSE(empty);
  const auto missing = DirUtil::IsEmpty(Path("absent"), &empty);
  EXPECT_EQ(missing.first, ENOENT);
  EXPECT_EQ(missing.second.rfind("Cannot open directory ", 0), 0u);
  // The flag was false before the call, so a missing directory sets it to true. Callers must look
  // at the error code first.
  EXPECT_TRUE(empty);

  EXPECT_EQ(DirUtil::RemoveAll(Path("absent")), 0u);
  // Counts the directory itself and the hidden file in it.
  EXPECT_EQ(DirUtil::RemoveAll(Path("m")), 2u);
  symlink(dir_.c_str(), Path("dirlink").c_str());
  EXPECT_TRUE(DirUtil::Exists(Path("dirlink")));
  EXPECT_FALSE(DirUtil::Exists(Path("plain")));
}

TEST_F(DirUtilTest, CopyDirFiltersByExtension) {
  mkdir(Path("from").c_str(), 0755);
  mkdir(Path("to").c_str(), 0755);
  // A directory whose name matches the filter, to show that only files are copied.
  mkdir(Path("from/c.log").c_str(), 0755);
  Write("from/a.log", "a");
  // The extension here is .1, so the .log filter leaves it out.
  Write("from/a.log.1", "1");
  Write("from/b.txt", "b");
  EXPECT_TRUE(DirUtil::CopyDir(Path("from"), Path("to"), ".log", false));
  EXPECT_TRUE(FileUtil::Exists(Path("to/a.log")));
  EXPECT_FALSE(FileUtil::AnyExists(Path("to/a.log.1")));
  EXPECT_FALSE(FileUtil::AnyExists(Path("to/b.txt")));
  EXPECT_FALSE(FileUtil::AnyExists(Path("to/c.log")));
  // a.log is already in the target and overwriting is off, so the second copy fails.
  EXPECT_FALSE(DirUtil::CopyDir(Path("from"), Path("to"), ".log", false));
  // An empty extension turns the filter off, so b.txt is copied too.
  EXPECT_TRUE(DirUtil::CopyDir(Path("from"), Path("to"), "", true));
  EXPECT_TRUE(FileUtil::Exists(Path("to/b.txt")));
  EXPECT_FALSE(DirUtil::CopyDir(Path("absent"), Path("to"), "", true));
  // Source and target must both be directories; here one and then the other is a plain file.
  EXPECT_FALSE(DirUtil::CopyDir(Path("from/b.txt"), Path("to"), "", true));
  EXPECT_FALSE(DirUtil::CopyDir(Path("from"), Path("to/b.txt"), "", true));
}

}  // namespace
}  // namespace velantra
