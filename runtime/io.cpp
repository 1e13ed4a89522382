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

#include "runtime/stop.h"

namespace {

constexpr size_t READ_BUFFER_SIZE = 256 * 1024;

struct unit_state {
  bool open = false;
  int fd = -1;
  std::string path;
  // A regular file is known by its device and inode.
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The old contents are discarded by the first line written after the open.
  bool discard_pending = false;
  // Line input: a block of the file, the read position in it, and the
  // pieces of a line that runs over the end of a block.
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool at_eof = false;
  std::string carry;
  int64_t line_number = 0;
};

std::array<unit_state, LAST_FILE_UNIT + 1> units;

// Held for the whole of one output statement, so that the lines of two
// threads never mix.
std::mutex output_mutex;

std::string_view strip_trailing_blanks(std::string_view path) {
  size_t n = path.size();
  while (n > 0 && path[n - 1] == ' ') --n;
  return path.substr(0, n);
}

bool is_file_unit(int32_t unit) { return unit >= FIRST_FILE_UNIT && unit <= LAST_FILE_UNIT; }

unit_state& open_file_unit(int32_t unit, const char* operation) {
  if (!is_file_unit(unit) || !units[size_t(unit)].open)
    fatal(std::string(operation) + " on unit " + std::to_string(unit) + ", which is not connected to a file");
  return units[size_t(unit)];
}

std::string reason(int err) { return std::strerror(err); }

// Writes all of `data`, going on after partial writes and interruptions.
// Returns 0 or the errno of the failure.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= size_t(n);
  }
  return 0;
}

}  // namespace

bool unit_in_use(int32_t unit) {
  if (unit == OUTPUT_UNIT || unit == ERROR_UNIT) return true;
  return is_file_unit(unit) && units[size_t(unit)].open;
}

void open_by_path(int32_t unit, std::string_view path) {
  if (!is_file_unit(unit)) fatal("cannot open a file on unit " + std::to_string(unit));
  unit_state& u = units[size_t(unit)];
  if (u.open) fatal("unit " + std::to_string(unit) + " is already connected to '" + u.path + "'");
  std::string name(strip_trailing_blanks(path));
  if (name.empty()) fatal("cannot open a file with an empty name");

  int fd = -1;
  int err = 0;
  for (int flags : {O_RDWR, O_RDONLY, O_WRONLY}) {
    fd = ::open(name.c_str(), flags | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    err = errno;
  }
  if (fd < 0) fatal("cannot open '" + name + "': " + reason(err));
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fatal("cannot open '" + name + "': it is a directory");
  }
  // Two units on one regular file would each write from their own position
  // and overwrite the other's lines (the result file over the log, say).
  const bool regular = known && S_ISREG(st.st_mode);
  if (regular) {
    for (int32_t other = FIRST_FILE_UNIT; other <= LAST_FILE_UNIT; ++other) {
      const unit_state& o = units[size_t(other)];
      if (o.open && o.regular && o.device == st.st_dev && o.inode == st.st_ino) {
        ::close(fd);
        fatal("cannot open '" + name + "': it is already open on unit " + std::to_string(other) + " ('" + o.path +
              "')");
      }
    }
  }

  u.open = true;
  u.fd = fd;
  u.path = std::move(name);
  u.regular = regular;
  u.device = st.st_dev;
  u.inode = st.st_ino;
  u.discard_pending = true;
  u.buffer.clear();
  u.pos = u.end = 0;
  u.at_eof = false;
  u.carry.clear();
  u.line_number = 0;
}

void close_unit(int32_t unit) {
  if (!is_file_unit(unit) || !units[size_t(unit)].open) return;
  unit_state& u = units[size_t(unit)];
  int rc = ::close(u.fd);
  int err = errno;
  std::string path = u.path;
  u = unit_state{};
  if (rc != 0 && err != EINTR) fatal("cannot close '" + path + "': " + reason(err));
}

void close_all_units() {
  // Every line has been handed to the system when it was ended: closing the
  // descriptors is all that is left. No report from here: this runs while
  // the job is already ending.
  for (int32_t unit = FIRST_FILE_UNIT; unit <= LAST_FILE_UNIT; ++unit) {
    unit_state& u = units[size_t(unit)];
    if (u.open) {
      ::close(u.fd);
      u.open = false;
      u.fd = -1;
    }
  }
}

bool file_exists(std::string_view path) {
  std::string name(strip_trailing_blanks(path));
  if (name.empty()) return false;
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool same_file(std::string_view a, std::string_view b) {
  namespace fs = std::filesystem;
  const fs::path pa(strip_trailing_blanks(a));
  const fs::path pb(strip_trailing_blanks(b));
  if (pa.empty() || pb.empty()) return false;
  std::error_code ea;
  std::error_code eb;
  const fs::file_status sa = fs::status(pa, ea);
  const fs::file_status sb = fs::status(pb, eb);
  const bool a_exists = fs::exists(sa);
  const bool b_exists = fs::exists(sb);
  if (a_exists != b_exists) return false;
  if (a_exists) {
    std::error_code ec;
    return fs::is_regular_file(sa) && fs::is_regular_file(sb) && fs::equivalent(pa, pb, ec);
  }
  std::error_code ca;
  std::error_code cb;
  const fs::path wa = fs::weakly_canonical(fs::absolute(pa), ca);
  const fs::path wb = fs::weakly_canonical(fs::absolute(pb), cb);
  return !ca && !cb && wa == wb;
}

std::string unit_path(int32_t unit) {
  if (unit == OUTPUT_UNIT) return "standard output";
  if (unit == ERROR_UNIT) return "standard error";
  if (is_file_unit(unit) && units[size_t(unit)].open) return units[size_t(unit)].path;
  return "unit " + std::to_string(unit);
}

int64_t unit_line_number(int32_t unit) { return is_file_unit(unit) ? units[size_t(unit)].line_number : 0; }

bool next_line(int32_t unit, std::string_view& line) {
  unit_state& u = open_file_unit(unit, "line input");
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
    ssize_t n = ::read(u.fd, u.buffer.data(), u.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("cannot read '" + u.path + "' after line " + std::to_string(u.line_number) + ": " + reason(errno));
    }
    u.pos = 0;
    u.end = size_t(n);
    if (n == 0) u.at_eof = true;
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

  std::string failure;
  {
    std::lock_guard<std::mutex> lock(output_mutex);
    int fd = -1;
    if (unit == OUTPUT_UNIT) {
      fd = 1;
    } else if (unit == ERROR_UNIT) {
      fd = 2;
    } else if (is_file_unit(unit) && units[size_t(unit)].open) {
      unit_state& u = units[size_t(unit)];
      fd = u.fd;
      if (u.discard_pending) {
        u.discard_pending = false;
        // Only a regular file can be cut; a device such as /dev/null
        // simply takes the lines.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
          if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
            failure = "cannot write '" + u.path + "': " + reason(errno);
        }
      }
    } else {
      failure = "output to unit " + std::to_string(unit) + ", which is not connected to a file";
    }
    if (failure.empty()) {
      int err = write_all(fd, out.data(), out.size());
      if (err != 0) failure = "cannot write '" + unit_path(unit) + "': " + reason(err);
    }
  }
  // Reported outside the lock: the report itself closes the files.
  if (!failure.empty()) fatal(failure);
}
