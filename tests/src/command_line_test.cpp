// Unit tests for src/command_line.cpp
#include "src/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(command_line_test, number_arguments) {
  struct {
    const char* argument;
    int32_t value;
  } cases[] = {{"12", 12},
               {"  7", 7},
               {"-5", -5},
               {"0", 0},
               {"+3", 3},
               {"123456789012", 1234567890},  // read from its first ten characters
               {"2147483647", 2147483647},
               {"4 5", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(read_number_argument(c.argument, 5, "nsample"), c.value);
  }
}

TEST(command_line_test, bad_number_arguments_are_reported) {
  struct {
    const char* argument;
    const char* report;
  } cases[] = {
      {"999999999999", "argument 5 \\(nsample\\) '999999999999' is not a whole number"},
      {"2.5", "'2.5' is not a whole number"},
      {"abc", "'abc' is not a whole number"},
      {"", "'' holds no number"},
      {"   ", "'   ' holds no number"},
      {",5", "',5' holds no number"},
      {"/", "'/' holds no number"},
      {"3*", "'3\\*' holds no number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EXIT(read_number_argument(c.argument, 5, "nsample"), testing::ExitedWithCode(2),
                std::string("^talvenor: .*") + c.report);
  }
}

}  // namespace
