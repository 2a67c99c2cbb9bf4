/*
 * Maps each Value alternative to its xBase type letter, nil giving 'U'.
 */
#include "rt/value.h"

namespace rt {

char valueType(const Value& v) {
  switch (v.index()) {
    case 1: return 'C';
    case 2: return 'N';
    case 3: return 'D';
    case 4: return 'L';
    default: return 'U';
  }
}

}  // namespace rt
