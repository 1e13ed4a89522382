// Units and files by path: opening, closing, line input and line output.
#include "runtime/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "runtime/checksum.h"
#include "runtime/files.h"
#include "runtime/replacement.h"
#include "runtime/stop.h"

namespace {

constexpr size_t READ_BUFFER_SIZE = 256 * 1024;

struct unit_state {
  bool open = false;
  std::string path;
  // Descriptors opened at the first read and the first write; -1 until then.
  int read_fd = -1;
  int write_fd = -1;
  // A regular file is known by its device and inode.
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  // A unit opened by open_replacement: its lines go to the replacement.
  bool replacement = false;
  replacement_state rep;
  // Line input: a block of the file, the read position in it, and the
  // pieces of a line that runs over the end of a block.
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool at_eof = false;
  std::string carry;
  int64_t line_number = 0;
  // Every byte read from the file, as read.
  content_checksum read_sum;
};

std::array<unit_state, LAST_FILE_UNIT + 1> units;

// Held for every open, close and output statement: the unit table changes
// only under it, and the lines of two threads never mix. Recursive, since a
// runtime error report met under it may still write the cancel lines.
std::recursive_mutex unit_mutex;

bool is_file_unit(int32_t unit) { return unit >= FIRST_FILE_UNIT && unit <= LAST_FILE_UNIT; }

unit_state& open_file_unit(int32_t unit, const char* operation) {
  if (!is_file_unit(unit) || !units[size_t(unit)].open)
    fatal(std::string(operation) + " on unit " + std::to_string(unit) + ", which is not connected to a file");
  return units[size_t(unit)];
}

void check_free_unit(int32_t unit) {
  if (!is_file_unit(unit)) fatal("cannot open a file on unit " + std::to_string(unit));
  const unit_state& u = units[size_t(unit)];
  if (u.open) fatal("unit " + std::to_string(unit) + " is already connected to '" + u.path + "'");
}

// Two units on one regular file would each write from their own position
// and overwrite the other's lines (the result file over the log, say).
void refuse_a_file_open_elsewhere(const std::string& name, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  for (int32_t other = FIRST_FILE_UNIT; other <= LAST_FILE_UNIT; ++other) {
    const unit_state& o = units[size_t(other)];
    if (o.open && o.regular && o.device == st.st_dev && o.inode == st.st_ino)
      fatal("cannot open '" + name + "': it is already open on unit " + std::to_string(other) + " ('" + o.path + "')");
  }
}

void connect(unit_state& u, std::string name, const struct stat& st, bool known) {
  u = unit_state{};
  u.open = true;
  u.path = std::move(name);
  u.regular = known && S_ISREG(st.st_mode);
  u.device = known ? st.st_dev : 0;
  u.inode = known ? st.st_ino : 0;
}

// The descriptor for writing; a plain unit opens it at its first line,
// cutting a regular file's old contents there.
int writing_fd(unit_state& u) {
  if (u.write_fd >= 0) return u.write_fd;
  struct stat st {};
  if (u.regular && ::stat(u.path.c_str(), &st) == 0) {
    int stream = standard_stream_on(st);
    if (stream >= 0) {
      u.write_fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
      if (u.write_fd < 0) fatal("cannot write '" + u.path + "': " + system_reason(errno));
      return u.write_fd;
    }
    refuse_a_read_only_file(u.path, st);
  }
  int flags = O_WRONLY | O_CLOEXEC | (u.regular ? O_TRUNC : 0);
  int fd = ::open(u.path.c_str(), flags);
  if (fd < 0) fatal("cannot write '" + u.path + "': " + system_reason(errno));
  u.write_fd = fd;
  return fd;
}

}  // namespace

bool unit_in_use(int32_t unit) {
  if (unit == OUTPUT_UNIT || unit == ERROR_UNIT) return true;
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  return is_file_unit(unit) && units[size_t(unit)].open;
}

void open_by_path(int32_t unit, std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  check_free_unit(unit);
  std::string name(path);
  if (name.empty()) fatal("cannot open a file with an empty name");

  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fatal("cannot open '" + name + "': it is a directory");
    // Neither reading nor writing would work: say so now, with the reason.
    if (::access(name.c_str(), R_OK) != 0) {
      int err = errno;
      if (::access(name.c_str(), W_OK) != 0) fatal("cannot open '" + name + "': " + system_reason(err));
    }
    refuse_a_file_open_elsewhere(name, st);
    connect(units[size_t(unit)], std::move(name), st, true);
    return;
  }
  if (errno != ENOENT) fatal("cannot open '" + name + "': " + system_reason(errno));
  // A missing file is created empty; its descriptor takes the lines.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fatal("cannot open '" + name + "': " + system_reason(errno));
  const bool known = ::fstat(fd, &st) == 0;
  unit_state& u = units[size_t(unit)];
  connect(u, std::move(name), st, known);
  u.write_fd = fd;
}

void open_replacement(int32_t unit, std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  check_free_unit(unit);
  std::string name(path);
  if (name.empty()) fatal("cannot open a file with an empty name");
  replacement_state rep;
  struct stat written {};
  replacement_begin(rep, name, refuse_a_file_open_elsewhere, written);
  unit_state& u = units[size_t(unit)];
  connect(u, name, written, true);
  u.replacement = true;
  u.rep = std::move(rep);
}

void reserve_replacement_space(int32_t unit, int64_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  unit_state& u = open_file_unit(unit, "reservation");
  if (u.replacement) replacement_reserve(u.rep, bytes);
}

void finish_replacement(int32_t unit) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  unit_state& u = open_file_unit(unit, "finishing");
  if (u.replacement) replacement_finish(u.rep);
}

void close_unit(int32_t unit) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  if (!is_file_unit(unit) || !units[size_t(unit)].open) return;
  unit_state& u = units[size_t(unit)];
  if (u.replacement) {
    replacement_commit(u.rep);
    u = unit_state{};
    return;
  }
  std::string path = u.path;
  int err = 0;
  for (int fd : {u.read_fd, u.write_fd}) {
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) err = errno;
  }
  u = unit_state{};
  if (err != 0) fatal("cannot close '" + path + "': " + system_reason(err));
}

void close_all_units() {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  replacement_remove_new_files();
  for (int32_t unit = FIRST_FILE_UNIT; unit <= LAST_FILE_UNIT; ++unit) {
    unit_state& u = units[size_t(unit)];
    if (!u.open) continue;
    for (int fd : {u.read_fd, u.write_fd}) {
      if (fd >= 0) ::close(fd);
    }
    replacement_drop(u.rep);
    u = unit_state{};
  }
}

bool file_exists(std::string_view path) {
  std::string name(path);
  if (name.empty()) return false;
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// What a path names, for same_file: an existing file by its device and
// inode; a place where nothing is yet by its folder's device and inode and
// the name there (a link to nothing stands for the place it names). Every
// spelling of one file or place (links, "..", a bind mount of its folder)
// gives the same identity. False when the path's folder cannot be found.
struct file_identity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  bool operator==(const file_identity&) const = default;
};

bool identity_of(const std::string& path, file_identity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return true;
  }
  if (errno != ENOENT) return false;
  const std::string place = creation_path(path);
  id.name = base_of(place);
  struct stat folder {};
  if (id.name.empty() || ::stat(folder_of(place).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  id.device = folder.st_dev;
  id.inode = folder.st_ino;
  return true;
}

// A place whose folder does not exist (yet), for same_file: the path as
// spelled, made absolute and with "." and ".." taken out (the links of its
// existing part resolved). Where the current folder's path cannot be had
// (the folder removed while the job was started in it) a relative path
// stays relative: two such paths are read from one current folder. Where
// the links cannot be resolved (a path longer than PATH_MAX) they stay.
std::filesystem::path spelled_place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path whole = fs::absolute(path, failed);
  if (failed) return fs::path(path).lexically_normal();
  const fs::path resolved = fs::weakly_canonical(whole, failed);
  return failed ? whole.lexically_normal() : resolved;
}

}  // namespace

bool same_file(std::string_view a, std::string_view b) {
  const std::string pa(a);
  const std::string pb(b);
  if (pa.empty() || pb.empty()) return false;
  file_identity ia;
  file_identity ib;
  const bool known_a = identity_of(pa, ia);
  const bool known_b = identity_of(pb, ib);
  if (known_a && known_b) return ia == ib && (!ia.exists || ia.regular);
  // A path whose folder does not exist (yet): the places as spelled.
  if ((known_a && ia.exists) || (known_b && ib.exists)) return false;
  return spelled_place(creation_path(pa)) == spelled_place(creation_path(pb));
}

std::string unit_path(int32_t unit) {
  if (unit == OUTPUT_UNIT) return "standard output";
  if (unit == ERROR_UNIT) return "standard error";
  if (is_file_unit(unit) && units[size_t(unit)].open) return units[size_t(unit)].path;
  return "unit " + std::to_string(unit);
}

int64_t unit_line_number(int32_t unit) { return is_file_unit(unit) ? units[size_t(unit)].line_number : 0; }

namespace {

// The descriptor for reading, opened at the first read.
void open_for_reading(unit_state& u) {
  if (u.read_fd >= 0) return;
  if (u.replacement) fatal("cannot read '" + u.path + "': it is open for replacement");
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  int fd = ::open(u.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal("cannot read '" + u.path + "': " + system_reason(errno));
  u.read_fd = fd;
}

}  // namespace

file_stamp unit_file_stamp(int32_t unit) {
  unit_state& u = open_file_unit(unit, "file status");
  open_for_reading(u);
  struct stat st {};
  if (::fstat(u.read_fd, &st) != 0) fatal("cannot read '" + u.path + "': " + system_reason(errno));
  file_stamp stamp;
  stamp.device = uint64_t(st.st_dev);
  stamp.inode = uint64_t(st.st_ino);
  stamp.size = int64_t(st.st_size);
  stamp.mtime_seconds = int64_t(st.st_mtim.tv_sec);
  stamp.mtime_nanoseconds = int64_t(st.st_mtim.tv_nsec);
  return stamp;
}

bool unit_path_leads_to_its_file(int32_t unit, int* error) {
  *error = 0;
  unit_state& u = open_file_unit(unit, "file status");
  open_for_reading(u);
  struct stat read {};
  if (::fstat(u.read_fd, &read) != 0) fatal("cannot read '" + u.path + "': " + system_reason(errno));
  struct stat named {};
  if (::stat(u.path.c_str(), &named) != 0) {
    *error = errno;
    return false;
  }
  return named.st_dev == read.st_dev && named.st_ino == read.st_ino && named.st_size == read.st_size;
}

content_read unit_content_read(int32_t unit) {
  const unit_state& u = open_file_unit(unit, "content read");
  return content_read{int64_t(u.read_sum.bytes), checksum_value(u.read_sum)};
}

bool next_line(int32_t unit, std::string_view& line, int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  unit_state& u = open_file_unit(unit, "line input");
  open_for_reading(u);
  if (u.buffer.empty()) u.buffer.resize(READ_BUFFER_SIZE);
  u.carry.clear();
  bool carried = false;
  for (;;) {
    if (u.pos < u.end) {
      const char* start = u.buffer.data() + u.pos;
      size_t avail = u.end - u.pos;
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
      if (lf != nullptr) {
        size_t len = size_t(lf - start);
        u.pos += len + 1;
        if (carried) {
          u.carry.append(start, len);
          line = u.carry;
        } else {
          line = std::string_view(start, len);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++u.line_number;
        return true;
      }
      u.carry.append(start, avail);
      carried = true;
      u.pos = u.end;
    }
    if (u.at_eof) {
      // A last line without a line feed is a line all the same.
      if (carried && !u.carry.empty()) {
        line = u.carry;
        ++u.line_number;
        // Nothing is left: the next call meets the end of the file.
        u.pos = u.end = 0;
        return true;
      }
      return false;
    }
    ssize_t n = ::read(u.read_fd, u.buffer.data(), u.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read_error != nullptr) {
        *read_error = errno;
        return false;
      }
      fatal("cannot read '" + u.path + "' after line " + std::to_string(u.line_number) + ": " + system_reason(errno));
    }
    u.pos = 0;
    u.end = size_t(n);
    if (n == 0) u.at_eof = true;
    checksum_add(u.read_sum, std::span<const char>(u.buffer.data(), u.end));
  }
}

void read_line(int32_t unit, std::span<char> text, int32_t* iostat) {
  std::string_view line;
  if (!next_line(unit, line)) {
    if (iostat == nullptr)
      fatal("'" + unit_path(unit) + "' ends after line " + std::to_string(unit_line_number(unit)) +
            ", where one more line was expected");
    *iostat = -1;
    return;
  }
  size_t n = std::min(line.size(), text.size());
  std::memcpy(text.data(), line.data(), n);
  std::fill(text.begin() + std::ptrdiff_t(n), text.end(), ' ');
  if (iostat != nullptr) *iostat = 0;
}

void write_line(int32_t unit, std::string_view line) {
  static thread_local std::string out;
  out.assign(line);
  out.push_back('\n');

  std::unique_lock<std::recursive_mutex> lock(unit_mutex);
  int fd = -1;
  if (unit == OUTPUT_UNIT) {
    fd = 1;
  } else if (unit == ERROR_UNIT) {
    fd = 2;
  } else if (is_file_unit(unit) && units[size_t(unit)].open) {
    unit_state& u = units[size_t(unit)];
    if (u.replacement) {
      replacement_add(u.rep, out);
      return;
    }
    fd = writing_fd(u);
  } else {
    fatal("output to unit " + std::to_string(unit) + ", which is not connected to a file");
  }
  int err = write_all(fd, out.data(), out.size());
  if (err != 0) {
    // Reported outside the lock: a cancel under way on another thread may
    // still need it for its own lines.
    lock.unlock();
    fatal("cannot write '" + unit_path(unit) + "': " + system_reason(err));
  }
}
