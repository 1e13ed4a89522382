// Unit tests for runtime/checksum.cpp
#include "runtime/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

uint64_t checksum_of(std::string_view bytes) {
  content_checksum sum;
  checksum_add(sum, bytes);
  return checksum_value(sum);
}

std::string random_bytes(std::mt19937_64& rng, size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

// However the stream is cut into blocks (empty ones too, and blocks that
// complete a stripe held from blocks before), the checksum is the same.
TEST(checksum_test, blocks_cut_anywhere_give_one_checksum) {
  std::mt19937_64 rng(20240611);
  for (int trial = 0; trial < 500; ++trial) {
    const std::string bytes = random_bytes(rng, size_t(rng() % 1500));
    content_checksum sum;
    for (size_t at = 0; at < bytes.size();) {
      // Mostly short blocks, so that stripes are split often.
      const size_t size = std::min(bytes.size() - at, size_t(rng() % (rng() % 2 ? 9 : 100)));
      checksum_add(sum, std::string_view(bytes).substr(at, size));
      at += size;
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(sum.bytes, bytes.size());
    EXPECT_EQ(checksum_value(sum), checksum_of(bytes));
  }
}

// One byte changed at any place, in the stripes, in the whole words after
// them or in the last few bytes, always changes the checksum; so does a
// whole aligned word changed, and words or stripes in another order.
TEST(checksum_test, changes_within_one_word_always_show) {
  std::mt19937_64 rng(7);
  for (size_t size : {1, 7, 8, 31, 32, 33, 71, 100, 257}) {
    const std::string bytes = random_bytes(rng, size);
    const uint64_t original = checksum_of(bytes);
    for (size_t at = 0; at < size; ++at) {
      for (int flip : {0x01, 0x80, 0xFF}) {
        std::string changed = bytes;
        changed[at] = char(changed[at] ^ flip);
        EXPECT_NE(checksum_of(changed), original) << size << " bytes, byte " << at << " ^ " << flip;
      }
    }
    for (size_t word = 0; word + 8 <= size; word += 8) {
      std::string changed = bytes;
      changed.replace(word, 8, random_bytes(rng, 8));
      EXPECT_NE(checksum_of(changed), original) << size << " bytes, word at " << word;
    }
  }
  const std::string bytes = random_bytes(rng, 96);
  const std::pair<size_t, size_t> swaps[] = {{0, 8}, {0, 32}, {8, 72}, {0, 88}};
  for (const auto& [a, b] : swaps) {
    std::string swapped = bytes;
    for (size_t i = 0; i < 8; ++i) std::swap(swapped[a + i], swapped[b + i]);
    EXPECT_NE(checksum_of(swapped), checksum_of(bytes)) << "words at " << a << " and " << b << " swapped";
  }
}

// No bytes at all have a checksum of their own; streams of zero bytes differ
// by their length alone.
TEST(checksum_test, empty_input_and_lengths) {
  content_checksum none;
  EXPECT_EQ(none.bytes, 0u);
  const uint64_t empty = checksum_value(none);
  checksum_add(none, std::string_view());
  EXPECT_EQ(checksum_value(none), empty);
  std::set<uint64_t> seen = {empty};
  for (size_t n = 1; n <= 100; ++n) EXPECT_TRUE(seen.insert(checksum_of(std::string(n, '\0'))).second) << n;
}

}  // namespace
