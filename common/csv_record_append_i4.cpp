// Integer fields of result records, and the width of an integer.
#include "common/csv_record_append_i4.h"

#include <cstdlib>
#include <string>

#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

void csv_record_append_i4(int32_t ival, std::span<char> RECORD) {
  const int32_t m = len_trim(std::string_view(RECORD.data(), RECORD.size()));
  // p counts the positions before the field: m = 5 puts the TAB at 6 and the field from 7 on (p =
  // 6); an empty record gives p = 0.
  const int32_t p = m > 0 ? m + 1 : 0;
  const int32_t w = i4_width(ival);
  const int64_t length = int64_t(RECORD.size());
  // Checked in 64 bits before the TAB is written, so a refused field leaves RECORD as it was.
  if (int64_t(p) + w > length) {
    fatal("result record longer than " + std::to_string(length) + " characters: no room for the field " +
          std::to_string(ival) + " at positions " + std::to_string(p + 1) + " to " + std::to_string(p + w));
  }
  if (m > 0) RECORD[size_t(m)] = '\t';
  layout_write_text(text_part(RECORD, p + 1, p + w, "RECORD"), {int_field(ival, w)});
}

int32_t i4_width(int32_t ival) { return i4_log_10(ival) + 1 + (ival < 0 ? 1 : 0); }

int32_t i4_log_10(int32_t ival) {
  // The magnitude is taken in 64 bits so that -2147483648 has one.
  const int64_t magnitude = std::llabs(int64_t(ival));
  int32_t count = 0;
  // power is 64-bit so that 10^10 cannot overflow; |−2147483648| admits 10 through 10^9, giving 9.
  for (int64_t power = 10; power <= magnitude; power *= 10) ++count;
  return count;
}
