// Fixed-length, blank-padded texts.
#include "runtime/text.h"

#include <algorithm>
#include <string>

#include "runtime/stop.h"

void text_assign(std::span<char> dst, std::string_view src) {
  const size_t n = std::min(dst.size(), src.size());
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + n, dst.end(), ' ');
}

int32_t len_trim(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : int32_t(last + 1);
}

std::string_view trimmed(std::string_view text) { return text.substr(0, size_t(len_trim(text))); }

void adjustl(std::span<char> text) {
  auto first = std::find_if(text.begin(), text.end(), [](char c) { return c != ' '; });
  auto end = std::copy(first, text.end(), text.begin());
  std::fill(end, text.end(), ' ');
}

std::span<char> text_part(std::span<char> text, int32_t first, int32_t last, std::string_view what) {
  if (last < first) return text.first(0);
  const int64_t length = int64_t(text.size());
  if (first < 1 || last > length) {
    fatal("text range violation: " + std::string(what) + "(" + std::to_string(first) + ":" + std::to_string(last) +
          ") lies outside its " + std::to_string(length) + " characters");
  }
  return text.subspan(size_t(first - 1), size_t(last - first + 1));
}
