// The job's own checks, in the order the driver makes them. Each one that
// fails cancels the job (messages on standard output, the cancel line, exit
// status 1) before anything is computed; the thread-count and argument
// checks belong to the command line (src/command_line.h).
#pragma once

#include <cstdint>

#include "src/command_line.h"

// Before any file is opened or created: k within 0..100 (no mapping selects
// more markers), a data file that can be read twice (a regular file: a
// pipe, a FIFO or a device would give its lines to the first reading only),
// and no log or result path that names an input file or the other output
// (its first line would destroy what the file held). Paths in the messages
// are escaped as printable() does.
void refuse_job_before_files(const job_parameters& job);

// Once the mapping is read (n markers, datarows data rows) and the thread
// count is known: k at most n (the markers 1..k are the reference markers),
// at most PERM_TJ_MAX_NTEST test markers, a table of at most 2^31 - 1 cells
// (the resampling numbers its cells in 32 bits), and a job that fits in the
// memory available (job_memory_need against memory_available).
void refuse_unworkable_job(const job_parameters& job, int32_t n, int32_t datarows, int32_t thread_count);

// What a job holds in memory at its peak, in bytes: the table (HEADER,
// RAWDATA, SSQ_G_DATA, ORDER_DATA), and per thread the working copy of the
// table, into which each resampling is drawn, and the shuffle's sort pairs
// (a key and a cell packed into 8 bytes per cell). Only as many threads as
// there are resamplings do any work.
struct memory_need {
  int64_t table = 0;
  int64_t per_thread = 0;
  int32_t threads = 0;
  int64_t total = 0;
};
memory_need job_memory_need(int32_t datarows, int32_t n, int32_t nsample, int32_t ntest, char resamplingmethod,
                            int32_t thread_count);

// Bytes of memory the job may still take: the system's MemAvailable, and
// below that the room left under the memory limit of the job's control
// group when one is set. -1 when neither can be read.
int64_t memory_available();

// Cancels the job (exit status 1) when `need` exceeds `available` (>= 0):
// the messages say how much is needed, how much is available, and that
// fewer threads need less.
void refuse_job_beyond_memory(const memory_need& need, int64_t available);
