// Tools run to their end: one that cannot start, one that reads stdin (at its end at once), one
// stopped at its bound.
#include "platform/process/Subprocess.h"

#include <gtest/gtest.h>

using namespace zuvo;
using namespace std::chrono_literals;

TEST(Subprocess, ToolOutcomes) {
  const ToolOutcome missing = runToolAndWait("/nonexistent/tool", {}, 5s);
  EXPECT_EQ(missing.result, ToolResult::FailedToStart);
  EXPECT_FALSE(missing.error.isEmpty());

  // stdin is /dev/null: a tool that reads it sees the end at once.
  const ToolOutcome reads = runToolAndWait("/bin/sh", {"-c", "read x; exit 7"}, 20s);
  EXPECT_EQ(reads.result, ToolResult::Exited);
  EXPECT_EQ(reads.exitCode, 7);

  const auto start = std::chrono::steady_clock::now();
  const ToolOutcome slow = runToolAndWait("/bin/sleep", {"60"}, 300ms);
  EXPECT_EQ(slow.result, ToolResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}
