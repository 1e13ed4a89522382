// What the unit layer and the replacement of files share: the system's
// reasons, whole writes, the pieces of a path and the checks made before a
// file is written. Internal to runtime/: runtime/io.h is the public face.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The file-size limit of the process (ulimit -f) in bytes; -1 when there is none.
int64_t file_size_limit();

// "the file-size limit, ulimit -f, is N bytes"
std::string size_limit_text(int64_t limit);

// The system's reason for `err`; a write beyond the file-size limit also names it.
std::string system_reason(int err);

// Writes all of `data`, going on after partial writes and interruptions.
// Returns 0 or the errno of the failure.
int write_all(int fd, const char* data, size_t size);

// The folder part of a path ("." when it has none, "/" for the root) and
// the name after its last slash (empty when it ends in a slash).
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

// The place a write through `name` creates when `name` is a symbolic link
// to nothing (or a chain of them): the path the last link names, relative
// to the link's folder, as opening the path to create it follows it.
// `name` itself when it is no link.
std::string creation_path(const std::string& name);

// Standard output or standard error when it is the regular file `st`
// (a path such as /dev/stdout while the output goes to a file): -1 else.
// Such a file is written through that descriptor, at its position, so that
// the program's other output there is neither cut nor overwritten.
int standard_stream_on(const struct stat& st);

// A regular file without a single write bit (chmod 444) is read-only for
// every user: root, which passes every permission check, is refused it too
// (runtime error report), so that such a file is never written or replaced,
// whoever runs the job.
void refuse_a_read_only_file(const std::string& name, const struct stat& st);
