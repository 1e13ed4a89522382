// What the fuzz targets share: the job's endings turned into an exception,
// and a scratch folder for the files that a target reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The runtime layer ends the process on a runtime error report (fatal, exit
// status 2) and on a cancelled job (cancel, exit status 1). The fuzz targets
// are linked with --wrap for these two (scripts/fuzz.sh), and the wrappers
// close every open file, as the real endings do, and throw this instead, so
// that the fuzzer goes on with its next input.
struct fuzz_ending {
  int status;  // the exit status the job would have ended with
  std::string message;
};

// A folder of this process for scratch files, made on first use.
const std::string& fuzz_folder();

// Writes `size` bytes to the file `path`, replacing it.
void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
