// A file replaced whole: checks before the work, the new file, its space,
// finishing and syncing it, the rename at the job's last act, and the
// removal of the new file by any other ending.
#include "runtime/replacement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "runtime/ending.h"
#include "runtime/files.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

// A replacement hands its lines to the system in blocks of this size.
constexpr size_t WRITE_BUFFER_SIZE = 1024 * 1024;

// The new files of replacements that have a name, removed by any ending but
// the normal one. Kept in fixed storage: the removal may run in a signal
// handler. Each is known by a descriptor of its folder and its name there,
// so that it is found and removed whatever became of the folder's path
// meanwhile (renamed, moved away, replaced by another folder). `shown` is
// the file's path for the line that names it should it stay behind.
constexpr size_t MAX_REPLACEMENTS = 4;
constexpr size_t SHOWN_LENGTH = 512;
struct pending_file {
  // Held by a replacement from its begin to its commit or drop.
  bool taken = false;
  // A file of this name exists in the folder and is the job's: the file
  // of this device and inode.
  std::atomic<bool> live{false};
  dev_t device = 0;
  ino_t inode = 0;
  // Lines were handed to it: it holds records of the job.
  std::atomic<bool> records{false};
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
  char shown[SHOWN_LENGTH] = {};
};
std::array<pending_file, MAX_REPLACEMENTS> pending;

// For tests: every replacement makes a named new file, as where the file
// system makes no unnamed ones.
bool named_files_only = false;

// Removes the named new file of `p`, if it has one. A file of that name
// that is not the job's (another process removed the job's and put its own
// there) is not touched. One that cannot be removed (its folder made
// read-only or immutable meanwhile) stays beside the old result: a line on
// standard error names it, and says whether it holds the job's records.
// Async-signal-safe: nothing is allocated (fstatat and unlinkat are calls
// that a signal handler may make).
void remove_new_file(pending_file& p) {
  if (!p.live.exchange(false)) return;
  struct stat st {};
  if (::fstatat(p.folder_fd, p.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_dev != p.device || st.st_ino != p.inode))
    return;
  if (::unlinkat(p.folder_fd, p.name, 0) == 0 || errno == ENOENT) return;
  const char* why = ::strerrordesc_np(errno);
  char line[SHOWN_LENGTH + 160];
  size_t n = 0;
  for (const char* part :
       {"could not remove the new file '", static_cast<const char*>(p.shown),
        p.records ? "', which holds this job's records: " : "': ", why != nullptr ? why : "unknown error"}) {
    for (; *part != '\0' && n < sizeof line; ++part) line[n++] = *part;
  }
  write_error_line(std::string_view(line, n));
}

// Hands the buffered lines to the system.
void flush(replacement_state& r) {
  if (r.out.empty()) return;
  if (!r.direct) pending[size_t(r.slot)].records = true;
  int err = write_all(r.write_fd, r.out.data(), r.out.size());
  if (err != 0) fatal("cannot write '" + r.path + "': " + system_reason(err));
  r.bytes += int64_t(r.out.size());
  r.out.clear();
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
  fatal("cannot write '" + name + "': " + system_reason(EPERM) +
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
  const std::string why = "cannot write '" + name + "': " + system_reason(EPERM);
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

// Draws a name ".<base>.XXXXXX" (the X's letters and digits drawn at
// random) into `name` and hands it to `make`, again with another draw while
// `make` fails with EEXIST (the name is taken). Returns what `make`
// returned, -1 with errno on failure. The job's random generator is not
// touched.
template <typename Make>
int with_a_new_name(const std::string& base, char (&name)[NAME_MAX + 1], Make make) {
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
    const int made = make(name);
    if (made >= 0 || errno != EEXIST) return made;
  }
  errno = EEXIST;
  return -1;
}

// "/proc/self/fd/N", through which a descriptor's file can be linked.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Creates the new file without a name in the folder `folder_fd`
// (O_TMPFILE): it disappears with the process, whatever ends it (SIGKILL
// and a power failure included), until it is linked in at the job's last
// act. -1 where that cannot be done: a file system that makes no such files
// (NFS and others: EOPNOTSUPP, or EISDIR from an old kernel), or a process
// that could not link the file later (linking by descriptor needs /proc or
// the right CAP_DAC_READ_SEARCH). The caller then makes a named file.
int create_unnamed_file(int folder_fd) {
  if (named_files_only) return -1;
  const int fd = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::access(descriptor_path(fd).c_str(), F_OK) == 0 || has_capability(CAP_DAC_READ_SEARCH)) return fd;
  ::close(fd);
  return -1;
}

// Gives the unnamed file open as `fd` the name `name` in the folder
// `folder_fd`: by its descriptor where the process may (AT_EMPTY_PATH),
// otherwise through /proc, and then `through_proc` is set. 0, or -1 and
// errno (EEXIST: the name is taken).
int link_unnamed_file(int fd, int folder_fd, const char* name, bool& through_proc) {
  through_proc = false;
  if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return 0;
  // ENOENT: linking by descriptor is not allowed to this process.
  if (errno != ENOENT) return -1;
  through_proc = true;
  return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), folder_fd, name, AT_SYMLINK_FOLLOW);
}

// A folder's path for messages: absolute, without links, where the system
// can give one; otherwise (a current folder deeper than PATH_MAX, say) the
// path it was reached by.
std::string shown_folder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

// `name` in the folder `folder`, for messages.
std::string in_folder(const std::string& folder, const std::string& name) {
  return (folder == "/" ? folder : folder + "/") + name;
}

// A device, a pipe, or the file that standard output or standard error
// goes to (`stream`, else -1): written directly, and tried now.
void begin_direct(replacement_state& r, const std::string& name, int stream) {
  int fd = stream >= 0 ? ::fcntl(stream, F_DUPFD_CLOEXEC, 3) : ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fatal("cannot write '" + name + "': " + system_reason(errno));
  if (::write(fd, "", 0) < 0) {
    int err = errno;
    ::close(fd);
    fatal("cannot write '" + name + "': " + system_reason(err));
  }
  r.direct = true;
  r.write_fd = fd;
}

// The new file takes the place of the old one `st` with its mode and owner.
// The setuid and setgid bits never carry over: the new file holds records,
// and where the owner cannot be given back (another user's file that the
// job may write) they would mark the job's own file.
void take_the_old_files_properties(int fd, const struct stat& st) {
  ::fchmod(fd, st.st_mode & 01777);
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only root may give a file away; the owner stays the job's.
  }
}

// The reason for a file that its folder refuses: the folder is named, since
// the file itself may be writable (the replacement writes a new file beside
// it, which needs the folder).
std::string folder_refusal(int err, const std::string& folder) {
  std::string text = system_reason(err);
  if (err == EACCES || err == EPERM) text += " (its folder " + quoted_path(folder) + " does not let the new file in)";
  return text;
}

}  // namespace

void replacement_use_named_files(bool named) { named_files_only = named; }

void replacement_begin(replacement_state& r, const std::string& name,
                       void (*refuse_open_elsewhere)(const std::string&, const struct stat&), struct stat& written) {
  r = replacement_state{};
  r.path = name;
  struct stat st {};
  bool existed = false;
  if (::stat(name.c_str(), &st) == 0) {
    existed = true;
    if (S_ISDIR(st.st_mode)) fatal("cannot write '" + name + "': it is a directory");
    const int stream = standard_stream_on(st);
    if (!S_ISREG(st.st_mode) || stream >= 0) {
      begin_direct(r, name, stream);
      written = st;
      return;
    }
    refuse_a_read_only_file(name, st);
    if (::access(name.c_str(), W_OK) != 0) fatal("cannot write '" + name + "': " + system_reason(errno));
    refuse_open_elsewhere(name, st);
  } else if (errno != ENOENT) {
    fatal("cannot write '" + name + "': " + system_reason(errno));
  }
  // An existing file through its links; a link to nothing: the file it
  // names is created, as the log's is. The path stays one from the job's
  // current folder (no absolute path is made, which a current folder deeper
  // than PATH_MAX could not have).
  const std::string target = creation_path(name);
  const std::string base = base_of(target);
  // "new/" names a folder, and one that does not exist (an existing one
  // was refused above): no file can be created there.
  if (base.empty())
    fatal("cannot write '" + name + "': " + system_reason(ENOENT) +
          " (a path that ends in a slash names a folder, and there is no such folder)");
  size_t slot = 0;
  while (slot < MAX_REPLACEMENTS && pending[slot].taken) ++slot;
  if (slot == MAX_REPLACEMENTS) fatal("cannot write '" + name + "': too many files being replaced at once");

  // Everything from here goes through the folder's descriptor: the new file
  // is created, linked in or renamed over the old one and, at any other
  // ending, removed in the folder opened now, whatever happens to its path
  // meanwhile.
  const std::string folder_path = folder_of(target);
  bool syncable = false;
  const int folder_fd = open_folder(folder_path, syncable);
  if (folder_fd < 0) fatal("cannot write '" + name + "': " + system_reason(errno));
  struct stat folder_st {};
  if (::fstat(folder_fd, &folder_st) != 0) fatal("cannot write '" + name + "': " + system_reason(errno));
  if (existed) refuse_a_file_of_another_user(name, folder_st, st);
  refuse_a_place_that_keeps_its_files(name, folder_fd, existed ? target : std::string());
  const std::string folder = shown_folder(folder_path);

  static std::once_flag hook_once;
  std::call_once(hook_once, [] { at_ending(replacement_remove_new_files); });
  pending_file& p = pending[slot];
  p.taken = true;
  p.records = false;
  p.folder_fd = folder_fd;
  const std::string shown = in_folder(folder, "").substr(0, SHOWN_LENGTH - NAME_MAX - 1);
  std::memcpy(p.shown, shown.c_str(), shown.size() + 1);
  int fd = create_unnamed_file(folder_fd);
  r.unnamed = fd >= 0;
  if (!r.unnamed) {
    fd = with_a_new_name(base, p.name, [folder_fd](const char* candidate) {
      return ::openat(folder_fd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
      const int err = errno;
      p.taken = false;
      ::close(folder_fd);
      // An existing file that may be written, in a folder that may not:
      // the folder is what refuses.
      fatal("cannot write '" + name + "': " + (existed ? folder_refusal(err, folder) : system_reason(err)));
    }
    std::strncat(p.shown, p.name, NAME_MAX);
  }
  // The new file is known by its device and inode from now on: the endings
  // remove a named one only while its name still leads to it.
  struct stat made {};
  ::fstat(fd, &made);
  p.device = made.st_dev;
  p.inode = made.st_ino;
  if (!r.unnamed) p.live = true;
  if (existed) {
    take_the_old_files_properties(fd, st);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  ::fstat(fd, &written);
  r.target_existed = existed;
  r.target_mode = st.st_mode;
  r.target_uid = st.st_uid;
  r.target_gid = st.st_gid;
  r.slot = int(slot);
  r.folder_fd = folder_fd;
  r.folder_syncable = syncable;
  r.folder_path = folder_path;
  r.folder = folder;
  r.folder_device = folder_st.st_dev;
  r.folder_inode = folder_st.st_ino;
  r.target_name = base;
  r.write_fd = fd;
}

void replacement_add(replacement_state& r, const std::string& lines) {
  r.written = true;
  r.out += lines;
  if (r.out.size() >= WRITE_BUFFER_SIZE) flush(r);
}

void replacement_reserve(replacement_state& r, int64_t bytes) {
  if (r.direct || bytes <= 0) return;
  const std::string need = "the result file needs up to " + std::to_string(bytes) + " bytes";
  const int64_t limit = file_size_limit();
  if (limit >= 0 && bytes > limit)
    fatal("cannot write '" + r.path + "': " + std::strerror(EFBIG) + " (" + need + "; " + size_limit_text(limit) + ")");
  if (::fallocate(r.write_fd, 0, 0, off_t(bytes)) != 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return;
    fatal("cannot write '" + r.path + "': " + system_reason(err) + " (" + need + ")");
  }
}

void replacement_finish(replacement_state& r) {
  if (r.finished) return;
  flush(r);
  r.finished = true;
  if (r.direct) {
    if (::close(r.write_fd) != 0 && errno != EINTR) fatal("cannot write '" + r.path + "': " + system_reason(errno));
    r.write_fd = -1;
    return;
  }
  if (!r.written && r.target_existed) {
    // Nothing written: the old file stays as it was.
    ::close(r.write_fd);
    r.write_fd = -1;
    remove_new_file(pending[size_t(r.slot)]);
    return;
  }
  // A reservation may have made the new file longer than its lines.
  if (::ftruncate(r.write_fd, r.bytes) != 0) fatal("cannot write '" + r.path + "': " + system_reason(errno));
  if (::fsync(r.write_fd) != 0) fatal("cannot write '" + r.path + "': " + system_reason(errno));
  // An unnamed file stays open: closing it would end it. It is linked in
  // and closed at the commit.
  if (r.unnamed) return;
  // A named one is closed, its close's report taken (a network file system
  // reports a failed write there); a second descriptor keeps it for the
  // commit.
  r.kept_fd = ::fcntl(r.write_fd, F_DUPFD_CLOEXEC, 3);
  if (r.kept_fd < 0) fatal("cannot write '" + r.path + "': " + system_reason(errno));
  const int fd = r.write_fd;
  r.write_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fatal("cannot write '" + r.path + "': " + system_reason(errno));
}

namespace {

// True when `path`, from the job's current folder, leads to the folder held.
bool leads_to_the_folder(const replacement_state& r, const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == r.folder_device && st.st_ino == r.folder_inode;
}

// The path given, read from the job's current folder now, must lead to the
// same name in the folder held: a rename of a folder above it changes
// nothing, but when the folder itself was renamed, moved away, removed or
// replaced by another one, or a symbolic link on the way now leads
// elsewhere, the new file would be put where the path given no longer
// leads. The job then ends as a failure, the report names the cause, and
// the ending removes any new file through the descriptor, wherever the
// folder is now.
void refuse_a_path_that_leads_elsewhere(const replacement_state& r) {
  // A removed folder is held by its descriptor alone: it has no link left,
  // whatever now bears its name (a folder removed and made again, or the
  // job's own current folder removed).
  struct stat held {};
  const bool folder_alive = ::fstat(r.folder_fd, &held) == 0 && held.st_nlink > 0;
  const std::string target = creation_path(r.path);
  if (folder_alive && base_of(target) == r.target_name && leads_to_the_folder(r, folder_of(target))) return;
  const std::string refused = "cannot replace '" + r.path + "': ";
  if (folder_alive && leads_to_the_folder(r, r.folder_path)) {
    // The folder is where it was: the path's symbolic link was changed,
    // removed, or made.
    const std::string was = " (when the job started it led to '" + in_folder(r.folder, r.target_name) +
                            "'; a symbolic link was changed or removed while the job ran)";
    struct stat st {};
    if (::stat(r.path.c_str(), &st) == 0) fatal(refused + "it now leads to another file" + was);
    fatal(refused + "it now leads to no file" + was);
  }
  fatal(refused + "its folder was renamed, moved or replaced while the job ran");
}

// The file that the new one replaces may have been made read-only (chmod
// 444), unwritable for this job, append-only or immutable while the job
// ran: refused as before the work, the old file kept with its mode. `now`
// receives its status (`exists` false when the name holds nothing).
void refuse_a_result_made_unreplaceable(const replacement_state& r, struct stat& now, bool& exists) {
  exists = ::fstatat(r.folder_fd, r.target_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists || !S_ISREG(now.st_mode)) return;
  const std::string refused = "cannot replace '" + r.path + "': ";
  if ((now.st_mode & 0222) == 0)
    fatal(refused + system_reason(EACCES) + " (it was made read-only, for every user, while the job ran)");
  if (::faccessat(r.folder_fd, r.target_name.c_str(), W_OK, 0) != 0)
    fatal(refused + system_reason(errno) + " (it was made unwritable for this job while the job ran)");
  const int fd =
      ::openat(r.folder_fd, r.target_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  const bool kept = append_only_or_immutable(fd);
  ::close(fd);
  if (kept)
    fatal(refused + system_reason(EPERM) +
          " (it was made append-only or immutable, chattr +a or +i, while the job ran: it cannot be replaced)");
}

// The new file takes the old file's mode and owner as they are at the last
// act: a chmod while the job ran (600 to keep the results private, say)
// holds for the new result too. Synced again when they changed.
void take_the_properties_of_now(const replacement_state& r, const struct stat& now, bool exists) {
  if (!exists || !S_ISREG(now.st_mode)) return;
  if (r.target_existed && now.st_mode == r.target_mode && now.st_uid == r.target_uid && now.st_gid == r.target_gid)
    return;
  const int fd = r.unnamed ? r.write_fd : r.kept_fd;
  take_the_old_files_properties(fd, now);
  if (::fsync(fd) != 0) fatal("cannot write '" + r.path + "': " + system_reason(errno));
}

// The name `p.name` that the new file is placed from must still be the
// job's own file, the device and inode it wrote: another process may have
// removed it, or put another file in its place. That file is not the job's:
// it is left where it is, and the old result stays.
void refuse_a_new_file_not_the_jobs(const replacement_state& r, pending_file& p) {
  struct stat st {};
  const bool found = ::fstatat(r.folder_fd, p.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && st.st_dev == p.device && st.st_ino == p.inode) return;
  const int err = errno;
  const std::string refused = "cannot replace '" + r.path + "': its new file '" + p.shown + "' ";
  if (!found && err != ENOENT) fatal(refused + "cannot be found: " + system_reason(err));
  // Whatever has the name now is not the job's to remove.
  p.live = false;
  if (!found) fatal(refused + "was removed while the job ran");
  fatal(refused + "was replaced by another file while the job ran (that file is not this job's: it is left as it is)");
}

// A link or rename into the folder refused with `err`.
[[noreturn]] void refuse_the_placement(const replacement_state& r, int err) {
  // No such file or directory: the folder went away at the last moment.
  if (err == ENOENT)
    fatal("cannot replace '" + r.path + "': its folder was renamed, moved or replaced while the job ran");
  fatal("cannot replace '" + r.path + "': " + folder_refusal(err, r.folder));
}

// The unnamed file's link into the folder refused with `err`; through
// /proc/self/fd, which may be gone (unmounted, or hidden by another mount).
[[noreturn]] void refuse_the_link(const replacement_state& r, int err, bool through_proc) {
  if (through_proc && ::access("/proc/self/fd", F_OK) != 0)
    fatal("cannot replace '" + r.path +
          "': the new file could not be linked into its folder through /proc/self/fd, which is no longer there: " +
          system_reason(err));
  refuse_the_placement(r, err);
}

// Renames the named new file `p.name` over the old one, once it is known to
// be still the job's own.
void rename_into_place(const replacement_state& r, pending_file& p) {
  refuse_a_new_file_not_the_jobs(r, p);
  if (::renameat(r.folder_fd, p.name, r.folder_fd, r.target_name.c_str()) != 0) refuse_the_placement(r, errno);
  p.live = false;
}

// Gives the finished unnamed file its place: linked in under the old
// file's name where there is none (the link is the replacement), otherwise
// linked under a new name and renamed over the old one.
void place_unnamed_file(replacement_state& r, pending_file& p) {
  bool through_proc = false;
  if (link_unnamed_file(r.write_fd, r.folder_fd, r.target_name.c_str(), through_proc) != 0) {
    if (errno != EEXIST) refuse_the_link(r, errno, through_proc);
    // The name is taken: the new file gets a name of its own first. From
    // the link to the rename it is a named file that the endings remove.
    const int linked = with_a_new_name(r.target_name, p.name, [&r, &through_proc](const char* candidate) {
      return link_unnamed_file(r.write_fd, r.folder_fd, candidate, through_proc);
    });
    if (linked != 0) refuse_the_link(r, errno, through_proc);
    const size_t folder_length = std::strlen(p.shown);
    std::strncat(p.shown, p.name, SHOWN_LENGTH - folder_length - 1);
    p.live = true;
    rename_into_place(r, p);
  }
  // The file was synced whole before; on the file systems that make
  // unnamed files a close does no further writing.
  ::close(r.write_fd);
  r.write_fd = -1;
}

}  // namespace

void replacement_commit(replacement_state& r) {
  replacement_finish(r);
  if (r.direct) return;
  pending_file& p = pending[size_t(r.slot)];
  // Nothing was written over an existing file: nothing to place.
  const bool placed = r.unnamed ? r.write_fd >= 0 : p.live.load();
  if (placed) {
    refuse_a_path_that_leads_elsewhere(r);
    struct stat now {};
    bool exists = false;
    refuse_a_result_made_unreplaceable(r, now, exists);
    take_the_properties_of_now(r, now, exists);
    if (r.unnamed) {
      place_unnamed_file(r, p);
    } else {
      rename_into_place(r, p);
    }
    // The link or rename reaches the disk with the folder. It cannot be
    // taken back now: the new file is the result, and a folder that refuses
    // the sync is only reported. A folder that may not be read (opened as
    // O_PATH) cannot be synced at all.
    if (r.folder_syncable && ::fsync(r.folder_fd) != 0 && errno != EINVAL && errno != EROFS) {
      // Written past the checks of write_line: a refused line here must not
      // turn the finished job into a failure.
      write_error_line("'" + r.path +
                       "' is replaced, but its folder could not be synced to the disk: " + system_reason(errno));
    }
  }
  for (int* fd : {&r.kept_fd, &r.folder_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  p.taken = false;
}

void replacement_drop(replacement_state& r) {
  for (int fd : {r.write_fd, r.kept_fd, r.folder_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (r.slot >= 0) pending[size_t(r.slot)].taken = false;
  r = replacement_state{};
}

void replacement_remove_new_files() {
  for (pending_file& p : pending) remove_new_file(p);
}
