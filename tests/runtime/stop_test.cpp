// Unit tests for runtime/stop.cpp: an ending's line on a standard error
// that does not take it (a full pipe that nobody reads, a stalled log
// collector's socket) is dropped after a bounded wait, never written in
// part, and the job still ends.
#include "runtime/stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/test_files.h"

namespace {

// Fills the pipe or socket written through `fd` up to its last byte.
void fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "x", 1) > 0) {
  }
  ::fcntl(fd, F_SETFL, flags);
}

// Everything that can be read from `fd` now, less the filler.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  got.erase(0, got.find_first_not_of('x'));
  return got.find_first_not_of('x') == std::string::npos ? std::string() : got;
}

// In the child of a death test: standard error becomes `fd`; a watchdog
// ends the child with status 7 should the ending hang.
void ending_on_standard_error(int fd) {
  ::dup2(fd, 2);
  std::thread([] {
    ::sleep(20);
    std::_Exit(7);
  }).detach();
  install_failure_handlers();
}

TEST(stop_test, an_ending_line_does_not_wait_on_a_stalled_standard_error) {
  const struct {
    const char* what;
    bool socket;
    // The reader has taken this many bytes of a full channel: 0, room for
    // less than the line, or room for all of it (-1: never filled).
    int taken;
    const char* line;  // what the reader finds after the filler
  } cases[] = {
      {"full pipe", false, 0, ""},
      {"pipe with room for 10 bytes", false, 10, ""},
      {"pipe with room", false, -1, "talvenor: ended by SIGTERM\n"},
      {"full socket", true, 0, ""},
      {"socket with room", true, -1, "talvenor: ended by SIGTERM\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    if (c.socket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    } else {
      ASSERT_EQ(::pipe(ends), 0);
      std::swap(ends[0], ends[1]);  // ends[0] writes, ends[1] reads
    }
    if (c.taken >= 0) fill(ends[0]);
    if (c.taken > 0) {
      char taken[16];
      ASSERT_EQ(::read(ends[1], taken, size_t(c.taken)), c.taken);
    }
    EXPECT_EXIT(
        {
          ending_on_standard_error(ends[0]);
          ::raise(SIGTERM);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(drain(ends[1]), c.line);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

// A runtime error report on such a standard error ends the job too.
TEST(stop_test, a_runtime_error_report_does_not_wait_on_a_full_pipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  fill(ends[1]);
  EXPECT_EXIT(
      {
        ending_on_standard_error(ends[1]);
        fatal("the work failed");
      },
      testing::ExitedWithCode(2), "");
  EXPECT_EQ(drain(ends[0]), "");
  ::close(ends[0]);
  ::close(ends[1]);
}

// A report's line of up to PIPE_BUF bytes reaches a pipe in one write: whole
// or not at all, never a part without its line feed. A standard error open
// only for reading (the read end of a pipe that is standard input too) gets
// nothing: it is not opened again for writing.
TEST(stop_test, an_ending_line_reaches_a_pipe_whole_or_not_at_all) {
  const struct {
    const char* what;
    size_t line;    // the line's length, "talvenor: " and the line feed included
    size_t room;    // free bytes in a pipe of one page
    bool read_end;  // standard error is the pipe's read end
    bool arrives;
  } cases[] = {
      {"1,050 bytes, room for 1,040", 1050, 1040, false, false},
      {"4 KB, room for one byte less", PIPE_BUF, PIPE_BUF - 1, false, false},
      {"1,050 bytes, an empty pipe", 1050, PIPE_BUF, false, true},
      {"4 KB, an empty pipe", PIPE_BUF, PIPE_BUF, false, true},
      {"standard error the read end of an empty pipe", 1050, PIPE_BUF, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, PIPE_BUF), PIPE_BUF);
    const std::string filler(PIPE_BUF - c.room, 'x');
    ASSERT_EQ(::write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));
    const std::string message(c.line - std::string("talvenor: \n").size(), 'a');
    EXPECT_EXIT(
        {
          ending_on_standard_error(ends[c.read_end ? 0 : 1]);
          fatal(message);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_EQ(drain(ends[0]), c.arrives ? "talvenor: " + message + "\n" : "");
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

// The last guard of the report's line: control bytes and bidirectional
// controls that reach it unescaped are written as \xNN, byte by byte.
TEST(stop_test, the_report_escapes_what_could_act_on_the_terminal) {
  // ESC, U+202E (right-to-left override), U+2069 (end of an isolate), and
  // U+202F (a narrow blank, no control: kept).
  const std::string message =
      std::string("cannot write 'a\x1b[2Jb") + "\xe2\x80\xae" + "c" + "\xe2\x81\xa9" + "d" + "\xe2\x80\xaf" + "e'";
  EXPECT_EXIT(fatal(message), testing::ExitedWithCode(2),
              std::string("^talvenor: cannot write 'a\\\\x1b\\[2Jb\\\\xe2\\\\x80\\\\xae") + "c\\\\xe2\\\\x81\\\\xa9d" +
                  "\xe2\x80\xaf" + "e'\n$");
}

}  // namespace
