// Unit tests for runtime/io.cpp, runtime/stop.cpp and common/get_unit.cpp
#include "runtime/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/get_unit.h"
#include "runtime/checksum.h"
#include "runtime/replacement.h"
#include "runtime/stop.h"
#include "tests/support/test_files.h"

namespace {

std::vector<std::string> read_all_lines(const std::string& path) {
  int32_t unit = 0;
  get_unit(unit);
  open_by_path(unit, path);
  std::vector<std::string> lines;
  std::string_view line;
  while (next_line(unit, line)) lines.emplace_back(line);
  close_unit(unit);
  return lines;
}

uint64_t checksum_of(std::string_view bytes) {
  content_checksum sum;
  checksum_add(sum, bytes);
  return checksum_value(sum);
}

TEST(get_unit_test, lowest_free_unit) {
  temp_dir dir;
  int32_t unit = -1;
  get_unit(unit);
  EXPECT_EQ(unit, 10);
  int32_t again = -1;
  get_unit(again);
  EXPECT_EQ(again, 10) << "get_unit reserves nothing";

  open_by_path(10, dir.file("log"));
  get_unit(unit);
  EXPECT_EQ(unit, 11);
  for (int32_t u = 11; u <= 99; ++u) open_by_path(u, dir.file("f" + std::to_string(u)));
  get_unit(unit);
  EXPECT_EQ(unit, 0);
  close_unit(42);
  get_unit(unit);
  EXPECT_EQ(unit, 42);
  close_all_units();
  get_unit(unit);
  EXPECT_EQ(unit, 10);
}

TEST(open_by_path_test, old_contents_kept_until_first_line) {
  temp_dir dir;
  const std::string path = dir.file("five");
  write_file(path, "1\n2\n3\n4\n5\n");

  open_by_path(10, path);
  close_unit(10);
  EXPECT_EQ(read_file(path), "1\n2\n3\n4\n5\n");

  open_by_path(10, path);
  write_line(10, "a");
  write_line(10, "b");
  close_unit(10);
  EXPECT_EQ(read_file(path), "a\nb\n");
}

TEST(open_by_path_test, missing_file_is_created_empty) {
  temp_dir dir;
  const std::string path = dir.file("new");
  open_by_path(10, path);
  close_unit(10);
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(read_file(path), "");
}

TEST(open_by_path_test, a_trailing_blank_is_part_of_the_name) {
  // "keep " names another file than "keep", for every way a path is used.
  const struct {
    const char* how;
    void (*open)(int32_t, std::string_view);
  } openers[] = {{"by path", open_by_path}, {"replacement", open_replacement}};
  for (const auto& o : openers) {
    SCOPED_TRACE(o.how);
    temp_dir dir;
    const std::string keep = dir.file("keep");
    write_file(keep, "old\n");
    EXPECT_FALSE(file_exists(keep + " "));
    EXPECT_FALSE(same_file(keep, keep + " "));
    o.open(10, keep + " ");
    write_line(10, "new");
    close_unit(10);
    EXPECT_EQ(read_file(keep), "old\n");
    EXPECT_EQ(read_file(keep + " "), "new\n");
    EXPECT_TRUE(file_exists(keep + " "));
    EXPECT_FALSE(same_file(keep, keep + " "));
  }
}

TEST(open_by_path_test, paths_are_used_whole) {
  temp_dir dir;
  std::string path = dir.path + "/" + std::string(240, 'p');
  open_by_path(10, path);
  write_line(10, "long");
  close_unit(10);
  EXPECT_EQ(read_file(path), "long\n");
}

TEST(open_by_path_test, read_only_file_opens_for_reading) {
  temp_dir dir;
  const std::string path = dir.file("ro");
  write_file(path, "only\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  EXPECT_EQ(read_all_lines(path), std::vector<std::string>{"only"});
}

TEST(open_by_path_test, failures_are_reported_with_the_path) {
  temp_dir dir;
  EXPECT_EXIT(open_by_path(10, dir.file("no/such/folder/f")), testing::ExitedWithCode(2),
              "talvenor: cannot open '.*no/such/folder/f': No such file or directory");
  EXPECT_EXIT(open_by_path(10, dir.path), testing::ExitedWithCode(2), "[Ii]s a directory");
  EXPECT_EXIT(write_line(12, "x"), testing::ExitedWithCode(2), "not connected to a file");
}

TEST(open_by_path_test, a_file_open_on_another_unit_is_refused) {
  // Two descriptors on one file write over each other's lines: the second
  // open is refused, under whatever spelling of the path.
  temp_dir dir;
  const std::string path = dir.file("log");
  open_by_path(10, path);
  write_line(10, "first");
  EXPECT_EXIT(open_by_path(11, dir.path + "/./log"), testing::ExitedWithCode(2),
              "talvenor: cannot open '.*/\\./log': it is already open on unit 10");
  close_unit(10);
  open_by_path(11, path);
  close_unit(11);
  EXPECT_EQ(read_file(path), "first\n") << "a closed file may be opened again";

  // A device is no such file: both may name /dev/null.
  open_by_path(10, "/dev/null");
  open_by_path(11, "/dev/null");
  write_line(11, "gone");
  close_all_units();
}

TEST(file_exists_test, files_only) {
  temp_dir dir;
  write_file(dir.file("empty"), "");
  EXPECT_TRUE(file_exists(dir.file("empty")));
  EXPECT_FALSE(file_exists(dir.file("empty") + "     "));  // another name
  EXPECT_FALSE(file_exists(dir.file("missing")));
  EXPECT_FALSE(file_exists(dir.path));
  EXPECT_FALSE(file_exists(""));
}

TEST(line_input_test, line_ends) {
  temp_dir dir;
  struct {
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"\n\n", {"", ""}},
      {"  \t\n", {"  \t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.contents));
    write_file(dir.file("f"), c.contents);
    EXPECT_EQ(read_all_lines(dir.file("f")), c.lines);
  }
}

TEST(line_input_test, lines_longer_than_the_read_buffer) {
  temp_dir dir;
  std::string big(700000, 'x');
  big[123456] = '\t';
  write_file(dir.file("f"), "head\n" + big + "\n" + big + "y");
  auto lines = read_all_lines(dir.file("f"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "head");
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], big + "y");
}

// Every byte taken from the file counts, line ends included, over several
// blocks of the read buffer: a file read to its end gives the count and the
// checksum of its whole contents.
TEST(line_input_test, bytes_read_are_counted_and_summed) {
  temp_dir dir;
  std::string contents;
  for (int i = 0; i < 60000; ++i) contents += "row" + std::to_string(i) + (i % 3 == 0 ? "\t1.5\r\n" : "\t2\n");
  contents += "last";
  write_file(dir.file("f"), contents);
  int32_t unit = 0;
  get_unit(unit);
  open_by_path(unit, dir.file("f"));
  EXPECT_EQ(unit_content_read(unit), (content_read{0, checksum_of(std::string_view())}));
  std::string_view line;
  while (next_line(unit, line)) {
  }
  EXPECT_EQ(unit_content_read(unit), (content_read{int64_t(contents.size()), checksum_of(contents)}));
  close_unit(unit);
}

TEST(line_input_test, into_a_text_cut_or_padded) {
  temp_dir dir;
  std::string long_line(250, 'L');
  long_line[199] = 'Z';
  write_file(dir.file("f"), long_line + "\nshort\n");
  open_by_path(10, dir.file("f"));
  std::string text(200, '?');
  int32_t iostat = 9;
  read_line(10, text, &iostat);
  EXPECT_EQ(iostat, 0);
  EXPECT_EQ(text, long_line.substr(0, 200));
  read_line(10, text, &iostat);
  EXPECT_EQ(text, "short" + std::string(195, ' '));
  EXPECT_EQ(unit_line_number(10), 2);
  read_line(10, text, &iostat);
  EXPECT_EQ(iostat, -1);
  EXPECT_EQ(text, "short" + std::string(195, ' ')) << "unchanged at the end of the file";
  EXPECT_EXIT(read_line(10, text), testing::ExitedWithCode(2), "ends after line 2");
  close_unit(10);
}

TEST(stop_test, endings_and_their_status) {
  EXPECT_EXIT(end_after_own_report([] { write_line(ERROR_UNIT, "own words"); }), testing::ExitedWithCode(1),
              "^own words\n$");
  EXPECT_EXIT(fatal("what went wrong"), testing::ExitedWithCode(2), "^talvenor: what went wrong\n$");
  // Control bytes that reach a report unescaped never reach the terminal raw.
  EXPECT_EXIT(fatal(std::string("path 'a\x1b[2Jb\rc\0d' is bad", 24)), testing::ExitedWithCode(2),
              "^talvenor: path 'a\\\\x1b\\[2Jb\\\\x0dc\\\\x00d' is bad\n$");
  EXPECT_EXIT(check_index(5, 1, 4, "RAWDATA"), testing::ExitedWithCode(2),
              "index 5 of RAWDATA is outside its bounds 1..4");
  EXPECT_EQ(check_index(4, 1, 4, "RAWDATA"), 4);
}

TEST(stop_test, a_refused_write_of_the_cancel_lines_still_ends_the_job) {
  // The cancel owns the ending when its own line is refused: the report of
  // that failure ends the job instead of waiting for the cancel to finish.
  EXPECT_EXIT(
      {
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        cancel({"Data file not found"}, "Programm cancled");
      },
      testing::ExitedWithCode(2), "^talvenor: cannot write 'standard output': No space left on device\n$");
}

TEST(stop_test, lines_written_before_an_ending_stay) {
  temp_dir dir;
  const std::string path = dir.file("out");
  EXPECT_EXIT(
      {
        open_by_path(10, path);
        write_line(10, "one");
        write_line(10, "two");
        write_line(10, "three");
        cancel({}, "programm cancled");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
}

}  // namespace

namespace {

TEST(same_file_test, one_file_however_spelled) {
  temp_dir dir;
  write_file(dir.file("data"), "x\n");
  write_file(dir.file("other"), "x\n");
  ASSERT_EQ(symlink(dir.file("data").c_str(), dir.file("link").c_str()), 0);
  struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir.file("data"), dir.file("data"), true},
      {dir.file("data"), dir.path + "/./data", true},
      {dir.file("data"), dir.file("data") + " ", false},  // another name, not there
      {dir.file("data"), dir.file("link"), true},
      {dir.file("data"), dir.file("other"), false},
      {dir.file("new"), dir.path + "/sub/../new", true},  // neither exists yet: the same place
      {dir.file("new"), dir.file("data"), false},
      {"/dev/null", "/dev/null", false},  // devices take any number of writers
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " ~ " + c.b);
    EXPECT_EQ(same_file(c.a, c.b), c.same);
  }
}

// One folder under two paths (a bind mount): a file that does not exist
// yet is the same place under both, and so is the file once it exists.
TEST(same_file_test, a_folder_mounted_twice) {
  temp_dir dir;
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
  if (mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "root is needed for a bind mount";
  EXPECT_TRUE(same_file(a + "/x", b + "/x"));
  EXPECT_FALSE(same_file(a + "/x", b + "/y"));
  write_file(a + "/x", "x\n");
  EXPECT_TRUE(same_file(a + "/x", b + "/x"));
  EXPECT_EQ(umount(b.c_str()), 0);
}

// The job started in a folder that was then removed: the current folder
// has no path, and places whose folders do not exist are told apart by
// their spelling, without an exception.
TEST(same_file_test, a_current_folder_that_is_gone) {
  temp_dir dir;
  EXPECT_EXIT(
      {
        if (chdir(dir.path.c_str()) != 0 || mkdir("gone", 0755) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0)
          std::_Exit(3);
        std::_Exit(same_file("no/x", "no/./x") && !same_file("no/x", "no/y") ? 0 : 4);
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace

namespace {

TEST(stop_test, a_closed_pipe_on_standard_output_is_reported) {
  EXPECT_EXIT(
      {
        install_failure_handlers();
        int fds[2];
        if (pipe(fds) != 0) _exit(9);
        close(fds[0]);
        dup2(fds[1], 1);
        write_line(OUTPUT_UNIT, "nobody reads this");
      },
      testing::ExitedWithCode(2), "talvenor: cannot write 'standard output': Broken pipe");
}

}  // namespace

namespace {

// In the child of a death test: the job's ending handlers, and a new file
// for `path` with one line written, as a job has before it ends.
void start_new_file(const std::string& path) {
  install_failure_handlers();
  open_replacement(10, path);
  write_line(10, "new");
}

// `path` still holds "old", and no new file is left beside it.
void expect_only_the_old_file(const temp_dir& dir, const std::string& path) {
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.tsv"});
}

TEST(open_replacement_test, the_file_is_all_new_or_all_old) {
  // lines: written before the close; -1: the job ends (runtime error
  // report) instead of closing.
  struct {
    const char* what;
    bool existed;
    int lines;
    std::string after;  // "<missing>" when there is no file
  } cases[] = {
      {"existing file, lines written", true, 3, "line 1\nline 2\nline 3\n"},
      {"existing file, nothing written", true, 0, "old 1\nold 2\n"},
      {"missing file, nothing written", false, 0, ""},
      {"missing file, lines written", false, 2, "line 1\nline 2\n"},
      {"existing file, an ending before the close", true, -1, "old 1\nold 2\n"},
      {"missing file, an ending before the close", false, -1, "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    if (c.existed) write_file(path, "old 1\nold 2\n");
    auto job = [&] {
      open_replacement(10, path);
      for (int i = 1; i <= std::max(c.lines, 2); ++i) {
        if (c.lines >= 0 && i > c.lines) break;
        write_line(10, "line " + std::to_string(i));
      }
      if (c.lines < 0) fatal("the work failed");
      close_unit(10);
    };
    if (c.lines < 0) {
      EXPECT_EXIT(job(), testing::ExitedWithCode(2), "the work failed");
    } else {
      job();
    }
    EXPECT_EQ(path_exists(path) ? read_file(path) : "<missing>", c.after);
    const std::vector<std::string> left = names_in(dir.path);
    EXPECT_EQ(left, path_exists(path) ? std::vector<std::string>{"result.tsv"} : std::vector<std::string>{})
        << "no new file is left behind";
  }
}

// Every signal whose default action ends the process, sent while the new
// file is being written: the hooks run, the job says how it ended and dies
// of that signal, and the old file stays.
TEST(open_replacement_test, a_signal_leaves_the_old_file) {
  struct {
    int sig;
    const char* name;
  } cases[] = {
      {SIGINT, "SIGINT"},
      {SIGTERM, "SIGTERM"},
      {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGALRM, "SIGALRM"},
      {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"},
      {SIGXCPU, "SIGXCPU"},
      {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},
      {SIGSTKFLT, "SIGSTKFLT"},
      {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},
      {SIGABRT, "SIGABRT"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 5, "SIGRTMIN\\+5"},
      {SIGRTMAX, "SIGRTMIN\\+[0-9]+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    EXPECT_EXIT(
        {
          install_failure_handlers();
          open_replacement(10, path);
          for (int i = 0; i < 300000; ++i) write_line(10, "a record of the new file");
          ::raise(c.sig);
          close_unit(10);
        },
        testing::KilledBySignal(c.sig), std::string("^talvenor: ended by ") + c.name + "\n$");
    expect_only_the_old_file(dir, path);
  }
}

// A crash removes the new file too: a crash signal sent to the job, and a
// real one, which goes back to the handler that was there before (the
// default, or a sanitizer's report) when the instruction runs again.
TEST(open_replacement_test, a_crash_leaves_the_old_file) {
  const auto crashed = [](int status) {
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, 0}) {
    SCOPED_TRACE(sig);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    EXPECT_EXIT(
        {
          start_new_file(path);
          if (sig != 0) ::raise(sig);
          __builtin_trap();
        },
        crashed, sig == 0 ? "talvenor: ended by SIGILL" : "talvenor: ended by SIG");
    expect_only_the_old_file(dir, path);
  }
}

// A library that calls exit itself (the OpenMP runtime that cannot start
// its threads): the new file goes, and the ending is the job's own.
TEST(open_replacement_test, a_library_s_own_exit_leaves_the_old_file) {
  temp_dir dir;
  const std::string path = dir.file("result.tsv");
  write_file(path, "old\n");
  EXPECT_EXIT(
      {
        start_new_file(path);
        set_library_step("starting 4 OpenMP threads");
        std::exit(1);
      },
      testing::ExitedWithCode(2),
      "^talvenor: the job was ended by a library while starting 4 OpenMP threads \\(its own message is above\\)\n$");
  expect_only_the_old_file(dir, path);
}

// The result's folder renamed while the job runs: the new file is found
// and removed through the folder, under its new name, at any ending; the
// replacement itself is refused, since the path given no longer leads to
// the folder, and the message quotes that path.
TEST(open_replacement_test, a_folder_renamed_during_the_job_keeps_nothing_new) {
  const struct {
    const char* ending;
    int sig;  // 0: the close, which refuses the replacement
  } cases[] = {{"the close", 0}, {"SIGTERM", SIGTERM}, {"a runtime error", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("sub/result.tsv"), "old\n");
    const std::string path = dir.file("sub/result.tsv");
    const auto renamed = [&] {
      start_new_file(path);
      if (rename(dir.file("sub").c_str(), dir.file("moved").c_str()) != 0) std::_Exit(4);
      if (c.sig > 0) ::raise(c.sig);
      if (c.sig < 0) fatal("the work failed");
      close_unit(10);
    };
    if (c.sig > 0) {
      EXPECT_EXIT(renamed(), testing::KilledBySignal(c.sig), "^talvenor: ended by SIGTERM\n$");
    } else if (c.sig < 0) {
      EXPECT_EXIT(renamed(), testing::ExitedWithCode(2), "^talvenor: the work failed\n$");
    } else {
      EXPECT_EXIT(
          renamed(), testing::ExitedWithCode(2),
          "^talvenor: cannot replace '" + path + "': its folder was renamed, moved or replaced while the job ran\n$");
    }
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"moved"});
    EXPECT_EQ(names_in(dir.file("moved")), std::vector<std::string>{"result.tsv"});
    EXPECT_EQ(read_file(dir.file("moved/result.tsv")), "old\n");
  }
}

// A file without a write bit is read-only for whoever runs the job, root
// included (root passes every permission check): refused as a result file
// and as a log file, and left as it was.
TEST(open_replacement_test, a_file_without_write_bits_is_refused_for_every_user) {
  temp_dir dir;
  write_file(dir.file("ro"), "x\n");
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
  EXPECT_EXIT(open_replacement(10, dir.file("ro")), testing::ExitedWithCode(2),
              "^talvenor: cannot write '.*/ro': Permission denied\n$");
  EXPECT_EXIT(
      {
        open_by_path(10, dir.file("ro"));
        write_line(10, "y");
      },
      testing::ExitedWithCode(2), "^talvenor: cannot write '.*/ro': Permission denied\n$");
  EXPECT_EQ(read_file(dir.file("ro")), "x\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"ro"});
}

// Two endings at once: the first one's hooks run while a second signal
// comes to another thread. The second waits; the job ends once, with the
// first one's line and status. A crash on the other thread waits too, but
// not for ever: when the first ending never ends the process, the crash
// does, after a bounded wait.
std::atomic<bool> hook_running{false};
std::atomic<int> hook_milliseconds{0};
void slow_hook() {
  hook_running = true;
  ::poll(nullptr, 0, hook_milliseconds.load());
}

TEST(stop_test, two_endings_at_once_end_the_job_once) {
  const struct {
    const char* what;
    bool crash;
    int hook_milliseconds;
  } cases[] = {
      {"SIGTERM while SIGINT's hooks run", false, 300},
      {"a crash while SIGINT's hooks run", true, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    EXPECT_EXIT(
        {
          start_new_file(path);
          hook_milliseconds = c.hook_milliseconds;
          at_ending(slow_hook);
          std::thread other([&] {
            while (!hook_running) ::poll(nullptr, 0, 1);
            // A fault the processor raises (an illegal instruction).
            if (c.crash) __builtin_trap();
            ::raise(SIGTERM);
          });
          ::raise(SIGINT);
          other.join();
        },
        testing::KilledBySignal(SIGINT), "^talvenor: ended by SIGINT\n$");
    expect_only_the_old_file(dir, path);
  }
}

// A second ending signal sent to the thread whose handler is ending the job
// waits, blocked, behind the first: the job ends with the first one's line
// and status alone, even when the second has the lower number (delivered
// first once the mask is lifted).
void raise_sigint() { ::raise(SIGINT); }

TEST(stop_test, a_second_signal_to_the_ending_thread_adds_nothing) {
  temp_dir dir;
  const std::string path = dir.file("result.tsv");
  write_file(path, "old\n");
  EXPECT_EXIT(
      {
        start_new_file(path);
        at_ending(raise_sigint);
        ::raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "^talvenor: ended by SIGTERM\n$");
  expect_only_the_old_file(dir, path);
}

TEST(stop_test, a_crash_during_an_ending_that_never_ends_the_job_ends_it) {
  const auto crashed = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(
      {
        install_failure_handlers();
        hook_milliseconds = 600000;
        at_ending(slow_hook);
        std::thread other([] {
          while (!hook_running) ::poll(nullptr, 0, 1);
          __builtin_trap();
        });
        ::raise(SIGINT);
        other.join();
      },
      crashed, "talvenor: ended by SIGILL");
}

// The job's last act: the new file is whole and on the disk before the old
// one is touched; an ending up to the rename keeps the old file, and once
// the last act has begun a signal no longer ends the job. The new file has
// no name until then where the file system makes unnamed files, and is a
// second name in the folder where it does not.
TEST(open_replacement_test, replacing_is_the_last_act) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named new file" : "unnamed new file");
    replacement_use_named_files(named);
    temp_dir dir;
    const std::string path = dir.file("result.tsv");
    write_file(path, "old\n");
    const size_t names_during = named ? 2 : 1;
    EXPECT_EXIT(
        {
          start_new_file(path);
          finish_replacement(10);
          if (read_file(path) != "old\n" || names_in(dir.path).size() != names_during) std::_Exit(3);
          fatal("the log's last line was refused");
        },
        testing::ExitedWithCode(2), "the log's last line was refused");
    expect_only_the_old_file(dir, path);

    EXPECT_EXIT(
        {
          start_new_file(path);
          finish_replacement(10);
          claim_the_normal_end();
          ::raise(SIGTERM);
          close_unit(10);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.tsv"});
  }
  replacement_use_named_files(false);
}

// Writes beyond the file-size limit (ulimit -f) are reported with the
// limit, and a reservation beyond it is refused at once.
TEST(open_replacement_test, the_file_size_limit_is_reported) {
  temp_dir dir;
  const std::string path = dir.file("result.tsv");
  write_file(path, "old\n");
  const auto limit_to = [](rlim_t bytes) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(4);
  };
  EXPECT_EXIT(
      {
        install_failure_handlers();
        limit_to(1000);
        open_replacement(10, path);
        reserve_replacement_space(10, 1001);
      },
      testing::ExitedWithCode(2),
      "^talvenor: cannot write '.*result.tsv': File too large \\(the result file needs up to 1001 bytes; the "
      "file-size limit, ulimit -f, is 1000 bytes\\)\n$");
  EXPECT_EXIT(
      {
        install_failure_handlers();
        limit_to(1000);
        open_replacement(10, path);
        reserve_replacement_space(10, 1000);
        open_by_path(11, dir.file("log"));
        for (int i = 0; i < 100; ++i) write_line(11, "a line of the log");
      },
      testing::ExitedWithCode(2),
      "^talvenor: cannot write '.*log': File too large \\(the file-size limit, ulimit -f, is 1000 bytes\\)\n$");
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"log", "result.tsv"}));
}

// A closed standard output stays closed for writes, and no file the job
// opens takes its number (which would send the closing lines into it).
TEST(stop_test, a_closed_standard_output_takes_no_file) {
  temp_dir dir;
  const std::string log = dir.file("log");
  EXPECT_EXIT(
      {
        ::close(1);
        install_failure_handlers();
        open_by_path(10, log);
        write_line(10, "a line of the log");
        write_line(OUTPUT_UNIT, "the closing message");
      },
      testing::ExitedWithCode(2), "^talvenor: cannot write 'standard output': Bad file descriptor\n$");
  EXPECT_EQ(read_file(log), "a line of the log\n");
}

TEST(open_replacement_test, large_files_links_and_modes) {
  temp_dir dir;
  // More lines than the write buffer holds.
  std::string expected;
  open_replacement(10, dir.file("big"));
  for (int i = 0; i < 100000; ++i) {
    std::string line = std::to_string(i) + "\t" + std::string(20, 'x');
    write_line(10, line);
    expected += line + "\n";
  }
  close_unit(10);
  EXPECT_EQ(read_file(dir.file("big")), expected);

  // A link is followed: the file it names is replaced and keeps its mode.
  write_file(dir.file("target"), "old\n");
  ASSERT_EQ(chmod(dir.file("target").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  open_replacement(10, dir.file("link"));
  write_line(10, "new");
  close_unit(10);
  EXPECT_EQ(read_file(dir.file("target")), "new\n");
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.file("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link to nothing gets the file it names, as the log's link does; the
  // link stays.
  ASSERT_EQ(symlink("named", dir.file("dangling").c_str()), 0);
  EXPECT_TRUE(same_file(dir.file("dangling"), dir.file("named")));
  open_replacement(10, dir.file("dangling"));
  write_line(10, "through the link");
  close_unit(10);
  EXPECT_EQ(read_file(dir.file("named")), "through the link\n");
  ASSERT_EQ(lstat(dir.file("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A device takes the lines directly.
  open_replacement(10, "/dev/null");
  write_line(10, "gone");
  close_unit(10);
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"big", "dangling", "link", "named", "target"}));
}

TEST(open_replacement_test, the_file_of_standard_output_keeps_every_line) {
  // Standard output goes to a file, and the result and log paths name it:
  // their lines join the others there, none cut or overwritten.
  temp_dir dir;
  const std::string out = dir.file("out");
  for (const char* how : {"replacement", "by path"}) {
    SCOPED_TRACE(how);
    EXPECT_EXIT(
        {
          ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
          write_line(OUTPUT_UNIT, "before");
          if (std::string(how) == "replacement")
            open_replacement(10, "/dev/stdout");
          else
            open_by_path(10, "/dev/stdout");
          write_line(10, "record");
          close_unit(10);
          write_line(OUTPUT_UNIT, "after");
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(out), "before\nrecord\nafter\n");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out"});
  }
}

TEST(open_replacement_test, unwritable_places_are_reported_at_the_open) {
  temp_dir dir;
  write_file(dir.file("plain"), "x\n");
  struct {
    std::string path;
    const char* report;
  } cases[] = {
      {dir.file("no/such/folder/r.tsv"), "cannot write '.*no/such/folder/r.tsv': No such file or directory"},
      {dir.path, "cannot write '.*': it is a directory"},
      {dir.file("plain/r.tsv"), "cannot write '.*plain/r.tsv': Not a directory"},
      {dir.file("nofolder/"),
       "cannot write '.*nofolder/': No such file or directory \\(a path that ends in a slash "
       "names a folder, and there is no such folder\\)\n$"},
      {"/dev/full", "cannot write '/dev/full': No space left on device"},
      {"", "cannot open a file with an empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EXIT(open_replacement(10, c.path), testing::ExitedWithCode(2), std::string("^talvenor: ") + c.report);
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"plain"});
}

TEST(open_by_path_test, inputs_are_opened_for_reading_only) {
  temp_dir dir;
  // A FIFO is read to its end: the program never holds its writing end.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        alarm(30);  // a regression hangs: end it instead
        std::thread writer([&] { write_file(fifo, "a\nb\n"); });
        std::vector<std::string> lines = read_all_lines(fifo);
        writer.join();
        std::_Exit(lines == std::vector<std::string>{"a", "b"} ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// Root passes every permission check: the job's part then runs as "nobody".
void drop_root() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(4);
}

TEST(open_by_path_test, refused_access_reports_its_reason) {
  temp_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  write_file(dir.file("ro"), "x\n");
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
  write_file(dir.file("wo"), "x\n");
  ASSERT_EQ(chmod(dir.file("wo").c_str(), 0222), 0);
  EXPECT_EXIT(
      {
        drop_root();
        open_by_path(10, dir.file("ro"));
        write_line(10, "y");
      },
      testing::ExitedWithCode(2), "cannot write '.*/ro': Permission denied");
  EXPECT_EXIT(
      {
        drop_root();
        read_all_lines(dir.file("wo"));
      },
      testing::ExitedWithCode(2), "cannot read '.*/wo': Permission denied");
  EXPECT_EXIT(
      {
        drop_root();
        open_replacement(10, dir.file("ro"));
      },
      testing::ExitedWithCode(2), "cannot write '.*/ro': Permission denied");
  EXPECT_EQ(read_file(dir.file("ro")), "x\n");
}

TEST(open_replacement_test, a_file_of_another_user_in_a_sticky_folder_is_refused_at_once) {
  // Anybody may write root's file here, but only root may remove or replace
  // it: the rename at the end would fail after all the work.
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to give the file to another user";
  temp_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  write_file(dir.file("r.tsv"), "old\n");
  ASSERT_EQ(chmod(dir.file("r.tsv").c_str(), 0666), 0);
  EXPECT_EXIT(
      {
        drop_root();
        open_replacement(10, dir.file("r.tsv"));
      },
      testing::ExitedWithCode(2),
      "^talvenor: cannot write '.*/r.tsv': Operation not permitted \\(it belongs to another user, in a folder with "
      "the sticky bit: only its owner may replace it\\)\n$");
  // Its owner may.
  open_replacement(10, dir.file("r.tsv"));
  write_line(10, "new");
  close_unit(10);
  EXPECT_EQ(read_file(dir.file("r.tsv")), "new\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"r.tsv"});
}

}  // namespace
