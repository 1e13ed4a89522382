// Unit tests for runtime/replacement.cpp: the new file without a name until
// the job's last act, the named new file where a file system makes no
// unnamed ones, and what changes around them while the job runs.
#include "runtime/replacement.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/io.h"
#include "runtime/stop.h"
#include "tests/support/test_files.h"

namespace {

// The two kinds of new file; the named one is what a file system without
// unnamed files gets.
struct kind {
  const char* what;
  bool named;
};
constexpr kind KINDS[] = {{"unnamed new file", false}, {"named new file", true}};

// True when `folder`'s file system makes unnamed files (O_TMPFILE).
bool makes_unnamed_files(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Sets or clears the attribute immutable (chattr +i) of `path`; false when
// the process or the file system may not.
bool set_immutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int attributes = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
  attributes = on ? attributes | FS_IMMUTABLE_FL : attributes & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
  ::close(fd);
  return done;
}

// The folder "sub" in `dir`, holding the old result file "result.tsv";
// empty when the folder cannot be made immutable here.
std::string folder_that_can_be_made_immutable(const temp_dir& dir) {
  const std::string sub = dir.file("sub");
  if (::mkdir(sub.c_str(), 0755) != 0 || !set_immutable(sub, true) || !set_immutable(sub, false)) return "";
  write_file(sub + "/result.tsv", "old\n");
  return sub;
}

// The old result file "sub/result.tsv" in `dir`, holding "old\n"; when the
// tests run as root, the folder "sub" and the file are given to `user`, and
// the folder above is opened to everyone, so that a child that becomes
// `user` reaches them.
std::string old_result_in_a_folder_of(const temp_dir& dir, uid_t user) {
  const std::string sub = dir.file("sub");
  EXPECT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/result.tsv";
  write_file(path, "old\n");
  if (::geteuid() == 0) {
    EXPECT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(::chown(sub.c_str(), user, user), 0);
    EXPECT_EQ(::chown(path.c_str(), user, user), 0);
  }
  return path;
}

// In the child of a death test: the job's ending handlers, and the new
// file for `path` of the given kind, with its records written and synced,
// as a job has them before its last lines.
void job_with_finished_records(const std::string& path, bool named) {
  install_failure_handlers();
  replacement_use_named_files(named);
  open_replacement(10, path);
  for (int i = 0; i < 1000; ++i) write_line(10, "new record");
  finish_replacement(10);
}

// A job ended by SIGKILL (the out-of-memory killer, a batch system's kill)
// runs no handler at all: an unnamed new file goes with the process, and
// only the old file stays. A named one stays behind: the limit of the
// fallback.
TEST(replacement_test, sigkill_leaves_no_unnamed_file) {
  for (const kind& k : KINDS) {
    SCOPED_TRACE(k.what);
    temp_dir dir;
    if (!k.named && !makes_unnamed_files(dir.path)) GTEST_SKIP() << "the temporary folder makes no unnamed files";
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    EXPECT_EXIT(
        {
          job_with_finished_records(path, k.named);
          ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(names_in(dir.path).size(), k.named ? 2u : 1u);
  }
}

// The result's folder stops taking files while the job runs (made
// immutable by an administrator): the replacement is refused with the
// folder named, and the old file stays. An unnamed new file leaves
// nothing; a named one cannot be removed either, and a line says which file
// holds the job's records.
TEST(replacement_test, a_folder_made_immutable_keeps_the_old_file) {
  for (const kind& k : KINDS) {
    SCOPED_TRACE(k.what);
    temp_dir dir;
    const std::string sub = folder_that_can_be_made_immutable(dir);
    if (sub.empty()) GTEST_SKIP() << "chattr +i is refused here (root and a file system with attributes are needed)";
    const std::string path = sub + "/result.tsv";
    const std::string refused = "talvenor: cannot replace '" + path + "': Operation not permitted \\(its folder '" +
                                sub + "' does not let the new file in\\)\n$";
    const std::string left =
        k.named ? "^talvenor: could not remove the new file '" + sub +
                      "/\\.result\\.tsv\\.[A-Za-z0-9]{6}', which holds this job's records: Operation not permitted\n"
                : "^";
    EXPECT_EXIT(
        {
          job_with_finished_records(path, k.named);
          if (!set_immutable(sub, true)) std::_Exit(3);
          close_unit(10);
        },
        testing::ExitedWithCode(2), left + refused);
    ASSERT_TRUE(set_immutable(sub, false));
    EXPECT_EQ(read_file(path), "old\n");
    const std::vector<std::string> names = names_in(sub);
    ASSERT_EQ(names.size(), k.named ? 2u : 1u);
    if (k.named) {
      EXPECT_EQ(read_file(sub + "/" + names[0]).substr(0, 11), "new record\n") << names[0];
    }
  }
}

// Its owner makes the folder read-only while the job runs (root passes
// every permission check: the child becomes nobody first).
TEST(replacement_test, a_folder_made_read_only_by_its_owner_keeps_the_old_file) {
  for (const kind& k : KINDS) {
    SCOPED_TRACE(k.what);
    temp_dir dir;
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const std::string path = old_result_in_a_folder_of(dir, user);
    const std::string sub = dir.file("sub");
    EXPECT_EXIT(
        {
          if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) {
            std::_Exit(3);
          }
          job_with_finished_records(path, k.named);
          if (::chmod(sub.c_str(), 0555) != 0) std::_Exit(4);
          close_unit(10);
        },
        testing::ExitedWithCode(2),
        "talvenor: cannot replace '" + path + "': Permission denied \\(its folder '" + sub +
            "' does not let the new file in\\)\n$");
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(names_in(sub).size(), k.named ? 2u : 1u);
  }
}

// A folder above the result's folder is renamed while the job runs: the
// path given, read from the job's current folder, still leads to the
// result's folder, so the job ends well, with an existing result file and
// with a new one, in a subfolder and in the job's own folder.
TEST(replacement_test, a_folder_renamed_above_changes_nothing) {
  const struct {
    const char* path;  // from proj/work
    bool existed;
  } cases[] = {{"sub/result.tsv", true}, {"sub/result.tsv", false}, {"result.tsv", true}, {"result.tsv", false}};
  for (const kind& k : KINDS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.what) + ", " + c.path + (c.existed ? ", existing" : ", new"));
      temp_dir dir;
      std::filesystem::create_directories(dir.file("proj/work/sub"));
      if (c.existed) write_file(dir.file("proj/work/") + c.path, "old\n");
      EXPECT_EXIT(
          {
            if (::chdir(dir.file("proj/work").c_str()) != 0) std::_Exit(3);
            install_failure_handlers();
            replacement_use_named_files(k.named);
            open_replacement(10, c.path);
            write_line(10, "new");
            if (::rename(dir.file("proj").c_str(), dir.file("proj-renamed").c_str()) != 0) std::_Exit(4);
            claim_the_normal_end();
            close_unit(10);
            std::exit(0);
          },
          testing::ExitedWithCode(0), "^$");
      EXPECT_EQ(read_file(dir.file("proj-renamed/work/") + c.path), "new\n");
      EXPECT_EQ(names_in(dir.file("proj-renamed/work/sub")), std::string(c.path) == "result.tsv"
                                                                 ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"result.tsv"});
    }
  }
}

// Endings before the last act leave the old file and nothing else, for
// either kind of new file; a close without a line keeps an existing file.
TEST(replacement_test, every_ending_keeps_the_old_file) {
  const struct {
    const char* ending;
    int sig;  // 0: a runtime error report; -1: a close without a line
  } cases[] = {{"a runtime error report", 0}, {"SIGTERM", SIGTERM}, {"no line", -1}};
  for (const kind& k : KINDS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.what) + ", " + c.ending);
      temp_dir dir;
      const std::string path = dir.file("result.tsv");
      write_file(path, "old\n");
      const auto job = [&] {
        install_failure_handlers();
        replacement_use_named_files(k.named);
        open_replacement(10, path);
        if (c.sig < 0) {
          claim_the_normal_end();
          close_unit(10);
          std::exit(0);
        }
        write_line(10, "new");
        if (c.sig > 0) ::raise(c.sig);
        fatal("the work failed");
      };
      if (c.sig > 0) {
        EXPECT_EXIT(job(), testing::KilledBySignal(c.sig), "ended by SIG");
      } else {
        EXPECT_EXIT(job(), testing::ExitedWithCode(c.sig < 0 ? 0 : 2), c.sig < 0 ? "^$" : "the work failed");
      }
      EXPECT_EQ(read_file(path), "old\n");
      EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.tsv"});
    }
  }
}

// The named new file in `folder` (the one name there besides `result`).
std::string new_file_in(const std::string& folder, const std::string& result) {
  for (const std::string& name : names_in(folder)) {
    if (name != result) return folder + "/" + name;
  }
  return "";
}

// Another process removes the named new file while the job runs, and may
// put a file of its own under that name. At the last act the name is not
// the job's file: the replacement is refused, the old file stays, and the
// other file is left where it is; no other ending removes it either.
TEST(replacement_test, a_new_file_that_another_process_took_is_left_alone) {
  const char* replaced =
      "was replaced by another file while the job ran \\(that file is not this job's: it is left as it is\\)";
  const struct {
    const char* what;
    bool finished;  // the records written out and the file closed before
    bool impostor;  // a file put under the new file's name
    bool fails;     // the job ends with a runtime error report instead
    const char* report;
  } cases[] = {
      {"replaced after the finish", true, true, false, replaced},
      {"replaced before the finish", false, true, false, replaced},
      {"removed", true, false, false, "was removed while the job ran"},
      {"replaced, then a runtime error report", false, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    const std::string report = c.fails ? "^talvenor: the work failed\n$"
                                       : "^talvenor: cannot replace '" + path + "': its new file '" + dir.path +
                                             "/\\.result\\.tsv\\.[A-Za-z0-9]{6}' " + c.report + "\n$";
    EXPECT_EXIT(
        {
          install_failure_handlers();
          replacement_use_named_files(true);
          open_replacement(10, path);
          for (int i = 0; i < 1000; ++i) write_line(10, "new record");
          if (c.finished) finish_replacement(10);
          const std::string taken = new_file_in(dir.path, "result.tsv");
          if (::unlink(taken.c_str()) != 0) std::_Exit(3);
          if (c.impostor) write_file(taken, "IMPOSTOR\n");
          if (c.fails) fatal("the work failed");
          claim_the_normal_end();
          close_unit(10);
          std::exit(0);
        },
        testing::ExitedWithCode(2), report);
    EXPECT_EQ(read_file(path), "old\n");
    const std::vector<std::string> names = names_in(dir.path);
    ASSERT_EQ(names.size(), c.impostor ? 2u : 1u);
    if (c.impostor) {
      EXPECT_EQ(read_file(new_file_in(dir.path, "result.tsv")), "IMPOSTOR\n");
    }
  }
}

// The result file's mode is changed while the job runs. Made read-only
// (no write bit, refused for every user, root included): the job ends as
// before the work would have, and the old file keeps its contents and
// mode. Made private (600): the new result takes that mode, not the one
// noted at the start.
TEST(replacement_test, the_result_file_s_mode_at_the_last_act_counts) {
  const struct {
    mode_t mode;
    int status;
  } cases[] = {{0444, 2}, {0600, 0}};
  for (const kind& k : KINDS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.what) + ", chmod " + std::to_string(c.mode));
      temp_dir dir;
      const std::string path = dir.file("result.tsv");
      write_file(path, "old\n");
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      EXPECT_EXIT(
          {
            job_with_finished_records(path, k.named);
            if (::chmod(path.c_str(), c.mode) != 0) std::_Exit(3);
            claim_the_normal_end();
            close_unit(10);
            std::exit(0);
          },
          testing::ExitedWithCode(c.status),
          c.status == 0 ? "^$"
                        : "^talvenor: cannot replace '" + path +
                              "': Permission denied \\(it was made read-only, for every user, while the job ran\\)\n$");
      EXPECT_EQ(read_file(path).substr(0, 4), c.status == 0 ? "new " : "old\n");
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.tsv"});
    }
  }
}

// The setuid and setgid bits of the old file never carry over to the new
// one. Shown where the owner cannot be given back: another user's file
// (root's) that the job (nobody) may write through its group, given both
// bits while the job runs (after the writes, which would clear them);
// before, the new file, the job's own, kept them.
TEST(replacement_test, the_setuid_and_setgid_bits_do_not_carry_over) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to stage another user's file";
  for (const kind& k : KINDS) {
    SCOPED_TRACE(k.what);
    temp_dir dir;
    const uid_t user = 65534;
    const std::string path = old_result_in_a_folder_of(dir, user);
    ASSERT_EQ(::chown(path.c_str(), 0, user), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0775), 0);
    EXPECT_EXIT(
        {
          // The job runs as nobody; root, its saved user, changes the mode.
          if (::setgroups(0, nullptr) != 0 || ::setegid(user) != 0 || ::seteuid(user) != 0) std::_Exit(3);
          job_with_finished_records(path, k.named);
          if (::seteuid(0) != 0 || ::chmod(path.c_str(), 06775) != 0 || ::seteuid(user) != 0) std::_Exit(4);
          claim_the_normal_end();
          close_unit(10);
          // Not exit: the leak check of a sanitizer build cannot trace a
          // process whose user changed.
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(read_file(path).substr(0, 4), "new ");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
  }
}

// True when a child process may make a mount namespace of its own and
// mount a file system in it (root with CAP_SYS_ADMIN).
bool can_mount_privately() {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool can = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
    std::_Exit(can ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes CAP_DAC_READ_SEARCH from the process: the unnamed new file can then
// be linked only through /proc/self/fd, as for a job without that right.
bool give_up_linking_by_descriptor() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_DAC_READ_SEARCH / 32].effective &= ~(1u << (CAP_DAC_READ_SEARCH % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// /proc goes away (unmounted, or hidden by another mount) before the
// unnamed new file is linked in through /proc/self/fd: the report names
// that step, and the old file stays.
TEST(replacement_test, a_link_through_proc_that_is_gone_is_named) {
  temp_dir dir;
  if (!makes_unnamed_files(dir.path)) GTEST_SKIP() << "the temporary folder makes no unnamed files";
  if (!can_mount_privately()) GTEST_SKIP() << "no mount namespace of its own (root is needed)";
  const std::string path = dir.file("result.tsv");
  write_file(path, "old\n");
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          std::_Exit(3);
        job_with_finished_records(path, false);
        if (!give_up_linking_by_descriptor() || ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) std::_Exit(4);
        close_unit(10);
      },
      testing::ExitedWithCode(2),
      "^talvenor: cannot replace '" + path +
          "': the new file could not be linked into its folder through /proc/self/fd, which is no longer there: No "
          "such file or directory\n$");
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.tsv"});
}

// A named new file that an ending cannot remove is named on standard
// error; it holds the job's records only once lines were written out to
// it, and the line says so only then.
TEST(replacement_test, a_new_file_left_behind_is_said_to_hold_records_only_when_it_does) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "records written" : "nothing written");
    temp_dir dir;
    const std::string sub = folder_that_can_be_made_immutable(dir);
    if (sub.empty()) GTEST_SKIP() << "chattr +i is refused here (root and a file system with attributes are needed)";
    const std::string path = sub + "/result.tsv";
    EXPECT_EXIT(
        {
          install_failure_handlers();
          replacement_use_named_files(true);
          open_replacement(10, path);
          if (written) {
            write_line(10, "new record");
            finish_replacement(10);
          }
          if (!set_immutable(sub, true)) std::_Exit(3);
          fatal("the work failed");
        },
        testing::ExitedWithCode(2),
        "^talvenor: could not remove the new file '" + sub + "/\\.result\\.tsv\\.[A-Za-z0-9]{6}'" +
            (written ? ", which holds this job's records" : "") + ": Operation not permitted\n");
    ASSERT_TRUE(set_immutable(sub, false));
    EXPECT_EQ(read_file(path), "old\n");
  }
}

}  // namespace
