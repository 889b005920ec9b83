// Lock files of LibreOffice beside a document: which ones still keep it open.
#include "platform/office/OfficeLocks.h"

#include "support/TestSupport.h"
#include "support/OfficeLockFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace zuvo;
using namespace zuvo::officelocks;

// Each case is a lock file's bytes and whether parseLock yields an entry. The first field is the
// author, the third the host and the fifth the profile URL. A semicolon ends the entry, and
// anything after it is ignored.
TEST(OfficeLocks, ParsesLibreOfficesLockEntries) {
  struct Case {
    QByteArray content;
    bool parses;
    QString author, host, profile;
  } cases[] = {
      {",root,vm,11.12.2026 03:24,file:///tmp/lolx/profile;", true, "", "vm", "file:///tmp/lolx/profile"},
      // Commas, semicolons and backslashes of a field are escaped.
      {"M\\, Ann\\;\\\\,ann,pc.example.org,01.02.2026 10:00,file:///home/ann/.config/libreoffice/4;", true,
       "M, Ann;\\", "pc.example.org", "file:///home/ann/.config/libreoffice/4"},
      {",u,h,d,file:///p;trailing", true, "", "h", "file:///p"},
      {"fake-word,1234\n", false, {}, {}, {}},  // another program's lock
      {",u,h,d,file:///p", false, {}, {}, {}},  // cut short
      {",u,h,file:///p;", false, {}, {}, {}},
      {",u,,d,file:///p;", false, {}, {}, {}},
      {",u,h,d,http://x/p;", false, {}, {}, {}},
      {"", false, {}, {}, {}},
  };
  // The ASSERT stops the whole test at the first case whose parse outcome is wrong and prints its
  // content. Fields are compared only for cases that parse.
  for (const Case& c : cases) {
    const auto e = parseLock(c.content);
    ASSERT_EQ(e.has_value(), c.parses) << c.content.constData();
    if (!e) continue;
    EXPECT_EQ(e->author, c.author);
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->profileUrl, c.profile);
  }
}

// The pipe name a LibreOffice with that profile made (its hash bytes without leading zeros).
TEST(OfficeLocks, SingleInstancePipeOfAProfile) {
  // The expected name is fixed, so any change in how the name is built from the profile URL and
  // the second argument fails here.
  EXPECT_EQ(singleInstancePipe("file:///tmp/lolx/profile", 0),
            "/tmp/OSL_PIPE_0_SingleOfficeIPC_bd9c7911f71d1620be370dc84b3567c");
}

// Case is ignored. A bare name matches a full name whose first label it is, and the reverse. Two
// full names with different domains differ, vm2 is not vm, and empty names never match.
TEST(OfficeLocks, HostNamesMatchWithOrWithoutTheirDomain) {
  EXPECT_TRUE(sameHost("vm", "vm"));
  EXPECT_TRUE(sameHost("VM", "vm.example.org"));
  EXPECT_TRUE(sameHost("vm.example.org", "vm"));
  EXPECT_FALSE(sameHost("vm.example.org", "vm.other.org"));
  EXPECT_FALSE(sameHost("vm2", "vm"));
  EXPECT_FALSE(sameHost("", ""));
}

// Where a LibreOffice process keeps its profile, from what /proc shows of it.
TEST(OfficeLocks, ProfileOfALibreOfficeProcess) {
  // A UserInstallation URL given with -env: or --env: wins, its escapes decoded and its dot
  // segments and trailing slash dropped. Otherwise the default profile goes under an absolute
  // XDG_CONFIG_HOME, or else under HOME/.config. An unresolved variable, no usable setting or
  // empty lists give an empty string.
  struct Case {
    QByteArrayList arguments, environment;
    QString profile;
  } cases[] = {
      {{"/usr/lib/libreoffice/program/soffice.bin", "-env:UserInstallation=file:///tmp/p%20q/./profile/", "--norestore"},
       {"HOME=/home/ann"},
       "/tmp/p q/profile"},
      {{"soffice.bin", "--env:UserInstallation=file:///tmp/x"}, {}, "/tmp/x"},
      {{"soffice.bin", "--writer"}, {"HOME=/home/ann", "XDG_CONFIG_HOME=/cfg/ann"}, "/cfg/ann/libreoffice/4"},
      {{"soffice.bin"}, {"XDG_CONFIG_HOME=", "HOME=/home/ann"}, "/home/ann/.config/libreoffice/4"},
      {{"soffice.bin"}, {"XDG_CONFIG_HOME=relative", "HOME=/home/ann/"}, "/home/ann/.config/libreoffice/4"},
      // Nothing to tell it by.
      {{"soffice.bin", "-env:UserInstallation=$SYSUSERCONFIG/lo"}, {"HOME=/home/ann"}, ""},
      {{"soffice.bin"}, {"XDG_CONFIG_HOMEX=/cfg"}, ""},
      {{}, {}, ""},  // a zombie's empty files
  };
  for (const Case& c : cases)
    EXPECT_EQ(processProfile(c.arguments, c.environment), c.profile) << c.arguments.join(' ').constData();
}

// Held unless this host's process table proves the LibreOffice gone: its pipe's absence or age
// proves nothing.
TEST(OfficeLocks, ALockIsLeftOverOnlyWhenItsLibreOfficeIsProvedGone) {
  using P = test::OfficeInstance::Profile;
  // listening keeps the started instance alive, pipeRemoved deletes its socket file, and process
  // starts a further process with that kind of profile.
  struct Case {
    const char* what;
    bool listening, pipeRemoved;
    std::optional<P> process;
    int lockAge;  // seconds the lock is dated back
    LockState state;
    bool groupMayConnect = false;  // a LibreOffice its user started with umask 002
  } cases[] = {
      {"nothing runs", false, true, {}, 0, LockState::LeftOver},
      {"a socket nobody listens on", false, false, {}, 0, LockState::LeftOver},
      {"its pipe answers", true, false, {}, 0, LockState::Held},
      {"its pipe answers, lock dated before the pipe", true, false, {}, 4, LockState::Held},
      {"its pipe answers, its group may connect", true, false, {}, 0, LockState::Held, true},
      {"its process runs, pipe removed", false, true, P::OnCommandLine, 0, LockState::Held},
      {"its process runs with the default profile, pipe removed", false, true, P::AsDefault, 4, LockState::Held},
      {"its process runs, pipe dead", false, false, P::OnCommandLine, 4, LockState::Held},
      {"only another profile's process runs", false, true, P::Other, 0, LockState::LeftOver},
  };
  // Each case builds a fresh folder, document and instance. The lock is then aged, the pipe's mode
  // widened, the instance killed, its pipe removed and another process started, in that order, so
  // lockState judges only the final arrangement.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = test::makeTempDir();
    const QString doc = dir + "/Brief_T1.docx";
    ASSERT_TRUE(test::writeFile(doc, "x"));
    test::OfficeInstance office;
    ASSERT_TRUE(office.start());
    const QString lock = office.writeLock(doc);
    ASSERT_FALSE(lock.isEmpty());
    if (c.lockAge) test::ageFile(lock, c.lockAge);
    if (c.groupMayConnect) {
      // Group write permission on the socket still leaves an answering pipe enough to keep the
      // lock held.
      ASSERT_EQ(::chmod(QFile::encodeName(office.pipePath()).constData(), 0775), 0);
    }
    // Without pipeRemoved, killing the instance leaves a socket file that no one listens on.
    if (!c.listening) office.kill();
    if (c.pipeRemoved) {
      ASSERT_TRUE(QFile::remove(office.pipePath()));
    }
    // This process keeps the lock held only when its profile is the lock's. P::Other leaves the
    // lock LeftOver.
    if (c.process) {
      ASSERT_TRUE(office.run(*c.process));
    }
    EXPECT_EQ(lockState(lock), c.state);
  }
}

// Locks no one can judge stay held.
TEST(OfficeLocks, LocksOfOthersAreNeverLeftOver) {
  const QString dir = test::makeTempDir();
  test::OfficeInstance office;
  const QString lock = office.writeLock(dir + "/Brief_T1.docx");
  ASSERT_FALSE(lock.isEmpty());
  // Rewritten to name another host, the lock cannot be judged by this host's process table, so it
  // is Unknown and not LeftOver.
  ASSERT_TRUE(test::writeFile(lock, office.lockContent("elsewhere.example.org")));
  EXPECT_EQ(lockState(lock), LockState::Unknown);
  // Content that does not parse is Unknown as well.
  ASSERT_TRUE(test::writeFile(lock, "fake-word,1\n"));
  EXPECT_EQ(lockState(lock), LockState::Unknown);
  // So is a lock path with no file at it.
  EXPECT_EQ(lockState(dir + "/.~lock.missing#"), LockState::Unknown);
}
