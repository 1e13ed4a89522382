// Temporary folders and whole-file reads and writes for the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  // path + "/" + name
  std::string file(std::string_view name) const;
};

// Writes `contents` to `path` exactly (no line feed added).
void write_file(const std::string& path, std::string_view contents);

// The whole contents of `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

bool path_exists(const std::string& path);

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> names_in(const std::string& folder);
