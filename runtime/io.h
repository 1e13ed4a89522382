// Units and files by path: opening, closing, line input and line output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A unit is a 32-bit number naming an open file. Standard output and
// standard error are always open and are named by OUTPUT_UNIT and
// ERROR_UNIT; files take the unit that get_unit returns, in 10..99.
constexpr int32_t OUTPUT_UNIT = 6;
constexpr int32_t ERROR_UNIT = 0;
constexpr int32_t FIRST_FILE_UNIT = 10;
constexpr int32_t LAST_FILE_UNIT = 99;

// True when `unit` is connected to an open file (standard output and
// standard error always are). get_unit (common/get_unit.h) asks this.
// Units are opened, closed and written under one lock: lines may come from
// any thread. Line input, and opening and closing, belong to the main thread.
bool unit_in_use(int32_t unit);

// Connects `unit` to the file at `path`, used exactly as given: a trailing
// blank is part of the name ("keep " is not "keep"). A missing file is
// created empty; an existing one is not touched: the file is opened for
// reading only at the first read, and for writing
// only at the first write, which discards its old contents (a regular
// file's; a device or a pipe simply takes the lines; the file that standard
// output or standard error goes to is written through that descriptor, at
// its position, and keeps what the program wrote there). So an input is never
// opened for writing, a pipe is never held open at both ends, and a file
// that is opened and closed without a line written keeps its contents. A
// path that names a directory, a file that can be neither read nor
// written, or a missing file that cannot be created: runtime error report
// naming the path and the reason; so is a first read or write that the
// system refuses (the reason is the one the system gave for that access,
// "Permission denied" for a read-only file that is written, say).
// A regular file that is already open on another unit, under whatever
// path, is refused the same way (devices such as /dev/null are not). A
// regular file without any write bit is refused at the first write for
// every user, root included ("Permission denied").
void open_by_path(int32_t unit, std::string_view path);

// Connects `unit` to a file that replaces the file at `path` (used exactly
// as given, as by open_by_path) when the unit is closed, and not before:
// the lines go through a buffer to a new file in the same folder (created
// at once, so an unwritable place is reported now, not after the work;
// without a name where the file system allows, so that even SIGKILL leaves
// nothing: see runtime/replacement.h); finish_replacement (or close_unit)
// writes it out and syncs it to the disk, and close_unit then puts it in
// place of `path` (linked in, or renamed over it) and syncs the folder. The
// folder is held open from here: the new file is created, linked in or
// renamed, synced and removed through its descriptor, so that it is found
// wherever the folder goes (no absolute path is made: a current folder
// deeper than PATH_MAX works as any other). When `path`, read from the
// current folder, no longer leads to the same name in that folder at the
// close (the folder renamed, moved, removed or replaced, or a symbolic link
// on the way changed; a folder above it renamed changes nothing), the
// replacement is refused with a runtime error report that says which, and
// so is a file made read-only, unwritable, append-only or immutable
// meanwhile, a folder that no longer takes the new file (made read-only or
// immutable; the message names the folder), and a named new file that is
// no longer the job's (another process removed it, or put its own file
// under its name: that file is left where it is). The new file takes the
// old one's mode and owner as they are at the close (a chmod while the job
// ran counts). Any other ending of the job (cancel, runtime error report, a
// signal, an exit a library makes itself; see runtime/stop.h) ends the
// new file: `path` keeps what it held. Messages quote `path` as given. When no
// line is written, close leaves an existing file as it was and creates a
// missing one empty. A symbolic link is followed: the file it names is
// replaced, with its mode, and a link to nothing gets the file it names
// created, as open_by_path creates it. A path that names an existing
// regular file that may not be written (or that has no write bit at all,
// for root too), or that may not be replaced (a
// file of another user in a folder with the sticky bit; a writable file in
// a folder that may not be written, where the message names the folder),
// a directory, or a
// place where no file can be created: runtime error report with the
// reason. A device or a pipe (/dev/null, /dev/stdout) cannot be replaced,
// nor the file that standard output or standard error goes to: the unit
// writes to it directly (through that stream's descriptor, at its
// position), opened at once and tried with an empty write, and gets the
// lines when it is finished.
void open_replacement(int32_t unit, std::string_view path);

// Makes sure the new file of a replacement unit can take `bytes` bytes,
// by reserving them on the disk; a disk without that much room, or a
// file-size limit (ulimit -f) below `bytes`, is a runtime error report now.
// File systems without reservations, and a device target, pass: their
// failures show when the lines are written.
void reserve_replacement_space(int32_t unit, int64_t bytes);

// Writes out the lines held for a replacement unit, syncs its new file to
// the disk and closes that file (a device target gets its lines now); the
// old file is not touched yet. The unit stays open: close_unit then only
// renames the new file over the old one, so that the replacement can be the
// job's very last act. A refused write or sync is a runtime error report,
// which removes the new file. Other units: nothing happens.
void finish_replacement(int32_t unit);

// Writes out what is still held, closes the file and frees the unit (a
// replacement unit: see open_replacement). A refused write, sync or rename
// is a runtime error report. A folder that refuses to sync after the rename
// gets a line on standard error: the new file has replaced the old one by
// then, and that cannot be taken back.
void close_unit(int32_t unit);

// Frees every unit without writing what is still held (files being
// replaced are removed); for tests that start over.
void close_all_units();

// True when `path`, exactly as given, names an existing entry of the
// file system that is not a directory. Opens and creates nothing.
bool file_exists(std::string_view path);

// True when the two paths, each exactly as given, name one regular file:
// the same existing file (the same device and inode) however spelled, or,
// where neither exists yet, the same place: the same folder (device and
// inode) and the same name in it, a link to nothing standing for the place
// it names. Links, ".." and a folder mounted twice (a bind mount) are all
// seen through. Devices such as /dev/null are never the same file. Where
// the current folder has no path (removed after the job started in it),
// two relative paths to places whose folders do not exist are compared as
// spelled. Opens and creates nothing.
bool same_file(std::string_view a, std::string_view b);

// The path a unit was opened with, for messages ("standard output" and
// "standard error" for those two).
std::string unit_path(int32_t unit);

// Number of the line last read from `unit` (1-based; 0 before the first).
int64_t unit_line_number(int32_t unit);

// Line input, the whole line: the next line of `unit` without its line feed
// and without one carriage return just before it; a last line without a
// line feed is a line all the same. Returns false at the end of the file.
// The view stays valid until the next read from the unit. A read error is a
// runtime error report; with `read_error` given, it returns false with
// *read_error = the system's error number instead (0 at the end of the file),
// for a caller that has more to say about it first.
bool next_line(int32_t unit, std::string_view& line, int* read_error = nullptr);

// What a file read through a unit looked like: its identity (device and
// inode), size and modification time (to the nanosecond), taken from the
// descriptor that the lines come from, so that it is the file read whatever
// happened to its path. Two stamps of one file differ when it was replaced,
// or written in a way that shows in its size or time; a rewrite that keeps
// the size and sets the old time back (cp -p, rsync -t, tar), or a write
// within the file system's timestamp granularity, leaves the stamp as it
// was: whether two readings saw the same bytes is unit_content_read's to
// tell.
struct file_stamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
  bool operator==(const file_stamp&) const = default;
};

// The stamp of the file that `unit` reads; opens it for reading now when no
// line has been read yet (a refused open or status: runtime error report).
file_stamp unit_file_stamp(int32_t unit);

// Looks the unit's path up again now (following links, as an open does) and
// tells whether it still leads to the file that the unit reads: the same
// file (device and inode) at the same size as the descriptor that the lines
// come from. A file renamed over the path while the unit read the old one
// leaves the unit's own stamp as it was: only the path shows it. False when
// the path leads to another file or to none; *error is then the system's
// error number of the look-up (ENOENT for a removed file), or 0 when it
// found another file. Opens the file for reading first when no line has been
// read yet.
bool unit_path_leads_to_its_file(int32_t unit, int* error);

// What line input has read from `unit` so far: the count of bytes taken from
// the file and their checksum (runtime/checksum.h), line feeds and carriage
// returns included, however the lines fell. Two readings that each read a
// file to its end saw the same bytes when their content_reads are equal
// (with a chance of about one in 2^64 of missing a difference).
struct content_read {
  int64_t bytes = 0;
  uint64_t checksum = 0;
  bool operator==(const content_read&) const = default;
};
content_read unit_content_read(int32_t unit);

// Line input into a text: the next line, cut to text.size() or padded with
// blanks. At the end of the file: with `iostat` given, *iostat = -1 and the
// text is unchanged; without it, runtime error report. *iostat = 0 when a
// line was read.
void read_line(int32_t unit, std::span<char> text, int32_t* iostat = nullptr);

// Line output: writes `line` and a line feed as one indivisible write, and
// hands it to the operating system at once (a replacement unit buffers its
// lines until the close). `line` may hold line feeds that
// separate the lines of one output statement: they are written together. The first line written to a
// file after its open discards the file's old contents. A refused write is a
// runtime error report. Lines written from several threads never mix.
void write_line(int32_t unit, std::string_view line);
