// kelvo-sim's help and manual page are made from its flag list; the parser
// is written apart from it, so the two are checked against each other.

#include <gtest/gtest.h>

#include "sim/options.h"

namespace kelvo::sim {
namespace {

TEST(SimOptions, EveryListedFlagIsOneTheParserKnows) {
  for (const SimFlag& f : simFlags()) {
    const std::string name = f.names.substr(f.names.rfind(' ') + 1);
    auto parsed = parseSimOptions({name});
    if (f.value.empty()) {
      EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error().text();
    } else {
      ASSERT_FALSE(parsed.has_value()) << name;
      EXPECT_EQ(parsed.error().text(), "flag needs an argument: " + name);
    }
  }
}

TEST(SimOptions, HelpListsEveryFlagInItsColumn) {
  const std::string usage = simUsage();
  EXPECT_TRUE(usage.starts_with("Usage: kelvo-sim [flags]\n\n" + simSummary() + "\nFlags:\n")) << usage;
  EXPECT_NE(usage.find("\n  --listen HOST:PORT        address to listen on"), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  --device-code-ttl DURATION  device code lifetime"), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  --upstream-connect-time DURATION\n                            how long"), std::string::npos)
      << usage;
  for (const SimFlag& f : simFlags()) EXPECT_NE(usage.find(f.usage), std::string::npos) << f.names;
}

}  // namespace
}  // namespace kelvo::sim
