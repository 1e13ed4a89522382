// A file replaced whole: the result file's story from the checks before the
// work to the rename at the job's last act, or the removal of the new file
// by any other ending. Internal to runtime/: the unit layer (runtime/io.cpp)
// calls it for a unit opened by open_replacement, whose contract in
// runtime/io.h is the public face.
//
// The lines go through a buffer to a new file in the old one's folder, held
// by a descriptor from the start: the new file is created, linked in or
// renamed, synced and removed through it, whatever becomes of the folder's
// path. Where the file system allows, the new file has no name until the
// job's last act (O_TMPFILE): whatever ends the process before, SIGKILL and
// a power failure included, takes it along. Elsewhere it is a named file
// ".<name>.XXXXXX" that every ending but SIGKILL removes, and only while
// that name still leads to it: a file that another process put under its
// name is not the job's, and is neither removed nor placed. A device, a pipe,
// or the file that standard output or standard error goes to cannot be
// replaced: it is written directly ("direct").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct replacement_state {
  // The path as given, for messages.
  std::string path;
  // The new file (or the device itself when `direct`), open for writing.
  int write_fd = -1;
  bool direct = false;
  // The new file has no name yet (O_TMPFILE); it lives as long as `write_fd`.
  bool unnamed = false;
  // A named new file from its finish, which closes `write_fd`, to the
  // commit: a second descriptor keeps the file in being, so that no other
  // file can take its inode number meanwhile, and lets its mode be set at
  // the last act.
  int kept_fd = -1;
  bool target_existed = false;
  // The old file's mode, owner and group when the unit was opened.
  mode_t target_mode = 0;
  uid_t target_uid = 0;
  gid_t target_gid = 0;
  // A line was written: without one, an existing file stays as it was.
  bool written = false;
  // The new file is whole on the disk and closed; only the rename is left.
  bool finished = false;
  // The entry of the table of new files that the endings remove.
  int slot = -1;
  // The folder of the replaced file, held open; `folder_path` is the path
  // it was opened by, from the job's current folder (the path given, its
  // links followed), `folder` its path for messages (absolute where it can
  // be found), and `folder_device` and `folder_inode` what it named then.
  // `target_name` is the replaced file's name in it.
  int folder_fd = -1;
  bool folder_syncable = false;
  std::string folder_path;
  std::string folder;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string target_name;
  // Lines not yet handed to the system, and the bytes handed so far.
  std::string out;
  int64_t bytes = 0;
};

// Makes the checks and creates the new file for replacing `name` (runtime
// error report on failure; see open_replacement). `refuse_open_elsewhere`
// is the unit layer's check that an existing regular file is not open on
// another unit. `written` receives the status of the file that the lines
// will go to (the new file, or the device), by which the unit layer knows it.
void replacement_begin(replacement_state& r, const std::string& name,
                       void (*refuse_open_elsewhere)(const std::string&, const struct stat&), struct stat& written);

// Takes `lines` (ending in a line feed) into the buffer, handing the buffer
// to the system once it is large.
void replacement_add(replacement_state& r, const std::string& lines);

// Reserves `bytes` on the disk for the new file (see reserve_replacement_space).
void replacement_reserve(replacement_state& r, int64_t bytes);

// Writes out the lines held, syncs the new file to the disk and closes it;
// a device target simply gets the lines. Nothing is replaced yet.
void replacement_finish(replacement_state& r);

// Finishes, then checks what the last act names (runtime error report if
// any check fails, the old file kept): the path given, read from the job's
// current folder, still leads to the same name in the folder held; the file
// it names was not made read-only, unwritable, append-only or immutable
// meanwhile; and the name the new file is placed from is still the job's
// own file (another file put there is left where it is). The new file then
// takes the old file's mode and owner as they are now, is put in place of
// the old one (linked in, or renamed over it), and the folder is synced;
// closes the folder's descriptor.
void replacement_commit(replacement_state& r);

// Closes the descriptors without writing anything (the new file itself is
// removed by replacement_remove_new_files).
void replacement_drop(replacement_state& r);

// For tests: with `named` true, every replacement begun from now makes a
// named new file, as on a file system that makes no unnamed ones.
void replacement_use_named_files(bool named);

// Removes every named new file not yet renamed; one that cannot be removed
// is named in a line on standard error. A file of that name that is not
// the job's (another process removed the new file and put its own there)
// is left alone. Async-signal-safe: every ending but the normal one runs
// it (registered with at_ending).
void replacement_remove_new_files();
