// Reading standard input: a read that fails is an error, never an early end.
// (Standard input itself, closed or a directory, is read by the end-to-end
// tests; here a stream stands in for it.)
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "core/read_input.h"

namespace kelvo {
namespace {

// Hands out `good` bytes, then fails as a device does midway.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string good) : good_(std::move(good)) {
    setg(good_.data(), good_.data(), good_.data() + good_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("input/output error"); }

 private:
  std::string good_;
};

TEST(ReadInput, AFailedReadMidwayIsAnErrorNotAShorterInput) {
  for (const std::string& before : {std::string(), std::string("kind: bot\nname: a\n")}) {
    FailingBuf buf(before);
    std::istream in(&buf);
    auto all = readAllInput(in, 1 << 20);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), "read /dev/stdin: input/output error");
    FailingBuf lineBuf(before);
    std::istream lineIn(&lineBuf);
    auto line = readInputLine(lineIn, 1 << 20);
    if (before.empty()) {
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error().text(), "read /dev/stdin: input/output error");
    } else {
      EXPECT_EQ(line.value_or("?"), "kind: bot") << "the line ended before the failure";
    }
  }
}

TEST(ReadInput, EmptyInputLimitsAndLineEnds) {
  std::istringstream empty("");
  EXPECT_EQ(readAllInput(empty, 10).value_or("?"), "");
  std::istringstream emptyLine("");
  EXPECT_EQ(readInputLine(emptyLine, 10).value_or("?"), "");

  std::istringstream longer("0123456789abc");
  EXPECT_EQ(readAllInput(longer, 10).value_or("?"), "0123456789a") << "one byte past the limit tells the caller";

  struct Case {
    std::string input, line;
  };
  for (const Case& c : {Case{"tok\nrest", "tok"}, Case{"tok\r\n", "tok"}, Case{"tok", "tok"}, Case{"\n", ""}}) {
    std::istringstream in(c.input);
    EXPECT_EQ(readInputLine(in, 10).value_or("?"), c.line) << c.input;
  }
  std::istringstream tooLong("0123456789abc\n");
  auto r = readInputLine(tooLong, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "read /dev/stdin: the line is longer than 10 bytes");
}

}  // namespace
}  // namespace kelvo
