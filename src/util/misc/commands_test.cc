/*
 * Tests the commands by pointing their flags at small shell scripts that record the arguments they
 * receive and then print or exit as each case needs. A test sets a flag, makes the call, and
 * checks both the returned result and the recorded argument list. File operations run on a
 * temporary directory, and the mount table is a text file written there. The last test performs a
 * real mount and needs root, so it works in a separate process.
 */
#include "util/misc/commands.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/temp_dir_testing.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

namespace velantra::util::misc {
namespace {

namespace fs = boost::filesystem;

// A file that cannot be opened reads as an empty string, so a tool that never ran shows up as
// empty arguments.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}


// A temporary directory with fake tools that record their arguments.
class CommandsTest : public ::testing::Test {
 protected:
  velantra::test_files::TempDir tmp_{"", "commands_test"};
  void SetUp() override {
    dir_ = tmp_.path();
    FLAGS_util_misc_sudo_command = "";  // no sudo in tests
    // Makes the VLOG statements in the tested code run as well, including the expressions they
    // print.
    SetVerboseLogLevelForTesting(2);
  }

  // A tool that writes its arguments, one per line, to NAME.args and then
  // runs 'body'.
  std::string Tool(const std::string& name, const std::string& body) {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path);
    // Quoting "$@" keeps an argument with blanks on a single line. The record is overwritten on
    // each run, so Args shows the latest call only.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << path
        << ".args\n"
        << body << "\n";
    // The script must be closed before it is run: its text may still be buffered, and Linux
    // refuses to execute a file that is open for writing.
    out.close();
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Args(const std::string& name) { return ReadAll((dir_ / name).string() + ".args"); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // Stores the flag values before SetUp changes them and restores them when the fixture is
  // destroyed, so one test's fake tools do not leak into the next.
  gflags::FlagSaver saver_;
  fs::path dir_;
};

TEST_F(CommandsTest, CreateRemoveExists) {
  const std::string nested = Path("a/b/c");
  EXPECT_EQ(CreateDirectories(nested), CommandResult(0, ""));
  EXPECT_EQ(CreateDirectories(nested).first, 0);  // existing is fine
  EXPECT_EQ(CreateDirectory(nested).first, 0);
  EXPECT_EQ(CreateDirectory(Path("a/new")).first, 0);
  EXPECT_TRUE(fs::is_directory(Path("a/new")));

  std::ofstream(Path("file")) << "x";
  EXPECT_EQ(CreateDirectory(Path("file")).first, 0);  // stat succeeds: nothing made
  EXPECT_EQ(CreateDirectories(Path("file")).first, -1);
  // The parent is missing and only one level is made, so this must fail.
  auto r = CreateDirectory(Path("missing/child"));
  EXPECT_EQ(r.first, -1);
  EXPECT_NE(r.second.find("Create directory failed for " + Path("missing/child")),
            std::string::npos);

  EXPECT_EQ(RemovePath(Path("nothing-here")).first, 0);
  // "a" still holds "b" and "new", so the plain remove fails and the recursive one below is
  // needed.
  r = RemovePath(Path("a"));
  EXPECT_EQ(r.first, -1);
  EXPECT_NE(r.second.find("Remove path failed for"), std::string::npos);
  EXPECT_EQ(RemovePathAll(Path("a")).first, 0);
  EXPECT_FALSE(fs::exists(Path("a")));

  bool exists = true;
  // The link exists but its target does not. PathExists follows it and says no, while IsSoftLink
  // below still reads the target's name.
  fs::create_symlink(Path("gone"), Path("dangling"));
  EXPECT_EQ(PathExists(Path("dangling"), &exists).first, 0);
  EXPECT_FALSE(exists);
  EXPECT_EQ(PathExists(Path("file"), &exists).first, 0);
  EXPECT_TRUE(exists);

  std::string target = "untouched";
  EXPECT_FALSE(IsSoftLink(Path("file"), &target));
  EXPECT_FALSE(IsSoftLink(Path("nope"), &target));
  EXPECT_EQ(target, "untouched");
  EXPECT_TRUE(IsSoftLink(Path("dangling"), &target));
  EXPECT_EQ(target, Path("gone"));
}

TEST_F(CommandsTest, ToolsGetOperandsNotOptions) {
  FLAGS_util_misc_chattr_command = Tool("chattr", "exit 1");
  auto r = SetImmutableBit("-weird");
  EXPECT_EQ(r.first, -1);
  EXPECT_EQ(r.second, "Setting immutable bit failed for -weird. Chattr exit status: 1");
  EXPECT_EQ(Args("chattr"), "+i\n./-weird\n");

  FLAGS_util_misc_cp_command = Tool("cp", "echo 'cannot write' >&2; exit 1");
  r = CopyDirectory("/src dir", "/ro");
  EXPECT_EQ(r, CommandResult(1, "cannot write\n"));
  EXPECT_EQ(Args("cp"), "-r\n/src dir\n/ro\n");
  // 255 does not fit a signed 8-bit value and comes back as -1.
  FLAGS_util_misc_cp_command = Tool("cp", "echo boom >&2; exit 255");
  EXPECT_EQ(CopyFile("a", "b"), CommandResult(-1, "boom\n"));

  // With a privilege prefix the tool comes second.
  FLAGS_util_misc_sudo_command = Tool("sudo", "exec \"$@\"");
  FLAGS_util_misc_chattr_command = Tool("chattr", "exit 0");
  EXPECT_EQ(SetImmutableBit("/x").first, 0);
  // The recorded list starts with the path of chattr, which shows that the prefix received the
  // whole command as its arguments.
  EXPECT_EQ(Args("sudo"), FLAGS_util_misc_chattr_command + "\n+i\n/x\n");
}

TEST_F(CommandsTest, MountTableWay) {
  FLAGS_util_misc_use_findmnt_command = false;
  fs::create_directories(Path("mnt/data"));
  fs::create_symlink(Path("mnt/data"), Path("link"));
  const std::string mnt = Path("mnt/data");
  {
    std::ofstream t(Path("mounts"));
    // One root entry, two mounts stacked on the same directory, and one directory with an escaped
    // blank in its name.
    t << "/dev/sda1 / ext4 rw 0 0\n"
      << "/dev/sdb1 " << mnt << " xfs rw,noatime 0 0\n"
      << "server:/share " << mnt << " nfs ro 0 0\n"
      << "/dev/sdc1 /other\\040dir ext4 rw 0 0\n";
  }
  FLAGS_util_misc_mount_file_path = Path("mounts");
  std::string src, type, opts;
  // The doubled slashes must be collapsed before the path can equal the table's entry; both
  // stacked mounts count.
  EXPECT_EQ(NumTimesMounted("/" + Path("mnt//data"), &src, &type, &opts), 2);
  EXPECT_EQ(src, "server:/share");  // the later entry wins
  EXPECT_EQ(type, "nfs");
  EXPECT_EQ(opts, "ro");
  // The table does not contain the link, so this passes only if the link is resolved first.
  EXPECT_TRUE(IsPathMounted(Path("link"), &src, &type, &opts));
  // A directory above a mount point is not itself mounted, because the comparison takes whole
  // paths.
  EXPECT_FALSE(IsPathMounted(Path("mnt"), false));

  // readlink failing: a trailing slash still matches.
  FLAGS_util_misc_readlink_command = Tool("readlink", "exit 1");
  EXPECT_EQ(NumTimesMounted(mnt + "/", &src, &type, &opts), 2);
  EXPECT_EQ(NumTimesMounted("/other dir", &src, &type, &opts), 1);  // escapes decoded

  FLAGS_util_misc_mount_file_path = Path("no-such-table");
  // Shows that an unreadable table leaves the caller's strings alone.
  src = "kept";
  EXPECT_EQ(NumTimesMounted(mnt, &src, &type, &opts), 0);
  EXPECT_EQ(src, "kept");

  // findmnt switched on but without a path: the table way.
  FLAGS_util_misc_use_findmnt_command = true;
  FLAGS_util_misc_findmnt_command = "";
  FLAGS_util_misc_mount_file_path = Path("mounts");
  EXPECT_TRUE(IsPathMounted(mnt, false));
}

TEST_F(CommandsTest, FindmntWay) {
  struct Case {
    const char* body;
    bool mounted;
    const char* source;  // after the call; "keep" when untouched
  };
  const Case cases[] = {
      {"exit 1", false, "keep"},
      {"echo 'TARGET SOURCE FSTYPE OPTIONS'; echo '/m /dev/a xfs rw'; echo '/m /dev/b ext4 ro'",
       true, "/dev/b"},
      {"echo 'TARGET SOURCE FSTYPE OPTIONS'; echo '/m /dev/a xfs'", true, ""},  // cleared
      {"exit 0", false, "keep"},  // exit 0 without output: not trusted, not fatal
      {"echo header-only", false, "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FLAGS_util_misc_findmnt_command = Tool("findmnt", c.body);
    // A fresh "keep" for each case separates an untouched string from one that was cleared on
    // purpose.
    std::string src = "keep", type, opts;
    EXPECT_EQ(IsPathMounted("-m", &src, &type, &opts, true), c.mounted);
    EXPECT_EQ(src, c.source);
    EXPECT_EQ(Args("findmnt"), "./-m\n");
  }
}

TEST_F(CommandsTest, MountUmountVectors) {
  // The fake drops the seconds and runs the rest, so the umount script is really reached through
  // it.
  FLAGS_util_misc_timeout_command = Tool("timeout", "shift; exec \"$@\"");
  FLAGS_util_misc_umount_command = Tool("umount", "exit 0");
  EXPECT_EQ(UmountCommand({"/mnt/x"}, 30).first, 0);
  EXPECT_EQ(Args("timeout"), "30\n" + FLAGS_util_misc_umount_command + "\n/mnt/x\n");
  // Deletes the first call's record, so that its absence after the second call proves timeout was
  // not used for 0 seconds.
  fs::remove(Path("timeout.args"));
  EXPECT_EQ(UmountCommand({"/mnt/y"}, 0).first, 0);
  EXPECT_FALSE(fs::exists(Path("timeout.args")));
  EXPECT_EQ(Args("umount"), "/mnt/y\n");

  // The password goes to the tool's standard input, never to its command
  // line or a log line; arguments with blanks and quotes arrive whole.
  FLAGS_util_misc_mount_command = Tool("mount", "read pw; echo \"$pw\" > " + Path("pw"));
  // Must exist before the call, so that the lines logged during it are captured.
  LogCapture logs;
  EXPECT_EQ(MountCommand({"-o", "user=a b,x='y'", "//srv/share", "/mnt/z"}, "", "s3cr3t!", 0)
                .first,
            0);
  EXPECT_EQ(Args("mount"), "-o\nuser=a b,x='y'\n//srv/share\n/mnt/z\n");
  EXPECT_EQ(ReadAll(Path("pw")), "s3cr3t!\n");
  EXPECT_EQ(logs.text().find("s3cr3t"), std::string::npos);
  // Guards the check above: if nothing had been captured, the password would be missing from the
  // log for the wrong reason.
  EXPECT_NE(logs.text().find("Running mount command: "), std::string::npos);

  FLAGS_util_misc_mount_command = Tool("mount", "echo 'no such device' >&2; exit 32");
  EXPECT_EQ(MountCommand({"/dev/none", "/mnt/z"}), CommandResult(32, "no such device\n"));
}

TEST_F(CommandsTest, SystemCommands) {
  int n = -1;
  FLAGS_util_misc_nproc_command = Tool("nproc", "echo 8");
  EXPECT_EQ(NprocCommand(&n), CommandResult(0, ""));
  EXPECT_EQ(n, 8);
  EXPECT_EQ(Args("nproc"), "--all\n");
  FLAGS_util_misc_nproc_command = Tool("nproc", "echo abc");
  EXPECT_EQ(NprocCommand(&n), CommandResult(1, "Not able to convert string abc to integer."));
  FLAGS_util_misc_nproc_command = Tool("nproc", "exit 0");
  // Empty output is caught before the conversion and gives status 1.
  EXPECT_EQ(NprocCommand(&n).first, 1);  // no output: an error, not a crash

  FLAGS_util_misc_chmod_command = Tool("chmod", "exit 0");
  EXPECT_EQ(ChmodCommand({"/a", "-b"}, "0755", true).first, 0);
  // The mode comes first, the path that looks like an option gets its "./", and -R closes the
  // list.
  EXPECT_EQ(Args("chmod"), "0755\n/a\n./-b\n-R\n");
  EXPECT_DEATH(ChmodCommand({"/a"}, ""), "!permission.empty\\(\\)");

  FLAGS_util_misc_chown_command = Tool("chown", "exit 0");
  EXPECT_EQ(ChownCommand({"/a"}, "svc", "", false).first, 0);
  EXPECT_EQ(Args("chown"), "svc:\n/a\n");
  EXPECT_EQ(ChownCommand({"/a"}, "", "grp", true).first, 0);
  EXPECT_EQ(Args("chown"), ":grp\n/a\n-R\n");
  // An owner that would be read as an option is refused with a status, while an entirely empty
  // owner below ends the process.
  EXPECT_EQ(ChownCommand({"/a"}, "-R", "", false).first, -1);
  EXPECT_DEATH(ChownCommand({"/a"}, "", ""), "!user.empty\\(\\) \\|\\| !group.empty\\(\\)");

  FLAGS_util_misc_lvchange_command = "";
  // With no tool configured nothing is run, and the fixed message comes back with -1.
  EXPECT_EQ(ActivateLvmVolume("vg/lv"), CommandResult(-1, "lvchange may not be installed"));
  FLAGS_util_misc_lvchange_command = Tool("lvchange", "exit 5");
  EXPECT_EQ(ActivateLvmVolume("vg/lv").first, 5);
  EXPECT_EQ(Args("lvchange"), "-a\ny\nvg/lv\n");
}

// Real mounts only as root, in a private mount namespace of a child process.
TEST_F(CommandsTest, TmpfsMountInPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for mount";
  const std::string mnt = Path("tmpfs");
  fs::create_directories(mnt);
  // Each step exits with its own code from 10 to 16, so the status of a failed run names the step.
  // _exit skips destructors, so the child does not delete the temporary directory that the parent
  // still uses.
  auto in_namespace = [&] {
        if (unshare(CLONE_NEWNS) != 0) _exit(10);
        // Mounts may be shared with the parent namespace even after unshare; making the whole tree
        // private keeps the tmpfs from spreading to the host.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
        if (MountCommand({"-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt}, "", "", 10).first != 0)
          _exit(12);
        std::string src, type, opts;
        if (!IsPathMounted(mnt, &src, &type, &opts, true) || type != "tmpfs") _exit(13);
        // Asks the real mount table for the same mount that findmnt has just confirmed. The switch
        // stays off, so the check after the umount reads the table too.
        FLAGS_util_misc_use_findmnt_command = false;
        if (NumTimesMounted(mnt, &src, &type, &opts) != 1) _exit(14);
        if (UmountCommand({mnt}, 10).first != 0) _exit(15);
        if (IsPathMounted(mnt, false)) _exit(16);
        _exit(0);
  };
  // Runs the lambda in a child process, so the new namespace and the changed flag end with it.
  EXPECT_EXIT(in_namespace(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velantra::util::misc
