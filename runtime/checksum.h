// A streaming 64-bit checksum of a byte stream: did two readings see the same bytes?
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The data file is read twice (measured, then loaded). Its size and
// modification time cannot tell whether both readings saw the same bytes: a
// rewrite that keeps the size and sets the old time back (cp -p, rsync -t,
// tar) leaves them as they were. So every byte a unit reads goes through
// this checksum, and the two readings' checksums and byte counts are
// compared.
//
// What it computes: the stream is cut into 8-byte words at offsets 0, 8, 16,
// ... (in the machine's byte order: a checksum is compared within one run,
// never stored), and 4 words make a stripe. Word l of every stripe goes to
// lane l, a 64-bit state, by the step
//     lane = rotl(lane + word * M1, 31) * M2      (M1, M2 odd)
// The 4 lanes are independent, so the steps of one stripe run side by side.
// At the end the lanes are folded into one value, the 0 to 3 whole words of
// the last, incomplete stripe go in by the same step, then the 0 to 7 bytes
// that are left as one word filled up with zero bytes, then the byte count,
// and a last mix spreads every bit over the result.
//
// For a fixed state each step is a bijection of its word (a multiplication
// by an odd number, an addition, a rotation), and for a fixed word it is a
// bijection of the state; the fold and the last mix are bijections of each
// lane and of the value. So two streams of one length that differ only
// within one word (a changed byte anywhere, any number of changed bytes
// within 8 aligned ones) always have different checksums. Other differences
// go unseen only by a chance of about one in 2^64: this guards against a
// file changed by accident, not against one forged to match.
//
// The result depends on the bytes alone, not on how they were cut into
// blocks: an incomplete stripe is held until the next block completes it.
// It runs at many GB/s, far beyond the speed at which lines are read.
struct content_checksum {
  // The lanes start from the first digits of the fraction of pi (any
  // distinct values would do).
  std::array<uint64_t, 4> lanes = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
  std::array<unsigned char, 32> held{};  // the bytes of the incomplete stripe
  uint32_t held_bytes = 0;
  uint64_t bytes = 0;  // the stream's length so far
};

// Adds `block`, the next bytes of the stream.
void checksum_add(content_checksum& sum, std::span<const char> block);

// The checksum of the bytes added so far (the state is not changed: more
// may be added after).
uint64_t checksum_value(const content_checksum& sum);
