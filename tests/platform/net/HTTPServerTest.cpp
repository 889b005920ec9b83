// The HTTP server's start: what it refuses, and that a refused start leaves a running server
// as it was. Serving itself is tested through the bridge (tests/bridge_server).
#include "platform/net/HTTPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using zuvo::http::HTTPConnection;
using zuvo::http::HTTPServer;

namespace {

// Whether something listens on the loopback port.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

TEST(HTTPServer, RefusedStartsSayWhyAndLeaveARunningServerServing) {
  HTTPServer running;
  running.setConnectionClass<HTTPConnection>();
  QString error;
  ASSERT_TRUE(running.start(&error)) << error.toStdString();
  const std::uint16_t port = running.listeningPort();
  ASSERT_TRUE(accepts(port));

  const struct {
    const char* name;
    std::function<bool(QString*)> start;
    QString expected;
  } cases[] = {
      {"a second start", [&](QString* e) { return running.start(e); }, "The server is already running"},
      {"no connection class", [](QString* e) { return HTTPServer().start(e); }, "No connection class is set"},
      {"an interface that is no address",
       [](QString* e) {
         HTTPServer s;
         s.setConnectionClass<HTTPConnection>();
         s.setInterface(" nowhere ");
         return s.start(e);
       },
       "Unknown interface nowhere"},
      {"a port taken",
       [&](QString* e) {
         HTTPServer s;
         s.setConnectionClass<HTTPConnection>();
         s.setPort(port);
         return s.start(e);
       },
       QString("Address already in use (127.0.0.1 port %1)").arg(port)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString why;
    EXPECT_FALSE(c.start(&why));
    EXPECT_EQ(why, c.expected);
  }
  EXPECT_TRUE(running.isRunning());
  EXPECT_TRUE(accepts(port)) << "the refused starts closed the running server's port";
}
