/*
 * Checks how checkPipe sorts a path by its owner and mode. listenAt makes a real listening socket
 * with a chosen mode, and each socket is judged once for this user and once for another user ID. A
 * regular file and a missing path are checked last.
 */
#include "platform/office/OfficePipes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace op = zuvo::officepipes;

namespace {

// A listening socket at the path with this mode; its descriptor (-1 on failure).
int listenAt(const QString& path, mode_t mode) {
  const QByteArray p = QFile::encodeName(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // chmod comes after bind because bind is what creates the socket file. If any step fails, an
  // open descriptor is closed and -1 is returned.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::chmod(p.constData(), mode) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Only a socket of the user's that no one else may connect to (write permission is what
// connecting takes) is trusted.
TEST(OfficePipes, OnlyAnOwnerOnlySocketOfTheUserIsTrusted) {
  const QString dir = zuvo::test::makeTempDir("pipes");
  const uid_t me = ::getuid();
  // Group or other write bits make a socket Exposed. Read or execute bits for others, as in 0755,
  // leave it Ours.
  const struct {
    mode_t mode;
    op::PipeState expected;
  } sockets[] = {
      {0700, op::PipeState::Ours},    {0755, op::PipeState::Ours},    {0600, op::PipeState::Ours},
      {0770, op::PipeState::Exposed}, {0720, op::PipeState::Exposed}, {0702, op::PipeState::Exposed},
      {0777, op::PipeState::Exposed},
  };
  for (const auto& c : sockets) {
    const QString path = dir + QStringLiteral("/s%1").arg(c.mode, 0, 8);
    const int fd = listenAt(path, c.mode);
    ASSERT_GE(fd, 0) << std::oct << c.mode;
    EXPECT_EQ(op::checkPipe(path, me), c.expected) << std::oct << c.mode;
    // Checked against another user ID, the same socket is Foreign at every mode in the table,
    // because its owner is not that user.
    EXPECT_EQ(op::checkPipe(path, me + 1), op::PipeState::Foreign) << std::oct << c.mode;
    ::close(fd);
  }
  ASSERT_TRUE(zuvo::test::writeFile(dir + "/file", "x"));
  // A regular file of the user's own is Foreign, not Ours. Only a path with nothing at it gives
  // Absent.
  EXPECT_EQ(op::checkPipe(dir + "/file", me), op::PipeState::Foreign);
  EXPECT_EQ(op::checkPipe(dir + "/missing", me), op::PipeState::Absent);
}
