#pragma once
// What the page of the program itself says beyond its commands: how to
// begin, the exit statuses, the environment it reads and its files.

#include "man/command_page.h"

namespace kelvo::man {

PageExtras kelvoPageExtras();

}  // namespace kelvo::man
