// What the unit layer and the replacement of files share: the system's
// reasons, whole writes, the pieces of a path and the checks made before a
// file is written.
#include "runtime/files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime/stop.h"

int64_t file_size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return int64_t(limit.rlim_cur);
}

std::string size_limit_text(int64_t limit) {
  return "the file-size limit, ulimit -f, is " + std::to_string(limit) + " bytes";
}

std::string system_reason(int err) {
  std::string text = std::strerror(err);
  const int64_t limit = err == EFBIG ? file_size_limit() : -1;
  if (limit >= 0) text += " (" + size_limit_text(limit) + ")";
  return text;
}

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

int standard_stream_on(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return -1;
  for (int fd : {1, 2}) {
    struct stat s {};
    if (::fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) return fd;
  }
  return -1;
}

// (No write bit also means that no access list grants a write: the group
// bits then hold the list's mask.)
void refuse_a_read_only_file(const std::string& name, const struct stat& st) {
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) fatal("cannot write '" + name + "': " + system_reason(EACCES));
}
