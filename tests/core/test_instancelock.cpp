#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/instancelock.h"

using namespace morvane;

namespace {
std::string tempDir() {
  char tmpl[] = "/tmp/morvane-lock-XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}
}  // namespace

TEST(InstanceLock, SecondHolderFailsUntilTheFirstReleases) {
  std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  InstanceLock first("JQCLient", dir);
  ASSERT_TRUE(first.tryAcquire());
  EXPECT_TRUE(first.tryAcquire());  // already held

  // flock belongs to the open file description: a second open in this process is refused too
  InstanceLock second("JQCLient", dir);
  EXPECT_FALSE(second.tryAcquire());

  // and so is another process
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstanceLock child("JQCLient", dir);
    _exit(child.tryAcquire() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process took the lock";

  first.release();
  EXPECT_TRUE(second.tryAcquire());
  // a different name is a different lock
  InstanceLock other("Other", dir);
  EXPECT_TRUE(other.tryAcquire());
  second.release();
  other.release();
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, DefaultDirectoryIsUsable) {
  InstanceLock l("morvane-test-" + std::to_string(getpid()));
  EXPECT_TRUE(l.tryAcquire()) << l.path();
  l.release();
  std::filesystem::remove(l.path());
}
