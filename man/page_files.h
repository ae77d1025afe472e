#pragma once
// Writing pages into a folder: each as NAME.1, which man -l and mandoc read
// as it is, and NAME.1.gz, which is installed (Debian compresses manual
// pages, and an archive that names no time keeps packages reproducible).

#include <string>

#include "core/error.h"

namespace kelvo::man {

Result<void> writePage(const std::string& dir, const std::string& name, const std::string& text);

}  // namespace kelvo::man
