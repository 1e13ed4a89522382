// Temporary folders and whole-file reads and writes for the tests.
#include "tests/support/test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// mkdtemp replaces the trailing XXXXXX of the writable buffer in place and creates the folder, so
// pattern then holds the created path; a failure throws before path is set.
temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvenor_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

std::string temp_dir::file(std::string_view name) const { return path + "/" + std::string(name); }

void write_file(const std::string& path, std::string_view contents) {
  // trunc drops any older, longer contents; binary stops line-end translation.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), std::streamsize(contents.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // When the file cannot be opened nothing is copied, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

bool path_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted because directory_iterator gives the names in no set order.
  std::sort(names.begin(), names.end());
  return names;
}
