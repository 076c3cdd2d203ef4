// Child processes: arguments, environment, descriptors, exit status and kill.
#include "core/base/process.hpp"

#include "core/base/fs.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Process, ArgumentsEnvironmentDirectoryAndOutput) {
  test_support::TempDir dir;
  const auto log = dir.path() / "out.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  process::SpawnOptions o;
  o.exe = "/bin/sh";
  o.args = {"-c", "echo \"$1|$NUVORA_X|$(pwd)\"; echo err >&2; exit 7", "sh", "a b"};
  o.cwd = dir.path();
  o.env = {{"NUVORA_X", "key"}};
  o.stdout_fd = fd;
  o.stderr_fd = fd;
  auto child = process::spawn(o);
  ::close(fd);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 7);
  EXPECT_FALSE(child->running());
  EXPECT_EQ(*fsutil::read_file(log), "a b|key|" + dir.path().string() + "\nerr\n");
}

TEST(Process, InheritsOnlyTheNamedDescriptors) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // not CLOEXEC: must still not reach the child
  process::SpawnOptions o;
  o.exe = "/bin/sh";
  o.args = {"-c", "echo hi >&3; ls /proc/self/fd | wc -l >&3"};
  o.inherit = {sv[1]};
  auto child = process::spawn(o);
  ASSERT_TRUE(child);
  ::close(sv[1]);
  EXPECT_EQ(child->wait(), 0);
  char buf[64] = {};
  std::string got;
  ssize_t n;
  while ((n = ::read(sv[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  // 0, 1, 2, 3 and the one ls opens to read the folder.
  EXPECT_EQ(got, "hi\n5\n");
  ::close(sv[0]);
  ::close(leak[0]);
  ::close(leak[1]);
}

TEST(Process, KillAndMissingExecutable) {
  process::SpawnOptions o;
  o.exe = "/bin/sleep";
  o.args = {"30"};
  auto child = process::spawn(o);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->running());
  EXPECT_FALSE(child->wait_for(50ms));
  child->kill_and_wait();
  EXPECT_FALSE(child->running());
  EXPECT_EQ(child->try_wait(), 128 + 9);

  o.exe = "/nonexistent/engine";
  auto missing = process::spawn(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
