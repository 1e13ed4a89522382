// Free unit numbers for files opened by path.
#include "common/get_unit.h"

#include "runtime/io.h"

void get_unit(int32_t& iunit) {
  iunit = 0;
  for (int32_t i = FIRST_FILE_UNIT; i <= LAST_FILE_UNIT; ++i) {
    if (!unit_in_use(i)) {
      iunit = i;
      return;
    }
  }
}
