// Cancelling the job after one of its own checks failed.
#include "runtime/ending.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"

void cancel(std::initializer_list<std::string_view> messages, std::string_view cancel_line) {
  // An empty explanation writes no line to standard error.
  cancel(messages, cancel_line, {});
}

void cancel(std::initializer_list<std::string_view> messages, std::string_view cancel_line,
            std::string_view explanation) {
  // Claimed first, so that a concurrent ending from another thread waits here and its lines never
  // mix with these.
  claim_the_ending();
  for (std::string_view m : messages) message_write(OUTPUT_UNIT, m);
  message_write(OUTPUT_UNIT, cancel_line);
  if (!explanation.empty()) write_error_line(explanation);
  end_process(1);
}
