// A streaming 64-bit checksum of a byte stream: did two readings see the same bytes?
#include "runtime/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr size_t WORD = 8;
constexpr size_t STRIPE = 32;

// Odd multipliers: the fractional parts of the square roots of 2 and 3
// (the first made odd), and of the golden ratio.
constexpr uint64_t M1 = 0x6A09E667F3BCC909u;
constexpr uint64_t M2 = 0xBB67AE8584CAA73Bu;
constexpr uint64_t M3 = 0x9E3779B97F4A7C15u;

uint64_t load_word(const unsigned char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, WORD);
  return w;
}

// One step: a bijection of `word` for a fixed `state` and of `state` for a
// fixed `word`.
uint64_t step(uint64_t state, uint64_t word) { return std::rotl(state + word * M1, 31) * M2; }

void add_stripes(std::array<uint64_t, 4>& lanes, const unsigned char* p, size_t stripes) {
  uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  for (size_t s = 0; s < stripes; ++s, p += STRIPE) {
    a = step(a, load_word(p));
    b = step(b, load_word(p + WORD));
    c = step(c, load_word(p + 2 * WORD));
    d = step(d, load_word(p + 3 * WORD));
  }
  lanes = {a, b, c, d};
}

}  // namespace

void checksum_add(content_checksum& sum, std::span<const char> block) {
  // An empty block may come without any bytes behind it (a null pointer).
  if (block.empty()) return;
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  size_t size = block.size();
  sum.bytes += size;
  if (sum.held_bytes > 0) {
    const size_t take = std::min(size, STRIPE - sum.held_bytes);
    std::memcpy(sum.held.data() + sum.held_bytes, p, take);
    sum.held_bytes += uint32_t(take);
    p += take;
    size -= take;
    if (sum.held_bytes < STRIPE) return;
    add_stripes(sum.lanes, sum.held.data(), 1);
    sum.held_bytes = 0;
  }
  const size_t stripes = size / STRIPE;
  add_stripes(sum.lanes, p, stripes);
  p += stripes * STRIPE;
  size -= stripes * STRIPE;
  std::memcpy(sum.held.data(), p, size);
  sum.held_bytes = uint32_t(size);
}

uint64_t checksum_value(const content_checksum& sum) {
  const std::array<uint64_t, 4>& l = sum.lanes;
  // For fixed other lanes, a bijection of each lane.
  uint64_t h = std::rotl(l[0], 1) + std::rotl(l[1], 7) + std::rotl(l[2], 12) + std::rotl(l[3], 18);
  size_t at = 0;
  for (; at + WORD <= sum.held_bytes; at += WORD) h = step(h, load_word(sum.held.data() + at));
  if (at < sum.held_bytes) {
    unsigned char last[WORD] = {};
    std::memcpy(last, sum.held.data() + at, sum.held_bytes - at);
    h = step(h, load_word(last));
  }
  h = step(h, sum.bytes);
  // The last mix: shifts and odd multiplications, each a bijection.
  h ^= h >> 33;
  h *= M3;
  h ^= h >> 29;
  h *= M2;
  h ^= h >> 32;
  return h;
}
