#include "platform/office/OfficeProgram.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zuvo::test::makeTempDir;

namespace {

// Sets XDG_CONFIG_HOME and HOME for the scope, back as they were after it.
class ConfigEnvironment {
 public:
  ConfigEnvironment(const QByteArray& config, const QByteArray& home)
      : config_(qgetenv("XDG_CONFIG_HOME")), home_(qgetenv("HOME")) {
    qputenv("XDG_CONFIG_HOME", config);
    qputenv("HOME", home);
  }
  ~ConfigEnvironment() {
    qputenv("XDG_CONFIG_HOME", config_);
    qputenv("HOME", home_);
  }

 private:
  QByteArray config_, home_;
};

QString pipeFor(const QByteArray& config, const QByteArray& home) {
  ConfigEnvironment env(config, home);
  return zuvo::office::acceptorPipeName();
}

}  // namespace

// One acceptor per profile: the same profile however $XDG_CONFIG_HOME spells it gives the same
// pipe, the default under $HOME when it is unset or not absolute, and another profile another.
TEST(OfficeProgram, AcceptorPipeFollowsTheProfileByTheConfigRule) {
  const QString mine = pipeFor("/u/conf", "/u");
  EXPECT_TRUE(mine.startsWith("zuvo_writer_")) << mine.toStdString();
  const struct {
    QByteArray config, home;
    bool same;
  } cases[] = {
      {"/u/conf/", "/elsewhere", true},
      {"/u//x/../conf", "/u", true},
      {"", "/u/conf/..", false},
      {"/u/other", "/u", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pipeFor(c.config, c.home) == mine, c.same) << c.config.toStdString() << " " << c.home.toStdString();
  EXPECT_EQ(pipeFor("", "/u"), pipeFor("/u/.config", "/x"));
  EXPECT_EQ(pipeFor("relative/conf", "/u"), pipeFor("/u/.config", "/x"));
  EXPECT_EQ(zuvo::office::defaultProfile("/u/.config/"), "/u/.config/libreoffice/4");
}

// LibreOffice starts in a session of its own, with umask 077 (so its acceptor socket is the
// user's alone) and nothing on stdin; a program that cannot run is refused before any shell.
TEST(OfficeProgram, StartsDetachedWithAnOwnerOnlyUmask) {
  const QString dir = makeTempDir("start");
  const QString program = dir + "/office", report = dir + "/report";
  ASSERT_TRUE(zuvo::test::writeFile(program,
                                    "#!/bin/sh\n"
                                    "{ umask; cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; grep SigIgn /proc/$$/status; echo \"$@\"; } > \"$1.part\"\n"
                                    "mv \"$1.part\" \"$1\"\n"));
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  // What the starter ignores (the writer bridge ignores SIGPIPE) LibreOffice does not inherit.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  const pid_t pid = zuvo::office::startDetached(program, {report, "two words"});
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(zuvo::test::waitUntil([&] { return QFileInfo::exists(report); }, 10s)) << "the program never ran";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  QList<QByteArray> lines = zuvo::test::readFile(report).split('\n');
  ASSERT_EQ(lines.size(), 6) << lines.join('\n').constData();
  const QByteArray ignored = lines.takeAt(3);
  EXPECT_EQ(lines.join('\n'), QByteArray("0077\n") + QByteArray::number(pid) + "\n/dev/null\n" + report.toUtf8() + " two words\n");
  EXPECT_FALSE(ignored.mid(ignored.indexOf('\t') + 1).toULongLong(nullptr, 16) & (1ull << (SIGPIPE - 1))) << ignored.constData();

  EXPECT_EQ(zuvo::office::startDetached(dir + "/missing", {}), -1);
  ASSERT_TRUE(zuvo::test::writeFile(dir + "/plain", "#!/bin/sh\n"));
  EXPECT_EQ(zuvo::office::startDetached(dir + "/plain", {}), -1);
}
