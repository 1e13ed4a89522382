// The only ways the job ends early: stop, cancel and the runtime error report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

// Every way of ending the job writes out and closes all open files first,
// and ends the process exactly once: when a second ending arrives from
// another thread while the first is being carried out, it adds nothing and
// the first one's output and exit status stand.

// Ends the job at once with exit status 0; prints nothing.
[[noreturn]] void stop();

// A check of the program's own failed: each message line, then the cancel
// line, is written to standard output as one free-form line (a leading
// blank, then the text); the job ends with exit status 1, so that a
// cancelled job never looks like a success to a script or a scheduler.
[[noreturn]] void cancel(std::initializer_list<std::string_view> messages, std::string_view cancel_line);

// Ends the job with exit status 1 without writing anything more; for a
// routine that has already printed its own report of a failure.
[[noreturn]] void stop_failure();

// Runtime error report: "talvenor: <message>" on standard error, then the
// job ends with exit status 2. The message says what went wrong and where:
// the argument, or the file with its line number and the offending text.
[[noreturn]] void fatal(std::string_view message);

// Internal invariant: when `cond` is false, a runtime error report.
#define TALVENOR_CHECK(cond, message) \
  do {                                \
    if (!(cond)) fatal(message);      \
  } while (0)

// Checked index of an array whose index may come from input: `i` must lie in
// lo..hi, otherwise a runtime error report naming the array and the index.
int64_t check_index(int64_t i, int64_t lo, int64_t hi, std::string_view array);

// The first ending to arrive owns the end of the process; any later one
// from another thread waits in here until the process is gone. A failure
// met on the owning thread while it ends the job (a refused write of the
// cancel lines) passes, so that its runtime error report ends the job.
void claim_the_ending();

// Closes every file (each line was handed to the system when it was ended),
// flushes what a library wrote through C stdio, and ends the process.
[[noreturn]] void end_process(int status);

// Installs the handlers that turn exhausted memory and a write to a closed
// pipe into runtime error reports. Called first thing by the program.
void install_failure_handlers();
