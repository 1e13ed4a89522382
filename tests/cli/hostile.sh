#!/usr/bin/env bash
# The program used as a hostile user would: huge counts, pipes for files,
# full and read-only disks, signals during the work, a clock that jumps.
#   hostile.sh PROGRAM
# One row per case: a setup, the arguments, the exit status, a pattern that
# standard output or standard error must hold, and the state of the result
# file r.tsv afterwards. Every case starts in a fresh folder with the
# bundled example as d.tsv and m.tsv and an old result file r.tsv holding
# "old result"; no case may leave a temporary file (.<name>.XXXXXX) behind. Every
# run has a time limit, so that a job that hangs fails instead of blocking.
# Cases that the machine cannot stage (no mount, no unprivileged user, too
# much memory) are skipped with a message.
set -u
program=$(realpath "$1")
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  chattr -R -ai "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# faketime preloads its library ahead of the sanitizer runtime of a sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# The status column may list several statuses that are each right: 130/143.
# What a row's result column may say:
#   old       r.tsv still holds "old result"
#   lines:N   r.tsv holds N result records
#   old|lines:N  either (a signal that may come after the job's end)
#   absent    r.tsv does not exist
#   link:...  r.tsv is still a symbolic link, and what it names is as said
# A pattern "-" asks for no line (a job whose standard error cannot be read).
# A row whose setup column ends in "+nolog" must also leave no log file:
# it was refused before the job began. An argument may hold \xNN escapes
# (a blank as \x20, ESC as \x1b), written as the program receives them.
#
#   name                  | setup            | arguments                                    | status | pattern
rows=(
  "k beyond 100          | -                | d.tsv m.tsv r.tsv l.log 1 s 2147483647 1      | 1   | ^ Reference set size 2147483647 is invalid: it must be at most 100$ | old"
  "k of a billion        | -                | d.tsv m.tsv r.tsv l.log 1 s 1000000000 1      | 1   | ^ Reference set size 1000000000 is invalid: it must be at most 100$ | old"
  "100000 threads        | -                | d.tsv m.tsv r.tsv l.log 1 s 6 100000          | 1   | ^ Number of threads 100000 is invalid: it must be at most [0-9]+$ | old"
  "OMP_NUM_THREADS=100000 | omp_100000      | d.tsv m.tsv r.tsv l.log 1 s 6                 | 1   | ^ Number of threads 100000 \\(OMP_NUM_THREADS\\) is invalid | old"
  "data from a pipe      | stdin_pipe       | /dev/stdin m.tsv r.tsv l.log 1 s 6 1          | 1   | ^ Data file is not a regular file: /dev/stdin$ | old"
  "data as a FIFO        | data_fifo        | d.fifo m.tsv r.tsv l.log 1 s 6 1              | 1   | ^ Data file is not a regular file: d.fifo$ | old"
  "mapping from a pipe   | mapping_pipe     | d.tsv /dev/stdin r.tsv l.log 1 s 6 1          | 0   | ^ Finished job on 1 thread after | lines:1"
  "full disk             | tmpfs_full       | d.tsv m.tsv full/r.tsv l.log 2000 s 6 1       | 2   | cannot write 'full/r.tsv': No space left on device | full"
  "result on /dev/full   | -+nolog          | d.tsv m.tsv /dev/full l.log 1 s 6 1           | 2   | ^talvenor: cannot write '/dev/full': No space left on device$ | old"
  "log on /dev/full      | -                | d.tsv m.tsv r.tsv /dev/full 1 s 6 1           | 2   | ^talvenor: cannot write '/dev/full': No space left on device$ | old"
  "result in a missing folder | -+nolog     | d.tsv m.tsv no/r.tsv l.log 1 s 6 1            | 2   | ^talvenor: cannot write 'no/r.tsv': No such file or directory$ | old"
  "result is a directory | folder+nolog     | d.tsv m.tsv folder l.log 1 s 6 1              | 2   | ^talvenor: cannot write 'folder': it is a directory$ | old"
  "result under a file   | -+nolog          | d.tsv m.tsv d.tsv/r.tsv l.log 1 s 6 1         | 2   | ^talvenor: cannot write 'd.tsv/r.tsv': Not a directory$ | old"
  "result in a read-only place | readonly_place+nolog | d.tsv m.tsv locked/r.tsv l.log 1 s 6 1 | 2   | ^talvenor: cannot write 'locked/r.tsv': Permission denied$ | old"
  "writable result file in a read-only place | readonly_place_result+nolog | d.tsv m.tsv locked/r.tsv l.log 1 s 6 1 | 2 | ^talvenor: cannot write 'locked/r.tsv': Permission denied \\(its folder '[^']*/locked' does not let the new file in\\)$ | old"
  "read-only result file | readonly_result+nolog | d.tsv m.tsv r.tsv l.log 1 s 6 1          | 2   | ^talvenor: cannot write 'r.tsv': Permission denied$ | old"
  "read-only log file    | readonly_log     | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 2   | ^talvenor: cannot write 'l.log': Permission denied$ | old"
  "read-only result file, job's own user | readonly_result_self+nolog | d.tsv m.tsv r.tsv l.log 1 s 6 1 | 2 | ^talvenor: cannot write 'r.tsv': Permission denied$ | old"
  "read-only log file, job's own user | readonly_log_self | d.tsv m.tsv r.tsv l.log 1 s 6 1  | 2   | ^talvenor: cannot write 'l.log': Permission denied$ | old"
  "write-only data file  | writeonly_data   | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 2   | ^talvenor: cannot read 'd.tsv': Permission denied$ | old"
  "SIGINT while writing  | signal_INT_Finished_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 130 | ^talvenor: ended by SIGINT$ | old|lines:3000000"
  "SIGTERM while writing | signal_TERM_Finished_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 143 | ^talvenor: ended by SIGTERM$ | old|lines:3000000"
  "SIGHUP while computing | signal_HUP_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 129 | ^talvenor: ended by SIGHUP$ | old|lines:3000000"
  "SIGINT and SIGTERM at once, 3 threads x8 | signal_INT,TERM_Starting_calculation | d.tsv m.tsv r.tsv l.log 100000 s 6 3 | 130/143 | ^talvenor: ended by SIG[A-Z]+$ | old"
  "end of daylight saving time | clock_jumps | d.tsv m.tsv r.tsv l.log 20 s 6 1          | 0   | ^ Finished job on 1 thread after [0-9]+\\.[0-9]{3} seconds$ | lines:20"
  "table beyond memory   | memory_huge      | d.tsv m.tsv r.tsv l.log 2147483647 s 6 8      | 1   | ^ The job needs [0-9.]+ GB of memory, but [0-9.]+ [GM]B are available$ | old"
  "table on many threads | memory_threads   | big.tsv big.map r.tsv l.log 1024 s 1 1024     | 1   | ^ \\(the table [0-9.]+ MB, and [0-9.]+ MB for each of 1024 threads\\)$ | old"
  "no arguments          | -                |                                               | 1   | ^ scheme: infile mapfile resultfile logfile nsample \\(method\\) \\(k\\) \\(threads\\)$ | old"
  "nsample 0, old result | -                | d.tsv m.tsv r.tsv l.log 0 s 6 1               | 0   | ^ Finished job on 1 thread after | old"
  "nsample 0, no result  | no_result        | d.tsv m.tsv r.tsv l.log 0 s 6 1               | 0   | ^ Finished job on 1 thread after | lines:0"
  # data and mapping files
  "k above the markers   | -                | d.tsv m.tsv r.tsv l.log 1 s 20 1              | 1   | ^ Reference set size 20 is invalid: the mapping selects 14 markers$ | old"
  "k equal to the markers | -               | d.tsv m.tsv r.tsv l.log 1 s 14 1              | 0   | ^ Finished job on 1 thread after | lines:1"
  "quoted cell '1 5'     | quoted_cell_blank | d.tsv m.tsv r.tsv l.log 1 s 6 1              | 2   | ^talvenor: 'd.tsv', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the quoted value '1 5' reads as more than one value | old"
  "quoted cell '2*7'     | quoted_cell_star | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 2   | ^talvenor: 'd.tsv', line 2, field 2 .*: the quoted value '2\\*7' reads as more than one value | old"
  "quoted cell '1/2'     | quoted_cell_slash | d.tsv m.tsv r.tsv l.log 1 s 6 1              | 2   | ^talvenor: 'd.tsv', line 2, field 2 .*: the quoted value '1/2' reads as more than one value | old"
  "number 1/2 in the last column | last_cell_slash | d.tsv m.tsv r.tsv l.log 1 s 6 1          | 2   | ^talvenor: 'd.tsv', line 2, field 15 .*: the slash in '1/2' ends the line | old"
  "slash in a header name | header_slash    | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 0   | ^talvenor: 'd.tsv', line 1, field 2 \\(value column 1 \\(marker 1\\)\\): the slash in 'R1/A' ends the header line .* put the field in quotes \\('R1/A'\\)$ | lines:1"
  "quote never closed in the header | header_quote_open | d.tsv m.tsv r.tsv l.log 1 s 6 1      | 2   | ^talvenor: 'd.tsv', line 1, field 3 \\(value column 2 \\(marker 2\\)\\): the quote ' that opens ''R2\\\\x09R3.* is never closed, so the rest of the line reads as one value and the line gives 3 of 15 fields | old"
  "a value of 10 MB      | huge_cell        | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 2   | ^talvenor: 'd.tsv', line 2: 'x{64}'\\.\\.\\. \\(the first 64 of 10000000 bytes\\) in value column 1 \\(marker 1\\) is not a number$ | old"
  "data file replaced between its readings | data_replaced | d.tsv m.fifo r.tsv l.log 1 s 6 1 | 2 | ^talvenor: 'd.tsv' changed while it was being read | old"
  "data file rewritten between its readings | data_rewritten | d.tsv m.fifo r.tsv l.log 1 s 6 1 | 2 | ^talvenor: 'd.tsv' changed while it was being read | old"
  "data file rewritten in place, same size and old time | data_rewritten_old_time | d.tsv m.fifo r.tsv l.log 1 s 6 1 | 2 | ^talvenor: 'd.tsv' changed while it was being read | old"
  "a column chosen twice | mapping_twice    | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 0   | ^ Finished job on 1 thread after | lines:1"
  "more markers than value columns | mapping_15 | d.tsv m.tsv r.tsv l.log 1 s 6 1           | 1   | ^ Mapping does not fit the data file$ | old"
  "mapping repeat count of billions | mapping_billions | d.tsv m.tsv r.tsv l.log 1 s 6 1       | 0   | ^ Finished job on 1 thread after | lines:1"
  "mapping repeat count beyond the columns | mapping_billions_15 | d.tsv m.tsv r.tsv l.log 1 s 6 1 | 1 | ^talvenor: 'm.tsv' selects 15 markers, but 'd.tsv' has 14 value columns \\(the line-name column is not one of them\\)$ | old"
  "mapping slash in a field | mapping_slash  | d.tsv m.tsv r.tsv l.log 1 s 6 1               | 1   | ^talvenor: 'm.tsv': marker 3 has value column 0, but 'd.tsv' has 14 value columns | old"
  # endings: result file, signals, limits
  "standard output closed | stdout_closed   | d.tsv m.tsv r.tsv l.log 4 s 6 1               | 2   | ^talvenor: cannot write 'standard output': Bad file descriptor$ | old"
  "standard output a broken pipe | stdout_broken | d.tsv m.tsv r.tsv l.log 4 s 6 1        | 2   | ^talvenor: cannot write 'standard output': Broken pipe$ | old"
  "log refused at its end | log_limit_at_end | w.tsv w.map r.tsv l.log 1 s 12 1             | 2   | ^talvenor: cannot write 'l.log': File too large \\(the file-size limit, ulimit -f, is 1024 bytes\\)$ | old"
  "result beyond the file-size limit | file_size_limit | d.tsv m.tsv r.tsv l.log 100 s 6 1 | 2   | ^talvenor: cannot write 'r.tsv': File too large \\(the result file needs up to 3100 bytes; the file-size limit, ulimit -f, is 1024 bytes\\)$ | old"
  "SIGQUIT while computing | signal_QUIT_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 131 | ^talvenor: ended by SIGQUIT$ | old|lines:3000000"
  "SIGUSR1 while writing | signal_USR1_Finished_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 138 | ^talvenor: ended by SIGUSR1$ | old|lines:3000000"
  "SIGUSR2 while computing | signal_USR2_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 140 | ^talvenor: ended by SIGUSR2$ | old|lines:3000000"
  "SIGALRM while computing | signal_ALRM_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 142 | ^talvenor: ended by SIGALRM$ | old|lines:3000000"
  "SIGVTALRM while computing | signal_VTALRM_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 154 | ^talvenor: ended by SIGVTALRM$ | old|lines:3000000"
  "SIGPROF while computing | signal_PROF_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 155 | ^talvenor: ended by SIGPROF$ | old|lines:3000000"
  "SIGXCPU while computing | signal_XCPU_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 152 | ^talvenor: ended by SIGXCPU$ | old|lines:3000000"
  "SIGABRT while computing | signal_ABRT_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 134 | ^talvenor: ended by SIGABRT$ | old|lines:3000000"
  "SIGRTMIN+1 while computing | signal_RTMIN+1_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | rtmin+1 | ^talvenor: ended by SIGRTMIN\\+1$ | old|lines:3000000"
  "threads that cannot start (OMP_STACKSIZE) | omp_stack_huge+nolog | d.tsv m.tsv r.tsv l.log 4 s 6 2 | 2 | ^talvenor: the job was ended by a library while starting 2 OpenMP threads \\(its own message is above\\)$ | old"
  "threads beyond the address-space limit | address_space_limit+nolog | d.tsv m.tsv r.tsv l.log 64 s 6 64 | 2 | ^talvenor: the job was ended by a library while starting 64 OpenMP threads | old"
  "threads beyond the process limit | process_limit+nolog | d.tsv m.tsv r.tsv l.log 4 s 6 2 | 2 | ^talvenor: the job was ended by a library while starting 2 OpenMP threads | old"
  "result of another user in a sticky folder | sticky_result+nolog | d.tsv m.tsv sticky/r.tsv l.log 1 s 6 1 | 2 | ^talvenor: cannot write 'sticky/r.tsv': Operation not permitted \\(it belongs to another user, in a folder with the sticky bit | old"
  "result a link to nothing | result_dangling_link | d.tsv m.tsv r.tsv l.log 1 s 6 1            | 0   | ^ Finished job on 1 thread after | link:lines:1"
  "result a link to the log's place | result_link_to_log+nolog | d.tsv m.tsv r.tsv l.log 1 s 6 1 | 1   | ^ The result file and the log file are the same file: r.tsv$ | link:absent"
  "result and log one file through a bind mount | bind_mount+nolog | d.tsv m.tsv a/x b/x 2 s 6 1 | 1 | ^ The result file and the log file are the same file: a/x$ | old"
  "result folder renamed during the job | folder_moved_Starting_calculation | d.tsv m.tsv sub/r.tsv l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'sub/r.tsv': its folder was renamed, moved or replaced while the job ran$ | old"
  "SIGKILL while computing | killed_Starting_calculation | t.tsv t.map r.tsv l.log 3000000 s 2 1 | 137 | - | old|lines:3000000"
  "result folder made read-only by its owner during the job | folder_locked_Starting_calculation | d.tsv m.tsv sub/r.tsv l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'sub/r.tsv': Permission denied | old"
  "result folder made immutable during the job | folder_immutable_Starting_calculation | d.tsv m.tsv sub/r.tsv l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'sub/r.tsv': Operation not permitted | old"
  "folder above renamed, result in a subfolder | ancestor_renamed_sub | ../../d.tsv ../../m.tsv sub/r.tsv ../../l.log 20000 s 6 2 | 0 | ^ Finished job on 2 threads after | lines:20000"
  "folder above renamed, result in the job's folder | ancestor_renamed_here | ../../d.tsv ../../m.tsv r.tsv ../../l.log 20000 s 6 2 | 0 | ^ Finished job on 2 threads after | lines:20000"
  "SIGINT, standard error a full pipe | stderr_full_INT_Starting_calculation | d.tsv m.tsv r.tsv l.log 100000 s 6 3 | 130 | - | old"
  "SIGINT then SIGTERM, standard error a full pipe | stderr_full_INT,0.5,TERM_Starting_calculation | d.tsv m.tsv r.tsv l.log 100000 s 6 3 | 130/143 | - | old"
  "result in an append-only folder | append_only_folder+nolog | d.tsv m.tsv keep/r.tsv l.log 1 s 6 1 | 2 | ^talvenor: cannot write 'keep/r.tsv': Operation not permitted \\(its folder is append-only or immutable | old"
  "append-only result file | append_only_result+nolog | d.tsv m.tsv r.tsv l.log 1 s 6 1      | 2   | ^talvenor: cannot write 'r.tsv': Operation not permitted \\(the file is append-only or immutable | old"
  # command line, paths and messages
  "nsample 1,000         | -+nolog          | d.tsv m.tsv r.tsv l.log 1,000 s 6 1           | 2   | ^talvenor: argument 5 \\(nsample\\) '1,000' is not a whole number | old"
  "nsample 00000000100   | -                | d.tsv m.tsv r.tsv l.log 00000000100 s 6 1     | 0   | ^ Finished job on 1 thread after | lines:100"
  "nsample 2*3           | -+nolog          | d.tsv m.tsv r.tsv l.log 2*3 s 6 1             | 2   | ^talvenor: argument 5 \\(nsample\\) '2\\*3' is not a whole number | old"
  "nsample '1 2'         | -+nolog          | d.tsv m.tsv r.tsv l.log 1\\x202 s 6 1          | 2   | ^talvenor: argument 5 \\(nsample\\) '1 2' is not a whole number | old"
  "nsample 10000000000   | -+nolog          | d.tsv m.tsv r.tsv l.log 10000000000 s 6 1     | 2   | ^talvenor: argument 5 \\(nsample\\) '10000000000' is outside the 32-bit range | old"
  "k 00000000003         | log_reference_3  | d.tsv m.tsv r.tsv l.log 1 s 00000000003 1     | 0   | ^ Finished job on 1 thread after | lines:1"
  "k 2*3                 | -+nolog          | d.tsv m.tsv r.tsv l.log 1 s 2*3 1             | 2   | ^talvenor: argument 7 \\(k\\) '2\\*3' is not a whole number | old"
  "threads '1 2'         | -+nolog          | d.tsv m.tsv r.tsv l.log 1 s 6 1\\x202          | 2   | ^talvenor: argument 8 \\(threads\\) '1 2' is not a whole number | old"
  "nsample ' 7'          | counts_7_6_1     | d.tsv m.tsv r.tsv l.log \\x207 s 6 1           | 0   | ^ Finished job on 1 thread after | lines:7"
  "nsample '7 '          | counts_7_6_1     | d.tsv m.tsv r.tsv l.log 7\\x20 s 6 1           | 0   | ^ Finished job on 1 thread after | lines:7"
  "k ' 1', threads TAB 2 | counts_1_1_2     | d.tsv m.tsv r.tsv l.log 1 s \\x201 \\x092        | 0   | ^ Finished job on 2 threads after | lines:1"
  "nsample ' 1 2'        | -+nolog          | d.tsv m.tsv r.tsv l.log \\x201\\x202\\x20 s 6 1  | 2   | ^talvenor: argument 5 \\(nsample\\) ' 1 2 ' is not a whole number | old"
  "k all blank           | -+nolog          | d.tsv m.tsv r.tsv l.log 1 s \\x20\\x20 1       | 2   | ^talvenor: argument 7 \\(k\\) '  ' holds no number$ | old"
  "result path 'r.tsv '  | result_blank     | d.tsv m.tsv r.tsv\\x20 l.log 1 s 6 1           | 0   | ^ Finished job on 1 thread after | old"
  "log path 'l.log '     | log_blank        | d.tsv m.tsv r.tsv l.log\\x20 1 s 6 1           | 0   | ^ Finished job on 1 thread after | lines:1"
  "data path 'd.tsv ', missing | -+nolog    | d.tsv\\x20 m.tsv r.tsv l.log 1 s 6 1           | 1   | ^ Data file not found$ | old"
  "data path a directory | data_folder+nolog | folder m.tsv r.tsv l.log 1 s 6 1             | 1   | ^talvenor: data file 'folder' is a directory; give the path of the data file itself$ | old"
  "mapping path a directory | mapping_folder+nolog | d.tsv folder r.tsv l.log 1 s 6 1       | 1   | ^talvenor: mapping file 'folder' is a directory; give the path of the mapping file itself$ | old"
  "data path 'd.tsv '    | data_blank       | d.tsv\\x20 m.tsv r.tsv l.log 1 s 6 1           | 0   | ^ Finished job on 1 thread after | lines:1"
  "mapping path 'm.tsv ' | mapping_blank    | d.tsv m.tsv\\x20 r.tsv l.log 1 s 6 1           | 0   | ^ Finished job on 1 thread after | lines:1"
  "same file, ESC in its name | control_data+nolog | d\\x1b[2J.tsv m.tsv r.tsv d\\x1b[2J.tsv 1 s 6 1 | 1 | ^ The log file and the data file are the same file: d\\\\x1b\\[2J\\.tsv$ | old"
  "FIFO, ESC in its name | control_fifo     | f\\x1b[2J m.tsv r.tsv l.log 1 s 6 1            | 1   | ^ Data file is not a regular file: f\\\\x1b\\[2J$ | old"
  "log, ESC in a path    | control_data_logged | d\\x1b[2J.tsv m.tsv r.tsv l.log 1 s 6 1     | 0   | ^ Finished job on 1 thread after | lines:1"
  "log, ESC in names     | control_names    | c.tsv c.map r.tsv l.log 1 s 1 1               | 0   | ^ Finished job on 1 thread after | lines:1"
  "log, Latin-1 and UTF-8 names | letter_names | c.tsv c.map r.tsv l.log 1 s 1 1           | 0   | ^ Finished job on 1 thread after | lines:1"
  "OMP_NUM_THREADS=1000000000 | omp_1000000000 | d.tsv m.tsv r.tsv l.log 1 s 6             | 1   | ^ 1024$ | old"
  "4 threads, OMP_THREAD_LIMIT=2 | thread_limit_2 | d.tsv m.tsv r.tsv l.log 4 s 6 4         | 0   | ^ Finished job on 2 threads after | lines:4"
  # thread stacks: small ones run the job (a sanitizer build, whose frames are
  # larger, refuses it instead), too small ones are refused before the files
  "example, OMP_STACKSIZE=64K | small_stacks   | d.tsv m.tsv r.tsv l.log 6 s 3 3              | 0   | ^ Finished job on 3 threads after | lines:6"
  "20 test markers, k 3, OMP_STACKSIZE=64K | small_stacks_3 | s.tsv s.map r.tsv l.log 3 s 3 3 | 0 | ^ Finished job on 3 threads after | lines:3"
  "20 test markers, k 6, OMP_STACKSIZE=64K | small_stacks_6 | s.tsv s.map r.tsv l.log 3 b 6 3 | 0 | ^ Finished job on 3 threads after | lines:3"
  "20 test markers, k 80, OMP_STACKSIZE=64K | small_stacks_80 | s.tsv s.map r.tsv l.log 3 s 80 3 | 0 | ^ Finished job on 3 threads after | lines:3"
  "20 test markers, k 3, ulimit -s 128 | main_stack_3 | s.tsv s.map r.tsv l.log 2 s 3 1         | 0   | ^ Finished job on 1 thread after | lines:2"
  "20 test markers, k 6, ulimit -s 128 | main_stack_6 | s.tsv s.map r.tsv l.log 2 b 6 1         | 0   | ^ Finished job on 1 thread after | lines:2"
  "20 test markers, k 80, ulimit -s 128 | main_stack_80 | s.tsv s.map r.tsv l.log 2 s 80 1      | 0   | ^ Finished job on 1 thread after | lines:2"
  "OpenMP stacks too small (OMP_STACKSIZE=16K) | tiny_stacks+nolog | d.tsv m.tsv r.tsv l.log 4 s 6 2 | 1 | ^ Stack of the OpenMP threads too small: [0-9]+ KB of 16 KB free, [0-9]+ KB needed$ | old"
  "OpenMP stacks too small (GOMP_STACKSIZE=16) | tiny_gomp_stacks+nolog | d.tsv m.tsv r.tsv l.log 4 s 6 2 | 1 | ^ Raise GOMP_STACKSIZE \\(now 16\\), for example to GOMP_STACKSIZE=1M$ | old"
  "main stack too small (ulimit -s 24) | tiny_main_stack+nolog | d.tsv m.tsv r.tsv l.log 4 s 6 1 | 1 | ^ Raise the stack limit, ulimit -s \\(now 24 KB\\), for example to ulimit -s 8192$ | old"
  # standard streams without /dev/null, and the ending's lines
  "standard input and output closed, no /dev/null | no_dev_null_01 | d.tsv m.tsv r.tsv l.log 3 s 6 2 | 2 | ^talvenor: cannot write 'standard output': Bad file descriptor$ | old"
  "standard input and error closed, no /dev/null | no_dev_null_02 | d.tsv m.tsv r.tsv l.log 3 s 6 2 | 0 | ^ Finished job on 2 threads after | lines:3"
  "all standard streams closed, no /dev/null | no_dev_null_012 | d.tsv m.tsv r.tsv l.log 3 s 6 2  | 2   | -  | old"
  # the data file's path at the end of its reading
  "data file renamed over during its second reading | data_renamed_while_loaded | d.tsv m.tsv r.tsv l.log 1 s 6 1 | 2 | ^talvenor: 'd.tsv' changed while it was being read \\(its path now leads to another file than the one read\\) | old"
  # the last act checks what it names
  "result made read-only during the job | result_made_read_only | d.tsv m.tsv r.tsv l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'r.tsv': Permission denied \\(it was made read-only, for every user, while the job ran\\)$ | old"
  "result link retargeted during the job | result_link_retargeted | d.tsv m.tsv r l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'r': it now leads to another file \\(when the job started it led to '[^']*/t\\.tsv'; a symbolic link was changed or removed while the job ran\\)$ | old"
  "result link removed during the job | result_link_removed | d.tsv m.tsv r l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'r': it now leads to no file \\(when the job started it led to '[^']*/t\\.tsv'; | old"
  "job's folder removed and made again | job_folder_remade | ../d.tsv ../m.tsv r.tsv ../l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'r.tsv': its folder was renamed, moved or replaced while the job ran$ | absent"
  "job's folder deeper than PATH_MAX | job_folder_deep | d.tsv m.tsv r.tsv l.log 1 s 6 1  | 0   | ^ Finished job on 1 thread after | old"
  "named new file replaced by another process | new_file_taken | d.tsv m.tsv sub/r.tsv l.log 20000 s 6 2 | 2 | ^talvenor: cannot replace 'sub/r.tsv': its new file '[^']*/sub/\\.r\\.tsv\\.[A-Za-z0-9]{6}' was replaced by another file while the job ran \\(that file is not this job's: it is left as it is\\)$ | old"
)

# A row whose name ends in " xN" runs N times, each from a fresh folder: a
# race that is not lost every time.
expanded=()
for row in "${rows[@]}"; do
  name=${row%%|*}
  name=${name%"${name##*[! ]}"}
  if [[ $name =~ \ x([0-9]+)$ ]]; then
    for ((i = 1; i <= BASH_REMATCH[1]; i++)); do
      expanded+=("${name% x*} (run $i of ${BASH_REMATCH[1]}) |${row#*|}")
    done
  else
    expanded+=("$row")
  fi
done
rows=("${expanded[@]}")

failed=0
fail() {
  echo "--- $name: $*"
  failed=1
}
trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  echo "${s%"${s##*[![:space:]]}"}"
}

# Runs the program as "nobody" where permissions must count (root passes
# every permission check); "" when that cannot be done.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # The program's own path must be open to nobody too (a checkout in a
  # private folder is not): otherwise these cases are skipped.
  if command -v setpriv >/dev/null &&
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program" 2>/dev/null &&
    setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$examples/markers.tsv" 2>/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    as_user=(none)
  fi
fi

# A sanitizer build reserves terabytes of address space: an address-space
# limit cannot be staged for it.
sanitized=0
ldd "$program" 2>/dev/null | grep -Eq 'lib(a|t|ub)san' && sanitized=1

# Standard output is exactly these lines, each matching its extended
# regular expression whole (for a setup's `after` check).
stdout_is_lines() {
  local lines i=0
  mapfile -t lines <.stdout
  [ ${#lines[@]} -eq $# ] || return 1
  for re in "$@"; do
    [[ ${lines[i]} =~ ^$re$ ]] || return 1
    i=$((i + 1))
  done
}

# SETUP NAME: prepares the case folder ($case); may set run_as, stdin_from,
# env_add, prefix, expect (status, pattern and result in place of the
# row's), signal_name (one signal, or several sent at once: INT,TERM) and
# signal_after (the log line after which they are sent), during (a command
# run in the case folder instead of a signal, at the same point),
# stdout_mode (closed: the program starts with standard output closed;
# broken: a pipe whose reader is gone), stderr_mode (full: a pipe that is
# full and that nobody reads while the job runs; for signal rows), job_dir
# (the folder the job runs in, for signal rows), time_limit (seconds before
# a job counts as hung), result_at (the result file when it is not r.tsv),
# or skip=reason. A signal list may hold pauses in seconds: INT,0.5,TERM.
# `after` is a check of what the job left (shell words, run in the case
# folder after the job).
setup() {
  case $1 in
    -) ;;
    omp_100000) env_add=(OMP_NUM_THREADS=100000) ;;
    omp_1000000000) env_add=(OMP_NUM_THREADS=1000000000) ;;
    thread_limit_2)
      env_add=(OMP_THREAD_LIMIT=2)
      after="grep -Eq '^ +threads: +2$' l.log && grep -q '^ Number of threads 4 is above OMP_THREAD_LIMIT: the job runs on 2 threads$' .stdout"
      ;;
    log_reference_3) after="grep -Eq '^ +reference: +3$' l.log" ;;
    counts_*)
      # counts_NSAMPLE_K_THREADS: the counts the log shows, and the closing
      # line alone on standard output.
      local counts=(${1//_/ })
      after="grep -Eq '^ +resamplings: +${counts[1]}$' l.log && grep -Eq '^ +reference: +${counts[2]}$' l.log"
      after+=" && grep -Eq '^ +threads: +${counts[3]}$' l.log"
      after+=" && stdout_is_lines ' Finished job on [0-9]+ threads? after [0-9]+\\.[0-9]{3} seconds'"
      ;;
    data_folder | mapping_folder)
      mkdir "$case/folder"
      after="stdout_is_lines ' Data file not found' ' Programm cancled'"
      [ "$1" = mapping_folder ] && after="stdout_is_lines ' mapping file not found' ' programm cancled'"
      ;;
    result_blank) after="[ \"\$(wc -l <'r.tsv ')\" = 1 ] && [ -z \"\$(find . -name '.r.tsv*')\" ]" ;;
    log_blank)
      echo "old log" >"$case/l.log"
      after="[ \"\$(cat l.log)\" = 'old log' ] && grep -q '^ Starting job: ' 'l.log '"
      ;;
    data_blank) mv "$case/d.tsv" "$case/d.tsv " ;;
    mapping_blank) mv "$case/m.tsv" "$case/m.tsv " ;;
    control_data) mv "$case/d.tsv" "$case/d"$'\033'"[2J.tsv" ;;
    control_data_logged)
      mv "$case/d.tsv" "$case/d"$'\033'"[2J.tsv"
      after="! grep -q \$'\\033' l.log && grep -qxF '        file:  d\\x1b[2J.tsv' <(sed 's/ *$//' l.log)"
      ;;
    control_fifo) mkfifo "$case/f"$'\033'"[2J" ;;
    control_names)
      # Marker names that clear the screen and set the window title.
      printf 'a\033[2J\tb\033]0;x\007\tc\n1\t2\t4\n2\t3\t1\n3\t5\t2\n' >"$case/c.tsv"
      printf 'Y\tN\t1\t2\t3\n' >"$case/c.map"
      # The second name's escapes take 13 columns: the third follows them.
      after="! grep -q \$'\\033' l.log && grep -qxF '      marker:  a\\x1b[2J  b\\x1b]0;x\\x07c' <(sed 's/ *$//' l.log)"
      ;;
    letter_names)
      # Größe in Latin-1 and in UTF-8: both whole, in their own 10 columns.
      printf 'Gr\366\337e\tGr\303\266\303\237e\tc\n1\t2\t4\n2\t3\t1\n3\t5\t2\n' >"$case/c.tsv"
      printf 'Y\tN\t1\t2\t3\n' >"$case/c.map"
      after="LC_ALL=C grep -qxF \$'      marker:  Gr\\366\\337e     Gr\\303\\266\\303\\237e   c' <(sed 's/ *$//' l.log)"
      ;;
    stdin_pipe) stdin_cmd=(cat d.tsv) ;;
    mapping_pipe) stdin_cmd=(cat m.tsv) ;;
    data_fifo) mkfifo "$case/d.fifo" ;;
    folder) mkdir "$case/folder" ;;
    no_result) rm "$case/r.tsv" ;;
    tmpfs_full)
      mkdir "$case/full"
      if ! mount -t tmpfs -o size=64k tmpfs "$case/full" 2>/dev/null; then
        skip="a small tmpfs cannot be mounted here"
        return
      fi
      mounted="$case/full"
      result_at=full/r.tsv
      # 200 old records and a filler leave too little room for 2000 new ones.
      seq 200 >"$case/full/r.tsv"
      head -c 20000 /dev/zero >"$case/full/filler"
      ;;
    readonly_result_self) chmod 444 "$case/r.tsv" ;;
    readonly_log_self)
      # As whoever runs the tests, root too: a file without a write bit is
      # refused as well, not replaced.
      echo "old log" >"$case/l.log"
      chmod 444 "$case/l.log"
      after="[ \"\$(cat l.log)\" = 'old log' ]"
      ;;
    readonly_place | readonly_place_result | readonly_result | readonly_log | writeonly_data)
      if [ "${as_user[0]:-}" = none ]; then
        skip="no unprivileged user to run as (setpriv)"
        return
      fi
      run_as=("${as_user[@]}")
      [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$case"
      case $1 in
        readonly_place)
          # A folder of someone else's (root's, when the job runs as
          # nobody) that nobody else may write in.
          mkdir "$case/locked"
          [ ${#as_user[@]} -gt 0 ] && chown 0:0 "$case/locked"
          chmod 555 "$case/locked"
          ;;
        readonly_place_result)
          # A result file that nobody may write, in such a folder: the
          # folder is what refuses its replacement.
          mkdir "$case/locked"
          mv "$case/r.tsv" "$case/locked/r.tsv"
          chmod 666 "$case/locked/r.tsv"
          [ ${#as_user[@]} -gt 0 ] && chown 0:0 "$case/locked"
          chmod 555 "$case/locked"
          result_at=locked/r.tsv
          ;;
        readonly_result) chmod 444 "$case/r.tsv" ;;
        readonly_log)
          echo "old log" >"$case/l.log"
          chmod 444 "$case/l.log"
          ;;
        writeonly_data) chmod 200 "$case/d.tsv" ;;
      esac
      ;;
    killed_*)
      # SIGKILL cannot be handled: only a new file that has no name until
      # the job's last act leaves nothing behind, and only some file systems
      # make such files.
      local fs
      fs=$(stat -f -c %T "$case")
      case $fs in
        ext2/ext3 | xfs | btrfs | tmpfs) ;;
        *)
          skip="the test folder's file system ($fs) may not make files without a name"
          return
          ;;
      esac
      setup "signal_KILL_${1#killed_}"
      ;;
    folder_locked_* | folder_immutable_*)
      # The result's folder stops taking changes while the job computes: the
      # job keeps the old result and leaves nothing in the folder.
      mkdir "$case/sub"
      mv "$case/r.tsv" "$case/sub/r.tsv"
      result_at=sub/r.tsv
      signal_after=${1#folder_*_}
      signal_after=${signal_after//_/ }
      if [[ $1 == folder_locked_* ]]; then
        # Its owner makes it read-only: root would pass, so the job runs as
        # nobody, who owns the case folder.
        if [ "${as_user[0]:-}" = none ]; then
          skip="no unprivileged user to run as (setpriv)"
          return
        fi
        run_as=("${as_user[@]}")
        [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$case"
        during="chmod 555 sub"
        after="chmod 755 sub"
      else
        mkdir "$case/probe"
        if ! chattr +i "$case/probe" 2>/dev/null; then
          skip="chattr +i is refused here (root and a file system with attributes are needed)"
          return
        fi
        chattr -i "$case/probe"
        during="chattr +i sub"
        after="chattr -i sub"
      fi
      ;;
    ancestor_renamed_*)
      # The job runs in proj/work with relative paths; proj is renamed while
      # it computes. The result's path, read from the job's folder, still
      # leads to the same folder: the job ends well.
      mkdir -p "$case/proj/work/sub"
      result_at=proj-renamed/work/r.tsv
      [ "$1" = ancestor_renamed_sub ] && result_at=proj-renamed/work/sub/r.tsv
      mv "$case/r.tsv" "$case/${result_at/proj-renamed/proj}"
      job_dir=proj/work
      during="mv proj proj-renamed"
      signal_after="Starting calculation"
      ;;
    stderr_full_*)
      # Standard error is a full pipe that nobody reads (a stalled log
      # collector): the ending must not wait on its line. At most one line,
      # a whole one, reaches the pipe.
      local rest=${1#stderr_full_}
      signal_name=${rest%%_*}
      signal_after=${rest#*_}
      signal_after=${signal_after//_/ }
      stderr_mode=full
      time_limit=20
      after="[ \"\$(grep -c 'ended by' .stderr)\" -le 1 ] && ! grep -vxE 'talvenor: ended by SIG(INT|TERM)' .stderr | grep -q ."
      ;;
    signal_*)
      # A table of 3 rows and 2 markers, every marker a reference marker:
      # 3,000,000 cheap resamplings whose records take a second to write.
      printf '1\t2\n3\t4\n5\t7\n' >"$case/t.tsv"
      printf 'N\tN\t1\t2\n' >"$case/t.map"
      local rest=${1#signal_}
      signal_name=${rest%%_*}
      signal_after=${rest#*_}
      signal_after=${signal_after//_/ }
      if [ "$signal_name" = INT,TERM ]; then
        # Two ending signals at once on a job of 3 threads: one ending, the
        # status and the line of the same signal (whichever handler came
        # first), and no temporary file. Repeated: the race is not won
        # every time.
        after="[ \"\$(grep -c 'ended by' .stderr)\" = 1 ] && case \$got in 130) grep -qx 'talvenor: ended by SIGINT' .stderr ;; 143) grep -qx 'talvenor: ended by SIGTERM' .stderr ;; *) false ;; esac"
      fi
      ;;
    append_only_folder)
      # A folder that lets files be created but neither renamed nor removed:
      # refused before anything is created in it.
      mkdir "$case/keep"
      mv "$case/r.tsv" "$case/keep/r.tsv"
      if ! chattr +a "$case/keep" 2>/dev/null; then
        skip="chattr +a is refused here (root and a file system with attributes are needed)"
        return
      fi
      result_at=keep/r.tsv
      after="chattr -a keep"
      ;;
    append_only_result)
      if ! chattr +a "$case/r.tsv" 2>/dev/null; then
        skip="chattr +a is refused here (root and a file system with attributes are needed)"
        return
      fi
      after="chattr -a r.tsv"
      ;;
    folder_moved_*)
      # The result's folder is renamed while the job computes: the job
      # cannot put its result where it was asked, keeps the old one, and
      # leaves nothing in the folder under its new name.
      mkdir "$case/sub"
      mv "$case/r.tsv" "$case/sub/r.tsv"
      during="mv sub moved"
      signal_after=${1#folder_moved_}
      signal_after=${signal_after//_/ }
      result_at=moved/r.tsv
      ;;
    bind_mount)
      mkdir "$case/a" "$case/b"
      if ! mount --bind "$case/a" "$case/b" 2>/dev/null; then
        skip="a folder cannot be bind-mounted here (root is needed)"
        return
      fi
      mounted="$case/b"
      after="[ -z \"\$(ls -A a)\" ]"
      ;;
    clock_jumps)
      # The wall clock runs 100000 times too fast from just before the end
      # of daylight saving time in Berlin: the time stamps cross it, the
      # monotonic clock runs at its true speed.
      if ! command -v faketime >/dev/null; then
        skip="faketime is missing (scripts/setup.sh installs it)"
        return
      fi
      prefix=(env TZ=Europe/Berlin faketime --exclude-monotonic -m -f '@2026-10-25 01:59:00 x100000')
      ;;
    memory_huge | memory_threads)
      # 2147483647 resamplings of 8 test markers hold 77 GB of results;
      # 2,000,000 rows of 10 markers take 240 MB per shuffling thread,
      # 246 GB on 1024 threads.
      local need=7.7e10
      if [ "$1" = memory_threads ]; then
        need=2.4e11
        yes $'1\t2\t3\t4\t5\t6\t7\t8\t9\t10' | head -n 2000000 >"$case/big.tsv"
        printf 'N\tN\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n' >"$case/big.map"
      fi
      if awk -v need="$need" '/^MemAvailable:/ { exit !($2 * 1024 > need) }' /proc/meminfo; then
        skip="this machine has more memory available than the job needs"
        return
      fi
      ;;
    quoted_cell_* | last_cell_slash)
      # One cell of data row 1 (line 2) rewritten: value column 1, or the
      # last one.
      local cell='"1 5"' field=2
      case $1 in
        quoted_cell_star) cell='"2*7"' ;;
        quoted_cell_slash) cell='"1/2"' ;;
        last_cell_slash) cell='1/2' field=15 ;;
      esac
      awk -v c="$cell" -v f="$field" 'BEGIN { FS = OFS = "\t" } NR == 2 { $f = c } 1' "$case/d.tsv" >"$case/d.new"
      mv "$case/d.new" "$case/d.tsv"
      ;;
    header_slash)
      # R1/A: the slash ends the header line, the names are cut, the
      # result is the example's.
      sed -i '1s#\tR1\t#\tR1/A\t#' "$case/d.tsv"
      after="grep -qxE ' +marker:  R1 *' l.log && grep -qP '\t3\t6\t1\t8\t4\t7\t2\t5\$' r.tsv"
      ;;
    header_quote_open) sed -i "1s#\tR2\t#\t'R2\t#" "$case/d.tsv" ;;
    huge_cell)
      # A cell of 10 MB: the report quotes its start, not the whole of it.
      {
        sed -n 1p "$case/d.tsv"
        printf 'core001\t'
        head -c 10000000 /dev/zero | tr '\0' x
        sed -n 2p "$case/d.tsv" | cut -f3- | sed 's/^/\t/'
        sed -n '3,$p' "$case/d.tsv"
      } >"$case/d.new"
      mv "$case/d.new" "$case/d.tsv"
      after="[ \$(wc -c <.stderr) -lt 300 ]"
      ;;
    data_replaced | data_rewritten | data_rewritten_old_time)
      # The job scans d.tsv and closes it before it opens the mapping file,
      # here a FIFO: the writer gets through to the FIFO only once the scan
      # is over, changes d.tsv (more rows, the same columns), and only then
      # hands over the mapping line, so the load meets the changed file.
      mkfifo "$case/m.fifo"
      local change='{ cat d.tsv; tail -n +2 d.tsv; } >d.new && mv d.new d.tsv'
      [ "$1" = data_rewritten ] && change='tail -n +2 d.tsv >rows && cat rows >>d.tsv'
      # The first digit of data row 1's first value (11.3735) made a 2 in
      # place, then the old times set back as cp -p, rsync -t and tar do:
      # the same file, size and modification time, other bytes.
      [ "$1" = data_rewritten_old_time ] &&
        change='cp -p d.tsv d.old && printf 2 | dd of=d.tsv bs=1 seek=$(($(head -n 1 d.tsv | wc -c) + 8)) conv=notrunc status=none && touch -r d.old d.tsv'
      (cd "$case" && timeout 20 bash -c "exec 3>m.fifo && $change && cat m.tsv >&3") &
      ;;
    mapping_twice) printf 'Y\tY\t1\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\n' >"$case/m.tsv" ;;
    mapping_15) printf 'Y\tY\t1\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\n' >"$case/m.tsv" ;;
    # One field gives the numbers of every marker: a repeat count stands for
    # two billion copies, of which the job takes the 8 (or 15) the TABs ask for.
    mapping_billions) printf 'Y\tY\t2000000000*1\t\t\t\t\t\t\t\n' >"$case/m.tsv" ;;
    mapping_billions_15) printf 'Y\tY\t2000000000*1%s\n' "$(printf '\t%.0s' {1..14})" >"$case/m.tsv" ;;
    mapping_slash) printf 'Y\tY\t1\t2\t/3\t4\t5\t6\t7\n' >"$case/m.tsv" ;;
    stdout_closed) stdout_mode=closed ;;
    stdout_broken) stdout_mode=broken ;;
    log_limit_at_end | file_size_limit)
      # 1024 bytes: a result file of 100 records needs more; the log of a
      # table of 20 markers passes 1024 bytes in its closing line.
      prefix=(bash -c 'ulimit -f 1 && exec "$@"' limit)
      if [ "$1" = log_limit_at_end ]; then
        paste "$case/d.tsv" <(cut -f2-7 "$case/d.tsv") >"$case/w.tsv"
        printf 'Y\tY\t%s\n' "$(seq -s $'\t' 1 20)" >"$case/w.map"
      fi
      ;;
    omp_stack_huge) env_add=(OMP_STACKSIZE=1000000G) ;;
    address_space_limit)
      if [ $sanitized -eq 1 ]; then
        skip="a sanitizer build cannot run under an address-space limit"
        return
      fi
      # 50 MB: enough for the job on one thread, not for 64 thread stacks.
      prefix=(bash -c 'ulimit -v 50000 && exec "$@"' limit)
      ;;
    process_limit | sticky_result)
      # Root passes the process limit and may replace any file: these run
      # as nobody.
      if [ "${as_user[0]:-}" = none ] || { [ "$1" = sticky_result ] && [ ${#as_user[@]} -eq 0 ]; }; then
        skip="no unprivileged user to run as (setpriv), or no root to give a file to another user"
        return
      fi
      run_as=("${as_user[@]}")
      [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$case"
      if [ "$1" = process_limit ]; then
        prefix=(bash -c 'ulimit -u 1 && exec "$@"' limit)
      else
        # Root's file, writable by all, in a folder with the sticky bit
        # (as /tmp): nobody may write it but not replace it.
        mkdir "$case/sticky"
        echo "old result" >"$case/sticky/r.tsv"
        chown 0:0 "$case/sticky" "$case/sticky/r.tsv"
        chmod 666 "$case/sticky/r.tsv"
        chmod 1777 "$case/sticky"
        result_at=sticky/r.tsv
      fi
      ;;
    small_stacks | small_stacks_* | main_stack_*)
      if [ "$1" = small_stacks ] || [[ $1 == small_stacks_* ]]; then
        env_add=(OMP_STACKSIZE=64K)
      else
        prefix=(bash -c 'ulimit -s 128 && exec "$@"' limit)
      fi
      if [ "$1" != small_stacks ]; then
        # 2,000 rows of 100 markers of independent values (their shuffled
        # resamplings are the order search's hardest case); the mapping
        # selects k + 20 of them: 20 test markers.
        local k=${1##*_}
        awk 'BEGIN { srand(7); for (i = 1; i <= 2000; i++) { line = ""
          for (j = 1; j <= 100; j++) line = line (j > 1 ? "\t" : "") sprintf("%.3f", rand() * 20)
          print line } }' >"$case/s.tsv"
        printf 'N\tN\t%s\n' "$(seq -s $'\t' 1 $((k + 20)))" >"$case/s.map"
      fi
      # A sanitizer build needs several times the stack: there the job is
      # refused before the files, as too small a stack is.
      [ $sanitized -eq 1 ] && expect=(1 '^ Stack of the (main thread|OpenMP threads) too small: ' old)
      ;;
    tiny_stacks) env_add=(OMP_STACKSIZE=16K) ;;
    tiny_gomp_stacks)
      # libgomp reads GOMP_STACKSIZE (KB without a unit) when OMP_STACKSIZE is
      # not set: the refusal names it, and the threads' stacks are its 16 KB.
      env_add=(-u OMP_STACKSIZE GOMP_STACKSIZE=16)
      after="grep -Eq '^ Stack of the OpenMP threads too small: [0-9]+ KB of 16 KB free, ' .stdout"
      ;;
    tiny_main_stack) prefix=(bash -c 'ulimit -s 24 && exec "$@"' limit) ;;
    result_dangling_link) ln -sf new.tsv "$case/r.tsv" ;;
    result_link_to_log) ln -sf l.log "$case/r.tsv" ;;
    no_dev_null_*)
      # A container or a chroot without /dev/null (a tmpfs over /dev, in a
      # mount namespace of the job's own) and the standard streams whose
      # numbers the name lists closed, with a slash in a header name (its
      # note goes to standard error). No file of the job may take a closed
      # stream's number: neither the stream's lines nor the note may land in
      # the result file. A closed standard output fails its first line.
      local ns closed=""
      for ns in "unshare -m" "unshare -r -m" ""; do
        [ -n "$ns" ] && $ns sh -c 'mount -t tmpfs tmpfs /dev' 2>/dev/null && break
      done
      if [ -z "$ns" ]; then
        skip="unshare is missing, or it cannot mount a tmpfs over /dev here (root or user namespaces are needed)"
        return
      fi
      local streams=${1#no_dev_null_} i
      for ((i = 0; i < ${#streams}; i++)); do closed+=" ${streams:i:1}>&-"; done
      prefix=($ns sh -c "mount -t tmpfs tmpfs /dev && exec \"\$@\"$closed" nodev)
      setup header_slash
      after="grep -qxE ' +marker:  R1 *' l.log"
      [ "$1" = no_dev_null_02 ] && after+=" && ! grep -qvP '^[0-9]+\\.[0-9]+(\t[0-9]+){8}\$' r.tsv && [ ! -s .stderr ]"
      ;;
    data_renamed_while_loaded)
      # The job's reads of d.tsv from its second opening on are slowed by a
      # second each (strace -P follows the descriptor by its path). Once the
      # trace shows that opening, a copy of d.tsv with one digit changed is
      # renamed over it: the load goes on reading the old file to its end,
      # consistently, while the path names other data.
      if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
        skip="strace is missing or cannot trace here (ptrace refused)"
        return
      fi
      prefix=(strace -qq -o strace.out -P d.tsv -e trace=openat,read -e inject=read:delay_enter=1000000:when=3+)
      # The sanitizer's leak check cannot run under a tracer.
      env_add=(ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
      (cd "$case" && timeout 20 bash -c 'until [ "$(grep -s "^openat(.*\"d.tsv\"" strace.out | wc -l)" -ge 2 ]; do sleep 0.01; done
        sed "2s/1/2/" d.tsv >d.new && mv d.new d.tsv') &
      ;;
    result_made_read_only | result_link_*)
      # While the job computes, the result file is made read-only (refused
      # for every user, as before the work), or the link r that leads to it
      # is retargeted or removed (the folder did not move: the report says
      # where the path leads now). The old result stays, with its mode.
      signal_after="Starting calculation"
      case $1 in
        result_made_read_only)
          during="chmod 444 r.tsv"
          after="[ \"\$(stat -c %a r.tsv)\" = 444 ]"
          ;;
        result_link_retargeted)
          during="echo other >t2.tsv && ln -sfn t2.tsv r"
          after="[ \"\$(readlink r)\" = t2.tsv ] && [ \"\$(cat t2.tsv)\" = other ]"
          ;;
        result_link_removed)
          during="rm r"
          after="[ ! -e r ] && [ ! -L r ]"
          ;;
      esac
      if [ "$1" != result_made_read_only ]; then
        mv "$case/r.tsv" "$case/t.tsv"
        ln -s t.tsv "$case/r"
        result_at=t.tsv
      fi
      ;;
    job_folder_remade)
      # The job runs in w with its result there; w is removed and made
      # again while it computes: the folder the job holds is gone, and the
      # new w is not it.
      mkdir "$case/w"
      mv "$case/r.tsv" "$case/w/r.tsv"
      job_dir=w
      result_at=w/r.tsv
      during="rm -rf w && mkdir w"
      signal_after="Starting calculation"
      after="[ -z \"\$(ls -A w)\" ]"
      ;;
    new_file_taken)
      # A FUSE file system (bindfs) makes no unnamed files: the new file has
      # a name from the start. While the job computes, another process
      # removes it and puts a file of its own under that name. That file is
      # not the job's: the job keeps the old result and leaves the file
      # where it is (the check removes it).
      if ! command -v bindfs >/dev/null; then
        skip="bindfs is missing (a FUSE file system that makes no unnamed files)"
        return
      fi
      mkdir "$case/real" "$case/sub"
      mv "$case/r.tsv" "$case/real/r.tsv"
      if ! bindfs "$case/real" "$case/sub" 2>/dev/null; then
        skip="bindfs cannot mount here (FUSE and root are needed)"
        return
      fi
      mounted="$case/sub"
      result_at=sub/r.tsv
      signal_after="Starting calculation"
      during='f=$(ls -A sub | grep "^\.r\.tsv\.") && rm "sub/$f" && echo IMPOSTOR >"sub/$f"'
      after='[ "$(cat sub/.r.tsv.*)" = IMPOSTOR ] && rm sub/.r.tsv.*'
      ;;
    job_folder_deep)
      # The job runs in 20 nested folders of 250 characters each, deeper
      # than PATH_MAX (4096), with its files there: paths from the current
      # folder work at any depth. The case folder's r.tsv is not the job's.
      local long
      long=$(printf 'a%.0s' {1..250})
      (
        cd "$case" || exit 1
        for _ in {1..20}; do mkdir "$long" && cd "$long" || exit 1; done
        cp "$examples/markers.tsv" d.tsv && cp "$examples/mapping.tsv" m.tsv && echo "old result" >r.tsv
      )
      prefix=(bash -c 'for _ in {1..20}; do cd "$0" || exit 99; done && exec "$@"' "$long")
      after="for _ in {1..20}; do cd $long || exit 1; done && [ \"\$(wc -l <r.tsv)\" = 1 ] && grep -q '^ Finished job after' l.log"
      ;;
    *)
      echo "--- unknown setup $1"
      failed=1
      ;;
  esac
}

for row in "${rows[@]}"; do
  IFS='|' read -r name setup_name arguments status pattern result <<<"$row"
  name=$(trim "$name")
  setup_name=$(trim "$setup_name")
  status=$(trim "$status")
  # A real-time signal's number: SIGRTMIN+n.
  [[ $status == rtmin+* ]] && status=$((128 + $(kill -l RTMIN) + ${status#rtmin+}))
  pattern=$(trim "$pattern")
  result=$(trim "$result")
  read -r -a args <<<"$arguments"
  for i in "${!args[@]}"; do printf -v "args[i]" '%b' "${args[i]}"; done
  nolog=0
  if [[ $setup_name == *+nolog ]]; then
    nolog=1
    setup_name=${setup_name%+nolog}
  fi

  case="$work/case"
  [ -n "$mounted" ] && { umount "$mounted"; mounted=""; }
  rm -rf "$case"
  mkdir "$case"
  cp "$examples/markers.tsv" "$case/d.tsv"
  cp "$examples/mapping.tsv" "$case/m.tsv"
  echo "old result" >"$case/r.tsv"
  run_as=()
  stdin_cmd=()
  env_add=()
  prefix=()
  signal_name=""
  signal_after=""
  during=""
  stdout_mode=""
  stderr_mode=""
  job_dir=.
  time_limit=120
  result_at=r.tsv
  after=""
  skip=""
  expect=()
  setup "$setup_name"
  # A setup may change what the row expects: status, pattern and result.
  [ ${#expect[@]} -eq 3 ] && { status=${expect[0]}; pattern=${expect[1]}; result=${expect[2]}; }
  if [ -n "$skip" ]; then
    echo "--- $name: skipped: $skip"
    continue
  fi

  (
    cd "$case" || exit 99
    run=(timeout 120 "${run_as[@]}" env "${env_add[@]}" "${prefix[@]}" "$program" "${args[@]}")
    if [ ${#stdin_cmd[@]} -gt 0 ]; then
      "${stdin_cmd[@]}" | "${run[@]}" >.stdout 2>.stderr
      exit "${PIPESTATUS[1]}"
    elif [ -n "$signal_name" ] || [ -n "$during" ]; then
      # Job control on: a background job keeps its SIGINT and SIGQUIT.
      set -m
      ulimit -c 0
      if [ "$stderr_mode" = full ]; then
        # Held open for reading (never read) and filled to its last byte.
        mkfifo .errpipe
        exec 7<>.errpipe
        perl -e 'use Fcntl; open(my $f, ">", $ARGV[0]) or die;
          fcntl($f, F_SETFL, fcntl($f, F_GETFL, 0) | O_NONBLOCK);
          1 while syswrite($f, "x" x 4096); 1 while syswrite($f, "x");' .errpipe
        (cd "$job_dir" && exec "${run_as[@]}" "$program" "${args[@]}") >.stdout 2>.errpipe 7>&- &
      else
        (cd "$job_dir" && exec "${run_as[@]}" "$program" "${args[@]}") >.stdout 2>.stderr &
      fi
      pid=$!
      # The time limit: a job that does not end is killed, and counts as a hang.
      (
        sleep "$time_limit"
        kill -s KILL "$pid" 2>/dev/null && : >.hung
      ) &
      watchdog=$!
      for _ in $(seq 6000); do
        grep -q "$signal_after" l.log 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
      done
      if [ -n "$during" ]; then
        eval "$during"
      else
        for s in ${signal_name//,/ }; do
          case $s in
            [0-9]*) sleep "$s" ;;
            *) kill -s "$s" "$pid" 2>/dev/null ;;
          esac
        done
      fi
      wait "$pid"
      got=$?
      if [ "$stderr_mode" = full ]; then
        # What reached the pipe, less the filler.
        perl -e 'use Fcntl; fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK);
          while (sysread(STDIN, my $b, 65536)) { print $b }' <&7 | tr -d x >.stderr
        exec 7<&-
        rm -f .errpipe
      fi
      kill -- -"$watchdog" 2>/dev/null
      wait "$watchdog" 2>/dev/null
      [ -e .hung ] && exit 124
      exit $got
    elif [ "$stdout_mode" = closed ]; then
      : >.stdout
      "${run[@]}" >&- 2>.stderr </dev/null
    elif [ "$stdout_mode" = broken ]; then
      # The reader is gone long before the job writes its closing line.
      : >.stdout
      (
        sleep 0.3
        exec "${run[@]}"
      ) 2>.stderr </dev/null | true
      exit "${PIPESTATUS[0]}"
    else
      "${run[@]}" >.stdout 2>.stderr </dev/null
    fi
  ) 2>"$work/shell.stderr"
  got=$?
  result_file="$case/$result_at"

  if [ "$got" = 124 ]; then
    fail "no end within the time limit (a hang)"
    continue
  fi
  late=0
  if [ -n "$signal_name" ] && [ "$got" = 0 ]; then
    # The job ended before the signal came: then its result must be whole.
    late=1
    echo "--- $name: note: the job ended before the signal; its result is checked whole"
  elif [[ "/$status/" != *"/$got/"* ]]; then
    fail "exit status $got, expected $status"
  fi
  if [ $late -eq 0 ] && [ "$pattern" != - ] && ! cat "$case/.stdout" "$case/.stderr" | grep -Eq -- "$pattern"; then
    fail "no line matches '$pattern'"
    echo "stdout:"
    cat "$case/.stdout"
    echo "stderr:"
    cat "$case/.stderr"
  fi

  state=""
  link=""
  [ -L "$result_file" ] && link="link:"
  if [ ! -e "$result_file" ]; then
    state=absent
  elif [ "$(cat "$result_file")" = "old result" ]; then
    state=old
  elif [ "$result_at" = full/r.tsv ] && [ "$(wc -l <"$result_file")" = 200 ] && [ "$(head -n 1 "$result_file")" = 1 ]; then
    state=full
  else
    state="lines:$(wc -l <"$result_file" | tr -d ' ')"
  fi
  state=$link$state
  expected_states="|$result|"
  [ $late -eq 1 ] && expected_states="|${result#old|}|"
  [[ $expected_states == *"|$state|"* ]] || fail "result file: $state, expected $result"
  # A setup's own check of what the job left, run in the case folder.
  if [ -n "$after" ] && ! (cd "$case" && eval "$after"); then
    fail "check failed: $after"
    cat "$case/.stdout" "$case/l.log"* 2>/dev/null
  fi
  leftovers=$(find "$case" -name '.*.??????' 2>/dev/null)
  [ -z "$leftovers" ] || fail "temporary file left behind: $leftovers"
  if [ $nolog -eq 1 ] && [ -e "$case/l.log" ]; then
    fail "a log file was written: the case was not refused before the job began"
  fi
  [ -n "$mounted" ] && { umount "$mounted"; mounted=""; }
done
exit $failed
