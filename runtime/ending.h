// The steps every ending shares; for the ending routines of the runtime
// layer alone (cancel, fatal, the notes of warning_write, ...), not for the
// program.
#pragma once

#include <string_view>

// The first ending to arrive owns the end of the process and runs the
// ending hooks; any later one from another thread waits in here until the
// process is gone. A failure met on the owning thread while it ends the job
// (a refused write of the cancel lines) passes, so that its runtime error
// report ends the job.
void claim_the_ending();

// Flushes what a library wrote through C stdio and ends the process. Every
// descriptor closes with it; every line of ours was handed to the system
// when it was ended.
[[noreturn]] void end_process(int status);

// "talvenor: <message>" and a line feed on standard error, control bytes
// and bidirectional controls written as \xNN; allocates nothing. On the
// thread that carries out an ending it waits at most a second for a pipe, a
// socket or a terminal to take the line (see install_failure_handlers);
// elsewhere (a note during the work) it waits as any output does.
void write_error_line(std::string_view message);
