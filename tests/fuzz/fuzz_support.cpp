// What the fuzz targets share: the job's endings turned into an exception,
// and a scratch folder for the files that a target reads.
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/io.h"

namespace {
// Kept for the whole process (never destroyed), so that the removal at
// exit still finds them.
std::vector<std::string>& written_files() {
  static auto* files = new std::vector<std::string>;
  return *files;
}

// At the fuzzer's end: the scratch files and their folder go.
void remove_scratch() {
  for (const std::string& f : written_files()) std::remove(f.c_str());
  rmdir(fuzz_folder().c_str());
}
}  // namespace

// The linker sends the library's calls of fatal(std::string_view) and of
// cancel(std::initializer_list<std::string_view>, std::string_view[,
// std::string_view]) here
// (--wrap with their mangled names); both keep the C++ calling convention
// of the originals, whose arguments are two-word values passed in registers.
extern "C" [[noreturn]] void __wrap__Z5fatalSt17basic_string_viewIcSt11char_traitsIcEE(std::string_view message) {
  close_all_units();
  throw fuzz_ending{2, std::string(message)};
}

extern "C" [[noreturn]] void __wrap__Z6cancelSt16initializer_listISt17basic_string_viewIcSt11char_traitsIcEEES3_(
    std::initializer_list<std::string_view> messages, std::string_view cancel_line) {
  close_all_units();
  std::string all;
  for (std::string_view m : messages) all.append(m).append(" | ");
  all.append(cancel_line);
  throw fuzz_ending{1, all};
}

// The same for cancel(..., std::string_view explanation), whose explanation
// would go to standard error.
extern "C" [[noreturn]] void __wrap__Z6cancelSt16initializer_listISt17basic_string_viewIcSt11char_traitsIcEEES3_S3_(
    std::initializer_list<std::string_view> messages, std::string_view cancel_line, std::string_view explanation) {
  close_all_units();
  std::string all;
  for (std::string_view m : messages) all.append(m).append(" | ");
  all.append(cancel_line).append(" | ").append(explanation);
  throw fuzz_ending{1, all};
}

const std::string& fuzz_folder() {
  static const std::string& folder = *new std::string([] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/talvenor_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("talvenor fuzz: mkdtemp");
      std::abort();
    }
    std::atexit(remove_scratch);
    return pattern;
  }());
  return folder;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
  bool known = false;
  for (const std::string& f : written_files()) known = known || f == path;
  if (!known) written_files().push_back(path);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(("talvenor fuzz: " + path).c_str());
    std::abort();
  }
}
