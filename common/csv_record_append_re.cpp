// Real fields of result records.
#include "common/csv_record_append_re.h"

#include <string>

#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

void csv_record_append_re(float rval, std::span<char> RECORD) {
  const int32_t m = len_trim(std::string_view(RECORD.data(), RECORD.size()));
  // 1-based first position of the field: m = 5 puts the TAB at 6 and the field from 7 on.
  const int32_t start = m > 0 ? m + 2 : 1;

  fixed_text<40> S;
  layout_write_text(S.span(), {fixed_field(rval, 14, 6)});
  // The 14-column field comes right-justified; adjustl and trim drop its leading blanks, so -1.5
  // gives "-1.500000" and w = 9.
  adjustl(S.span());
  const std::string_view T = S.trim();
  const int32_t w = int32_t(T.size());

  const int64_t length = int64_t(RECORD.size());
  // The last position start + w - 1 is tested before the TAB goes in, so a failure leaves RECORD
  // untouched.
  if (int64_t(start) + w - 1 > length) {
    fatal("result record longer than " + std::to_string(length) + " characters: no room for the field " +
          std::string(T) + " at positions " + std::to_string(start) + " to " + std::to_string(start + w - 1));
  }
  if (m > 0) RECORD[size_t(m)] = '\t';
  layout_write_text(text_part(RECORD, start, start + w - 1, "RECORD"), {text_field(T)});
}
