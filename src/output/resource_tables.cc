#include "output/resource_tables.h"

namespace kelvo::output {

void registerResourceTables() {
  // No resource layouts yet: every type prints as JSON.
}

}  // namespace kelvo::output
