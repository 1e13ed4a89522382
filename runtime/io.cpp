// Units and files by path: opening, closing, line input and line output.
#include "runtime/io.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "runtime/checksum.h"
#include "runtime/ending.h"
#include "runtime/stop.h"

namespace {

constexpr size_t READ_BUFFER_SIZE = 256 * 1024;
// A replacement unit hands its lines to the system in blocks of this size.
constexpr size_t WRITE_BUFFER_SIZE = 1024 * 1024;

// The new files of replacement units, removed by any ending but the normal
// one. Kept in fixed storage: the removal may run in a signal handler. Each
// is known by a descriptor of its folder and its name there, so that it is
// found and removed whatever became of the folder's path meanwhile (renamed,
// moved away, replaced by another folder).
constexpr size_t MAX_REPLACEMENTS = 4;
struct pending_file {
  std::atomic<bool> live{false};
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};
std::array<pending_file, MAX_REPLACEMENTS> pending;

// Async-signal-safe: unlinkat through the folder's descriptor.
void remove_pending_files() {
  for (pending_file& p : pending) {
    if (p.live.exchange(false)) ::unlinkat(p.folder_fd, p.name, 0);
  }
}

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
  // Replacement: the lines go to `write_fd`, a new file (or the device
  // itself when `direct`), through `out`; the file `target_name` in the
  // folder `folder_fd` is replaced at the close. `folder` is that folder's
  // path when the unit was opened, and `folder_device` and `folder_inode`
  // what it named then.
  bool replacement = false;
  bool direct = false;
  bool target_existed = false;
  bool written = false;
  // The new file is whole on the disk and closed; only the rename is left.
  bool finished = false;
  int slot = -1;
  int folder_fd = -1;
  bool folder_syncable = false;
  std::string folder;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string target_name;
  std::string out;
  int64_t bytes = 0;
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

// The file-size limit of the process (ulimit -f) in bytes; -1 when there is none.
int64_t file_size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return int64_t(limit.rlim_cur);
}

std::string size_limit_text(int64_t limit) {
  return "the file-size limit, ulimit -f, is " + std::to_string(limit) + " bytes";
}

// The system's reason; a write beyond the file-size limit also names it.
std::string reason(int err) {
  std::string text = std::strerror(err);
  const int64_t limit = err == EFBIG ? file_size_limit() : -1;
  if (limit >= 0) text += " (" + size_limit_text(limit) + ")";
  return text;
}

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

// Standard output or standard error when it is the regular file `st`
// (a path such as /dev/stdout while the output goes to a file): -1 else.
// Such a file is written through that descriptor, at its position, so that
// the program's other output there is neither cut nor overwritten.
int standard_stream_on(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return -1;
  for (int fd : {1, 2}) {
    struct stat s {};
    if (::fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) return fd;
  }
  return -1;
}

// A regular file without a single write bit (chmod 444) is read-only for
// every user: root, which passes every permission check, is refused it too,
// so that such a file is never written or replaced, whoever runs the job.
// (No write bit also means that no access list grants a write: the group
// bits then hold the list's mask.)
void refuse_a_read_only_file(const std::string& name, const struct stat& st) {
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) fatal("cannot write '" + name + "': " + reason(EACCES));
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
      if (u.write_fd < 0) fatal("cannot write '" + u.path + "': " + reason(errno));
      return u.write_fd;
    }
    refuse_a_read_only_file(u.path, st);
  }
  int flags = O_WRONLY | O_CLOEXEC | (u.regular ? O_TRUNC : 0);
  int fd = ::open(u.path.c_str(), flags);
  if (fd < 0) fatal("cannot write '" + u.path + "': " + reason(errno));
  u.write_fd = fd;
  return fd;
}

// Hands the buffered lines of a replacement unit to the system.
void flush_replacement(unit_state& u) {
  if (u.out.empty()) return;
  int err = write_all(u.write_fd, u.out.data(), u.out.size());
  if (err != 0) fatal("cannot write '" + u.path + "': " + reason(err));
  u.bytes += int64_t(u.out.size());
  u.out.clear();
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes out the lines held, syncs the new file to the disk and closes it;
// a device target simply gets the lines. Nothing is replaced yet.
void finish(unit_state& u) {
  if (u.finished) return;
  flush_replacement(u);
  u.finished = true;
  if (u.direct) {
    if (::close(u.write_fd) != 0 && errno != EINTR) fatal("cannot write '" + u.path + "': " + reason(errno));
    u.write_fd = -1;
    return;
  }
  if (!u.written && u.target_existed) {
    // Nothing written: the old file stays as it was.
    ::close(u.write_fd);
    u.write_fd = -1;
    pending_file& p = pending[size_t(u.slot)];
    if (p.live.exchange(false)) ::unlinkat(p.folder_fd, p.name, 0);
    return;
  }
  // A reservation may have made the new file longer than its lines.
  if (::ftruncate(u.write_fd, u.bytes) != 0) fatal("cannot write '" + u.path + "': " + reason(errno));
  if (::fsync(u.write_fd) != 0) fatal("cannot write '" + u.path + "': " + reason(errno));
  const int fd = u.write_fd;
  u.write_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fatal("cannot write '" + u.path + "': " + reason(errno));
}

void commit_replacement(unit_state& u) {
  finish(u);
  if (u.direct) return;
  pending_file& p = pending[size_t(u.slot)];
  if (!p.live) return;  // nothing was written over an existing file
  // The folder is renamed, moved away or replaced by another one: its
  // descriptor would put the new file where the path given no longer leads.
  // The job ends as a failure, and the ending removes the new file through
  // the descriptor, wherever the folder is now.
  struct stat now {};
  if (::stat(u.folder.c_str(), &now) != 0 || now.st_dev != u.folder_device || now.st_ino != u.folder_inode)
    fatal("cannot replace '" + u.path + "': its folder was renamed, moved or replaced while the job ran");
  if (::renameat(u.folder_fd, p.name, u.folder_fd, u.target_name.c_str()) != 0)
    fatal("cannot replace '" + u.path + "': " + reason(errno));
  p.live = false;
  // The rename itself reaches the disk with the folder. It cannot be taken
  // back now: the new file is the result, and a folder that refuses the sync
  // is only reported. A folder that may not be read (opened as O_PATH)
  // cannot be synced at all.
  if (u.folder_syncable && ::fsync(u.folder_fd) != 0 && errno != EINVAL && errno != EROFS) {
    // Written past the checks of write_line: a refused line here must not
    // turn the finished job into a failure.
    write_error_line("'" + u.path + "' is replaced, but its folder could not be synced to the disk: " + reason(errno));
  }
}

// The place a write through `name` creates when `name` is a symbolic link
// to nothing (or a chain of them): the path the last link names, relative
// to the link's folder, as opening the path to create it follows it.
// `name` itself when it is no link.
std::string creation_path(const std::string& name) {
  std::string path = name;
  // The system follows at most 40 links (a longer chain fails stat first),
  // and a link holds less than PATH_MAX characters.
  for (int hops = 0; hops < 40; ++hops) {
    char to[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    if (n <= 0 || size_t(n) >= sizeof to) return path;
    std::string link(to, size_t(n));
    path = link.front() == '/' ? link : folder_of(path) + "/" + link;
  }
  return path;
}

// True when the process holds the capability `cap` (CAP_FOWNER, say).
bool has_capability(int cap) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// In a folder with the sticky bit (/tmp, a shared folder) only the owner of
// a file, the folder's owner or a process with CAP_FOWNER may remove it or
// rename another file over it: the rename at the end of the job would be
// refused after all the work, so such a file is refused now.
void refuse_a_file_of_another_user(const std::string& name, const struct stat& folder, const struct stat& st) {
  if (!(folder.st_mode & S_ISVTX)) return;
  const uid_t me = ::geteuid();
  if (st.st_uid == me || folder.st_uid == me || has_capability(CAP_FOWNER)) return;
  fatal("cannot write '" + name + "': " + reason(EPERM) +
        " (it belongs to another user, in a folder with the sticky bit: only its owner may replace it)");
}

// True when the file open as `fd` carries the attribute append-only or
// immutable (chattr +a, +i); false when it does not, or when its file
// system keeps no such attributes.
bool append_only_or_immutable(int fd) {
  int attributes = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) != 0) return false;
  return (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// A folder that is append-only lets the new file be created but neither
// renamed over the old one nor removed, and an old file that is append-only
// or immutable cannot be renamed over: the job would end after all its work
// with the new file left beside the old one. Refused now, before anything
// is created. `existing`: the path of the old file, empty when there is
// none.
void refuse_a_place_that_keeps_its_files(const std::string& name, int folder_fd, const std::string& existing) {
  const std::string why = "cannot write '" + name + "': " + reason(EPERM);
  if (append_only_or_immutable(folder_fd))
    fatal(why +
          " (its folder is append-only or immutable, chattr +a or +i: the new result could not replace the "
          "old one)");
  if (existing.empty()) return;
  const int fd = ::open(existing.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  const bool kept = append_only_or_immutable(fd);
  ::close(fd);
  if (kept) fatal(why + " (the file is append-only or immutable, chattr +a or +i: it cannot be replaced)");
}

// The folder that holds the new file and the file it replaces, opened for
// reading where that is allowed, so that it can be synced after the rename;
// otherwise (a folder that may be written and searched, not read) as a bare
// reference, which the *at calls accept. -1 and errno on failure.
int open_folder(const std::string& folder, bool& syncable) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  syncable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// Creates the new file ".<base>.XXXXXX" (the X's letters and digits drawn
// at random, another draw when the name is taken) in the folder
// `folder_fd`, for writing and readable by its owner alone until it gets
// the old file's mode; its name goes to `name`. Returns the descriptor, or
// -1 and errno. The job's random generator is not touched.
int create_new_file(int folder_fd, const std::string& base, char (&name)[NAME_MAX + 1]) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = "." + base.substr(0, 200) + ".";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char draw[6] = {};
    if (::getrandom(draw, sizeof draw, GRND_NONBLOCK) != ssize_t(sizeof draw)) {
      // No entropy yet (early boot): the clock, the process and the attempt.
      struct timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(::getpid()) << 32) ^ (uint64_t(attempt) * 0x9e3779b97f4a7c15u);
      for (unsigned char& d : draw) {
        x ^= x >> 29;
        x *= 0xbf58476d1ce4e5b9u;
        d = static_cast<unsigned char>(x >> 56);
      }
    }
    std::string candidate = stem;
    for (unsigned char d : draw) candidate += letters[d % (sizeof letters - 1)];
    std::memcpy(name, candidate.c_str(), candidate.size() + 1);
    const int fd = ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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
      if (::access(name.c_str(), W_OK) != 0) fatal("cannot open '" + name + "': " + reason(err));
    }
    refuse_a_file_open_elsewhere(name, st);
    connect(units[size_t(unit)], std::move(name), st, true);
    return;
  }
  if (errno != ENOENT) fatal("cannot open '" + name + "': " + reason(errno));
  // A missing file is created empty; its descriptor takes the lines.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fatal("cannot open '" + name + "': " + reason(errno));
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

  struct stat st {};
  std::string target = name;
  bool existed = false;
  if (::stat(name.c_str(), &st) == 0) {
    existed = true;
    if (S_ISDIR(st.st_mode)) fatal("cannot write '" + name + "': it is a directory");
    const int stream = standard_stream_on(st);
    if (!S_ISREG(st.st_mode) || stream >= 0) {
      // A device, a pipe, or the file that standard output or standard
      // error goes to: written directly, and tried now.
      int fd = stream >= 0 ? ::fcntl(stream, F_DUPFD_CLOEXEC, 3) : ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) fatal("cannot write '" + name + "': " + reason(errno));
      if (::write(fd, "", 0) < 0) {
        int err = errno;
        ::close(fd);
        fatal("cannot write '" + name + "': " + reason(err));
      }
      unit_state& u = units[size_t(unit)];
      connect(u, name, st, true);
      u.replacement = u.direct = true;
      u.write_fd = fd;
      return;
    }
    refuse_a_read_only_file(name, st);
    if (::access(name.c_str(), W_OK) != 0) fatal("cannot write '" + name + "': " + reason(errno));
    refuse_a_file_open_elsewhere(name, st);
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr) fatal("cannot write '" + name + "': " + reason(errno));
    target = resolved;
  } else if (errno == ENOENT) {
    // A link to nothing: the file it names is created, as the log's is.
    target = creation_path(name);
  } else {
    fatal("cannot write '" + name + "': " + reason(errno));
  }

  const std::string base = base_of(target);
  // "new/" names a folder that does not exist: no file can be created there.
  if (base.empty()) fatal("cannot write '" + name + "': " + reason(EISDIR));
  size_t slot = 0;
  while (slot < MAX_REPLACEMENTS && pending[slot].live) ++slot;
  if (slot == MAX_REPLACEMENTS) fatal("cannot write '" + name + "': too many files being replaced at once");

  // Everything from here goes through the folder's descriptor: the new file
  // is created, renamed over the old one and, at any other ending, removed
  // in the folder opened now, whatever happens to its path meanwhile.
  const std::string folder = folder_of(target);
  bool syncable = false;
  const int folder_fd = open_folder(folder, syncable);
  if (folder_fd < 0) fatal("cannot write '" + name + "': " + reason(errno));
  struct stat folder_st {};
  if (::fstat(folder_fd, &folder_st) != 0) fatal("cannot write '" + name + "': " + reason(errno));
  if (existed) refuse_a_file_of_another_user(name, folder_st, st);
  refuse_a_place_that_keeps_its_files(name, folder_fd, existed ? target : std::string());

  static std::once_flag hook_once;
  std::call_once(hook_once, [] { at_ending(remove_pending_files); });
  pending_file& p = pending[slot];
  p.folder_fd = folder_fd;
  int fd = create_new_file(folder_fd, base, p.name);
  if (fd < 0) fatal("cannot write '" + name + "': " + reason(errno));
  p.live = true;
  if (existed) {
    // The new file takes the place of the old one with its mode and owner.
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; the owner stays the job's.
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  struct stat made {};
  ::fstat(fd, &made);
  unit_state& u = units[size_t(unit)];
  connect(u, name, made, true);
  u.replacement = true;
  u.target_existed = existed;
  u.slot = int(slot);
  u.folder_fd = folder_fd;
  u.folder_syncable = syncable;
  u.folder = folder;
  u.folder_device = folder_st.st_dev;
  u.folder_inode = folder_st.st_ino;
  u.target_name = base;
  u.write_fd = fd;
}

void reserve_replacement_space(int32_t unit, int64_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  unit_state& u = open_file_unit(unit, "reservation");
  if (!u.replacement || u.direct || bytes <= 0) return;
  const std::string need = "the result file needs up to " + std::to_string(bytes) + " bytes";
  const int64_t limit = file_size_limit();
  if (limit >= 0 && bytes > limit)
    fatal("cannot write '" + u.path + "': " + std::strerror(EFBIG) + " (" + need + "; " + size_limit_text(limit) + ")");
  if (::fallocate(u.write_fd, 0, 0, off_t(bytes)) != 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return;
    fatal("cannot write '" + u.path + "': " + reason(err) + " (" + need + ")");
  }
}

void finish_replacement(int32_t unit) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  unit_state& u = open_file_unit(unit, "finishing");
  if (u.replacement) finish(u);
}

void close_unit(int32_t unit) {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  if (!is_file_unit(unit) || !units[size_t(unit)].open) return;
  unit_state& u = units[size_t(unit)];
  if (u.replacement) {
    commit_replacement(u);
    if (u.folder_fd >= 0) ::close(u.folder_fd);
    u = unit_state{};
    return;
  }
  std::string path = u.path;
  int err = 0;
  for (int fd : {u.read_fd, u.write_fd}) {
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) err = errno;
  }
  u = unit_state{};
  if (err != 0) fatal("cannot close '" + path + "': " + reason(err));
}

void close_all_units() {
  std::lock_guard<std::recursive_mutex> lock(unit_mutex);
  remove_pending_files();
  for (int32_t unit = FIRST_FILE_UNIT; unit <= LAST_FILE_UNIT; ++unit) {
    unit_state& u = units[size_t(unit)];
    if (!u.open) continue;
    for (int fd : {u.read_fd, u.write_fd, u.folder_fd}) {
      if (fd >= 0) ::close(fd);
    }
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
  // A path whose folder does not exist (yet): the paths as spelled, made
  // absolute and with "." and ".." taken out.
  namespace fs = std::filesystem;
  if ((known_a && ia.exists) || (known_b && ib.exists)) return false;
  std::error_code ca;
  std::error_code cb;
  const fs::path wa = fs::weakly_canonical(fs::absolute(creation_path(pa)), ca);
  const fs::path wb = fs::weakly_canonical(fs::absolute(creation_path(pb)), cb);
  return !ca && !cb && wa == wb;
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
  if (fd < 0) fatal("cannot read '" + u.path + "': " + reason(errno));
  u.read_fd = fd;
}

}  // namespace

file_stamp unit_file_stamp(int32_t unit) {
  unit_state& u = open_file_unit(unit, "file status");
  open_for_reading(u);
  struct stat st {};
  if (::fstat(u.read_fd, &st) != 0) fatal("cannot read '" + u.path + "': " + reason(errno));
  file_stamp stamp;
  stamp.device = uint64_t(st.st_dev);
  stamp.inode = uint64_t(st.st_ino);
  stamp.size = int64_t(st.st_size);
  stamp.mtime_seconds = int64_t(st.st_mtim.tv_sec);
  stamp.mtime_nanoseconds = int64_t(st.st_mtim.tv_nsec);
  return stamp;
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
      fatal("cannot read '" + u.path + "' after line " + std::to_string(u.line_number) + ": " + reason(errno));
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
      u.written = true;
      u.out += out;
      if (u.out.size() >= WRITE_BUFFER_SIZE) flush_replacement(u);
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
    fatal("cannot write '" + unit_path(unit) + "': " + reason(err));
  }
}
