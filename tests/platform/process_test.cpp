// Programs run by the host side: a watch that ends a program at once, a
// wait that cannot be made never taken for a success.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace zelk;

TEST(RunChild, AWatchEndsTheProgram) {
  platform::ChildOptions options;
  options.argv = {"sleep", "30"};
  int asked = 0;
  options.stopWhen = [&] { return ++asked >= 3; };
  platform::ChildEnd end = platform::RunChild(options);
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_FALSE(end.Ok());

  options.argv = {"true"};
  options.stopWhen = [] { return false; };
  EXPECT_TRUE(platform::RunChild(options).Ok());
}
