// Test main: a QApplication (offscreen) exists for every test, as in the programs.
//
// Every case starts as it does under ctest, where each runs in a process of its own: with the
// environment the program was started with, in the folder it started in, with empty home and
// XDG folders, and with a test root (ZUVO_TEST_ROOT, where makeTempDir and the fake programs
// write) and a runtime folder of its own, whatever the cases before it left. (The runtime
// folder is a new one, not emptied: a service the session bus started for an earlier case may
// keep its socket there.) So a whole binary passes in any order exactly when its cases do.
#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

class FreshStartForEveryCase : public ::testing::EmptyTestEventListener {
 public:
  FreshStartForEveryCase() : started_(QProcessEnvironment::systemEnvironment()), startedIn_(QDir::currentPath()) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    QDir::setCurrent(startedIn_);  // not a folder of the last case's, which goes below
    restoreEnvironment();
    emptyUserFolders();
    newTestRoot();
  }

 private:
  // Only what a case changed is set again (setenv while a thread reads the environment is a race).
  void restoreEnvironment() const {
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    for (const QString& name : now.keys())
      if (!started_.contains(name)) qunsetenv(name.toLocal8Bit().constData());
    for (const QString& name : started_.keys())
      if (!now.contains(name) || now.value(name) != started_.value(name))
        qputenv(name.toLocal8Bit().constData(), started_.value(name).toLocal8Bit());
  }

  // Only folders tests/isolate made for this run: a binary started by hand never empties the
  // user's own.
  void emptyUserFolders() const {
    const QString root = started_.value(QStringLiteral("ZUVO_TEST_ROOT"));
    if (root.isEmpty()) return;
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const QString folder = QDir::cleanPath(started_.value(QString::fromLatin1(variable)));
      if (!folder.startsWith(QDir::cleanPath(root) + QLatin1Char('/'))) continue;
      const QDir dir(folder);
      for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
        else QFile::remove(entry.filePath());
      }
    }
  }

  // The last case's root goes (its runtime folder with it): nothing of a case is meant to outlive it.
  void newTestRoot() {
    const QString root = started_.value(QStringLiteral("ZUVO_TEST_ROOT"));
    if (root.isEmpty()) return;
    if (!caseRoot_.isEmpty()) QDir(caseRoot_).removeRecursively();
    caseRoot_ = root + QStringLiteral("/case-%1").arg(++cases_);
    const QString runtime = caseRoot_ + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime)) return;
    qputenv("ZUVO_TEST_ROOT", QFile::encodeName(caseRoot_));
    if (started_.contains(QStringLiteral("XDG_RUNTIME_DIR")) &&
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  }

  const QProcessEnvironment started_;
  const QString startedIn_;
  QString caseRoot_;
  int cases_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStartForEveryCase);
  int qargc = 1;
  QApplication app(qargc, argv);
  return RUN_ALL_TESTS();
}
