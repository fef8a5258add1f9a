// Inno Setup's buffer of a run's lines: each ended by CR LF, cut to fit.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kit/core/bounded_text.h"

namespace velmor::kit {
namespace {

struct BufferCase {
  int size;
  std::string lines;
};

TEST(LineBuffer, HoldsEachLineEndedByCrLfAsFarAsItFits) {
  // The size counts the closing NUL. The two lines take 11 + 5 bytes, so 17 holds them whole, 16
  // loses the last LF and 1 has room for the NUL alone.
  const BufferCase cases[] = {
      {64, "one ended\r\ntwo\r\n"},
      {17, "one ended\r\ntwo\r\n"},
      {16, "one ended\r\ntwo\r"},
      {12, "one ended\r\n"},
      {4, "one"},
      {1, ""},
  };
  for (const BufferCase& c : cases) {
    char lines[64];
    // The fill is not NUL, so the text compared ends where the buffer itself put one.
    memset(lines, 'x', sizeof lines);
    LineBuffer buffer(lines, c.size);
    buffer.AppendLine("one ended");
    buffer.AppendLine("two");
    EXPECT_EQ(std::string(lines), c.lines) << c.size;
  }
}

TEST(LineBuffer, WritesNothingWithoutRoom) {
  char lines[4] = "xyz";
  for (int size : {0, -1}) {
    LineBuffer buffer(lines, size);
    buffer.AppendLine("one");
    EXPECT_EQ(std::string(lines), "xyz") << size;
  }
  // A null buffer has to be passed over whatever size comes with it.
  LineBuffer none(nullptr, 100);
  none.AppendLine("one");
}

}  // namespace
}  // namespace velmor::kit
