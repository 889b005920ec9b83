// The process table as the kernel shows it.
#include "platform/process/ProcessList.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zuvo;

// Finds this process's own record in the live process list and checks its process group, effective
// user ID and user name against what the kernel reports.
TEST(InstallerRules, TheRealProcessListShowsThisProcess) {
  bool found = false;
  for (const ProcessRecord& r : processList())
    if (r.processID == getpid()) {
      found = true;
      EXPECT_EQ(r.processGroup, getpgrp());
      // ASSERT stops the test here, so an empty userID is never dereferenced below.
      ASSERT_TRUE(r.userID);
      EXPECT_EQ(*r.userID, geteuid());
      EXPECT_FALSE(r.userName.isEmpty());
    }
  EXPECT_TRUE(found);
}
