/*
 * Tests the word-processor bridge from the outside: `commandLines` turns a desktop entry's Exec
 * line into argument lists, `isInstalled` finds the entry through the XDG lookup, and `openFile`,
 * `printFiles`, `runScript` and `postUserNotification` reach a `FakeWordProcessor` that plays the
 * running program and journals what it received. Each test sets `XDG_DATA_DIRS` (and some set
 * `XDG_DATA_HOME`) right before its calls, and the install case changes them between calls, so the
 * lookup is read afresh each time. Script edits land in the fake's open copy of a document, while
 * the file on disk stays as written until the fake saves it.
 */
#include "platform/desktop/WordProcessor.h"

#include "support/FakeWordProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <algorithm>
#include <sys/stat.h>

namespace wp = zuvo::wordprocessor;
using zuvo::test::FakeWordProcessor;
using zuvo::test::makeTempDir;
using zuvo::test::readFile;
using zuvo::test::waitUntil;
using zuvo::test::writeFile;

namespace {

// The placeholder script as the editor sends it (indentation is free).
QString placeholderScript(const QString& path, const QString& tag, const QString& value) {
  // Path, tag and value are spliced in unescaped, so a caller passes quotes already escaped, as
  // `Ann \\\"A\\\"` does; a value holding a newline splits the quoted string, and the test at 401
  // expects such a script to give no result.
  return QStringList{
      "tell application \"Microsoft Word\"",
      "  set theDocFile to POSIX file \"" + path + "\"",
      "  set theDocName to name of (info for theDocFile)",
      "  open theDocFile",
      "  set theDocument to document theDocName",
      "  set myRange to text object of theDocument",
      "  move end of range (text object of document 1) by a character item count -1",
      "  set myFind to find object of selection",
      "  clear formatting myFind",
      "  set match whole word of myFind to true",
      "  set match case of myFind to true",
      "  set forward of myFind to false",
      "  repeat while execute find myFind find text \"" + tag + "\"",
      "    set replace selection of settings to true",
      "    type text selection text \"" + value + "\"",
      "  end repeat",
      "end tell"}
      .join('\n');
}

// Gives 0 when `stat` fails. The save test compares inodes to tell a save in place (same inode)
// from a save by rename (a new one).
ino_t inode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// The entry feeds the field codes: `%i` becomes "--icon" plus its icon, `%c` its name and `%k` its
// path. In the last coded case "app %i --name=%c 100%% %k %d" becomes app, --icon, word-icon,
// --name=Word, 100%, /apps/w.desktop, and `%d` leaves nothing.
TEST(WordProcessorExec, CommandLinesFollowTheFieldCodes) {
  wp::detail::DesktopEntry entry;
  entry.name = "Word";
  entry.icon = "word-icon";
  entry.path = "/apps/w.desktop";
  struct Case {
    QString exec;
    QStringList files;
    QList<QStringList> expected;
  } cases[] = {
      {"app %F", {"/a", "/b"}, {{"app", "/a", "/b"}}},
      {"app %U", {"/a", "/b"}, {{"app", "/a", "/b"}}},
      {"app %f", {"/a", "/b"}, {{"app", "/a"}, {"app", "/b"}}},
      {"app %u", {"/a"}, {{"app", "/a"}}},
      {"app %F", {}, {{"app"}}},
      {"app --file=%f", {"/a"}, {{"app", "--file=/a"}}},
      {"app", {"/a"}, {{"app"}}},
      {"\"/opt/my app/run\" \"say \\\"hi\\\" \\$HOME \\\\\" %F", {"/x y"},
       {{"/opt/my app/run", "say \"hi\" $HOME \\", "/x y"}}},
      {"app %i --name=%c 100%% %k %d", {}, {{"app", "--icon", "word-icon", "--name=Word", "100%", "/apps/w.desktop"}}},
      {"app \"open quote", {"/a"}, {}},
      {"", {"/a"}, {}},
      {"  ", {"/a"}, {}},
  };
  // `%F`/`%U` give one command with every file, `%f`/`%u` one command per file, and `%F` with no
  // files still runs once. A code inside a word substitutes in place, and an Exec line with no
  // code drops the files. Quoting with backslash-escaped `"`, `$` and `\` is undone. An unclosed
  // quote, or an empty or blank Exec, gives no command at all.
  for (const Case& c : cases)
    EXPECT_EQ(wp::detail::commandLines(c.exec, c.files, entry), c.expected) << c.exec.toStdString();
}

// The entry in `XDG_DATA_HOME` decides whenever it exists: hidden, or not an application, it masks
// a valid one in the data dirs. `TryExec` must name a file that exists, either absolute or found
// through `PATH`.
TEST(WordProcessorEntry, InstalledByTheXdgLookupRules) {
  const QString valid = "[Desktop Entry]\nType=Application\nName=W\nExec=/bin/true %F\n";
  struct Case {
    const char* name;
    QString home;  // entry in $XDG_DATA_HOME/applications (empty: none)
    QString system;  // entry in the first $XDG_DATA_DIRS folder
    bool installed;
  } cases[] = {
      {"none", "", "", false},
      {"in home", valid, "", true},
      {"in data dirs", "", valid, true},
      {"hidden in home masks data dirs", valid + "Hidden=true\n", valid, false},
      {"home entry decides over data dirs", "[Desktop Entry]\nType=Link\nURL=x\n", valid, false},
      {"not an application", "[Desktop Entry]\nType=Link\nExec=/bin/true\n", "", false},
      {"no main group", "[Something]\nType=Application\nExec=/bin/true\n", "", false},
      {"try-exec missing", valid + "TryExec=/nonexistent/word\n", "", false},
      {"try-exec absolute", valid + "TryExec=/bin/sh\n", "", true},
      {"try-exec in PATH", valid + "TryExec=sh\n", "", true},
      {"hidden false", valid + "Hidden=false\n", "", true},
  };
  for (const Case& c : cases) {
    // Fresh folders for each case, so no file written by an earlier case is found.
    const QString home = makeTempDir("home"), sys = makeTempDir("sys");
    QDir().mkpath(home + "/applications");
    QDir().mkpath(sys + "/applications");
    if (!c.home.isEmpty()) writeFile(home + "/applications/com.microsoft.Word.desktop", c.home.toUtf8());
    if (!c.system.isEmpty()) writeFile(sys + "/applications/com.microsoft.Word.desktop", c.system.toUtf8());
    qputenv("XDG_DATA_HOME", home.toUtf8());
    // The first data dir is an empty folder, so the lookup must go past a folder without the entry
    // to reach `sys`.
    qputenv("XDG_DATA_DIRS", (makeTempDir("empty") + ":" + sys).toUtf8());
    EXPECT_EQ(wp::isInstalled(), c.installed) << c.name;
  }
}

TEST(WordProcessorEntry, NoEntryMeansNothingRunsAndNoScriptResult) {
  qputenv("XDG_DATA_DIRS", makeTempDir("empty").toUtf8());
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(wp::isInstalled());
  EXPECT_FALSE(wp::openFile("/tmp/x.docx"));
  EXPECT_FALSE(wp::printFiles({"/tmp/x.docx"}));
  QString why;
  EXPECT_FALSE(wp::runScript("tell application \"Microsoft Word\"\nend tell", &why).has_value());
  EXPECT_EQ(why, "the word processor is not installed");
  EXPECT_LT(t.elapsed(), 10'000);  // no wait for a name nobody will take
}

// With the data dirs empty, the fake alone makes the word processor installed.
TEST(WordProcessorFake, ScriptLaunchesTheWordProcessorAndFillsTheDocument) {
  qputenv("XDG_DATA_DIRS", makeTempDir("empty").toUtf8());
  FakeWordProcessor fake;
  ASSERT_TRUE(wp::isInstalled());
  ASSERT_FALSE(fake.isRunning());
  const QString dir = makeTempDir("doc");
  const QString doc = dir + "/Letter_ABC.docx";
  // The text tests the find options: `<<name>>` differs in case and `<<Name>>s` is no whole word,
  // so both stay, while the other three tags are replaced.
  writeFile(doc, "Dear <<Name>>,\r\n<<Name>> and <<name>> and <<Name>>s and <<Name>>.");

  // Not running: the script starts it, as "tell application" would.
  const auto result = wp::runScript(placeholderScript(doc, "<<Name>>", "Ann \\\"A\\\""));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(fake.text(doc), "Dear Ann \"A\",\r\nAnn \"A\" and <<name>> and <<Name>>s and Ann \"A\".");
  // The `~$` owner file sits next to the document while the fake holds it open, yet the file
  // itself is unchanged, since nothing saved it.
  EXPECT_TRUE(QFileInfo::exists(dir + "/~$Letter_ABC.docx"));
  EXPECT_EQ(readFile(doc), "Dear <<Name>>,\r\n<<Name>> and <<name>> and <<Name>>s and <<Name>>.");

  // Scripts the word processor does not understand, or refuses, give no result.
  EXPECT_FALSE(wp::runScript("tell application \"Microsoft Word\" to quit").has_value());
  EXPECT_FALSE(wp::runScript(placeholderScript(doc, "<<A>>", "line\nbreak")).has_value());
  // The word processor's reason reaches the caller.
  QString why;
  EXPECT_FALSE(wp::runScript("tell application \"Microsoft Word\" to quit", &why).has_value());
  EXPECT_EQ(why, "script not understood");
  fake.setFailScripts(true);
  EXPECT_FALSE(wp::runScript(placeholderScript(doc, "<<Name>>", "B"), &why).has_value());
  EXPECT_EQ(why, "scripts fail (told by the test)");
  fake.setFailScripts(false);

  const QStringList outcomes = [&] {
    QStringList o;
    for (const auto& line : fake.journal("script")) o << line["outcome"].toString();
    return o;
  }();
  // Five scripts reached the fake: the fill, the two quits and the newline value (refused), and
  // the one sent while told to fail.
  EXPECT_EQ(outcomes, (QStringList{"ok", "refused", "refused", "refused", "failed"}));
}

TEST(WordProcessorFake, OpenPrintAndNotifyReachTheRunningInstance) {
  qputenv("XDG_DATA_DIRS", makeTempDir("empty").toUtf8());
  // With the `office` lock kind, an open document gets a `.~lock.<name>#` file beside it. With
  // notifications on, the fake also takes the desktop notifications that `postUserNotification`
  // sends.
  FakeWordProcessor fake({.lock = "office", .notifications = true});
  ASSERT_TRUE(fake.start());
  const QString dir = makeTempDir("doc");
  const QString a = dir + "/a b.docx", b = dir + "/b.docx";
  writeFile(a, "A");
  writeFile(b, "B");

  ASSERT_TRUE(wp::openFile(a));
  ASSERT_TRUE(waitUntil([&] { return fake.documents().contains(a); }));
  EXPECT_TRUE(QFileInfo::exists(dir + "/.~lock.a b.docx#"));

  ASSERT_TRUE(wp::printFiles({b, a}));
  ASSERT_TRUE(waitUntil([&] { return !fake.journal("print").isEmpty(); }));
  // The print request carries the paths in the order given, b before a, not sorted.
  EXPECT_EQ(fake.journal("print").first()["paths"].toArray(), (QJsonArray{b, a}));

  zuvo::postUserNotification("Downloading...", "Downloading document...");
  ASSERT_TRUE(waitUntil([&] { return !fake.journal("notify").isEmpty(); }));
  EXPECT_EQ(fake.journal("notify").first()["summary"].toString(), "Downloading...");
  EXPECT_EQ(fake.journal("notify").first()["body"].toString(), "Downloading document...");

  // Insertion at the selection replaces the selected text.
  ASSERT_TRUE(fake.setSelection(a, 0, 1));
  ASSERT_TRUE(wp::runScript("tell application \"Microsoft Word\"\n  set replace selection of settings to true\n"
                            "  type text selection text \"<<X>>\"\nend tell")
                  .has_value());
  EXPECT_EQ(fake.text(a), "<<X>>");

  // Saving in place keeps the file, saving by rename replaces it; closing drops the lock.
  const ino_t before = inode(a);
  ASSERT_TRUE(fake.save(a));
  EXPECT_EQ(inode(a), before);
  EXPECT_EQ(readFile(a), "<<X>>");
  ASSERT_TRUE(fake.saveAndClose(a, "rename"));
  EXPECT_NE(inode(a), before);
  EXPECT_FALSE(QFileInfo::exists(dir + "/.~lock.a b.docx#"));
  // Hidden files are counted too, so a leftover lock file or dot-named temporary would show.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2);  // a, b: no temporary left
}

TEST(WordProcessorFake, NoPrintActionPrintsNothing) {
  qputenv("XDG_DATA_DIRS", makeTempDir("empty").toUtf8());
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  QDir().mkpath(apps);
  writeFile(apps + "/com.microsoft.Word.desktop",
            "[Desktop Entry]\nType=Application\nExec=/bin/true %F\n[Desktop Action Print]\nExec=/bin/true %F\n");
  EXPECT_TRUE(wp::isInstalled());
  // A `[Desktop Action Print]` group alone is not enough: the `Actions` key must name it.
  EXPECT_FALSE(wp::printFiles({"/tmp/a"}));  // the action is not listed in Actions
}

// The print action's end reaches the caller without blocking it: per command, its files, exit
// code and stderr lines; a command that cannot start is reported too.
TEST(WordProcessorEntry, PrintReportsHowEachCommandEnded) {
  qputenv("XDG_DATA_DIRS", makeTempDir("empty").toUtf8());
  const QString dir = makeTempDir("print");
  const QString script = dir + "/print.sh";
  // The script exits 3 at the first argument containing "bad", after writing one line to stderr.
  // So under `%f` "/x/good" ends with 0 and no lines and "/x/bad" with 3, while under `%F` the
  // single command for both ends with 3.
  writeFile(script, "#!/bin/sh\nfor f; do case \"$f\" in *bad*) echo \"$f was not printed: jammed\" >&2; exit 3;; esac; done\n");
  ::chmod(QFile::encodeName(script).constData(), 0700);
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  QDir().mkpath(apps);
  const struct {
    const char* exec;
    QList<wp::PrintOutcome> expected;  // in the order of the files
  } cases[] = {
      {"%f", {{{"/x/good"}, 0, {}}, {{"/x/bad"}, 3, {"/x/bad was not printed: jammed"}}}},
      {"%F", {{{"/x/good", "/x/bad"}, 3, {"/x/bad was not printed: jammed"}}}},
  };
  for (const auto& c : cases) {
    writeFile(apps + "/com.microsoft.Word.desktop",
              ("[Desktop Entry]\nType=Application\nExec=/bin/true %F\nActions=Print;\n[Desktop Action Print]\nExec=" +
               script + " " + c.exec + "\n").toUtf8());
    QList<wp::PrintOutcome> ended;
    ASSERT_TRUE(wp::printFiles({"/x/good", "/x/bad"}, [&](const wp::PrintOutcome& o) { ended << o; }));
    ASSERT_TRUE(waitUntil([&] { return ended.size() == c.expected.size(); })) << c.exec;
    // Outcomes may arrive in any order. Sorting by last file descending puts "/x/good" before
    // "/x/bad" ('g' > 'b'), matching the expected lists.
    std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.files.last() > b.files.last(); });
    for (qsizetype i = 0; i < ended.size(); ++i) {
      EXPECT_EQ(ended[i].files, c.expected[i].files) << c.exec;
      EXPECT_EQ(ended[i].exitCode, c.expected[i].exitCode) << c.exec;
      EXPECT_EQ(ended[i].errorLines, c.expected[i].errorLines) << c.exec;
    }
  }
  // A program that does not exist cannot start: its outcome has exit code -1 and at least one
  // error line.
  writeFile(apps + "/com.microsoft.Word.desktop",
            "[Desktop Entry]\nType=Application\nExec=/bin/true %F\nActions=Print;\n[Desktop Action Print]\nExec=" +
                (dir + "/missing %F\n").toUtf8());
  QList<wp::PrintOutcome> ended;
  ASSERT_TRUE(wp::printFiles({"/x/good"}, [&](const wp::PrintOutcome& o) { ended << o; }));
  ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
  EXPECT_EQ(ended.first().exitCode, -1);
  EXPECT_FALSE(ended.first().errorLines.isEmpty());
}
