#pragma once
// The manual page of kelvo-sim, its options taken from the flag list its
// --help is printed from.

#include <string>

#include "man/command_page.h"

namespace kelvo::man {

std::string simPage(const PageInfo& info);

}  // namespace kelvo::man
