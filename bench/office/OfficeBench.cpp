// How long a letter takes from the editor's notification until it is open in LibreOffice with
// its placeholders filled (the editor's "Replacing placeholders completed"), with LibreOffice
// not running yet (a new profile, then an existing one) and running, next to LibreOffice's own
// load of the same letter, started cold and running; and the resident memory of
// ZuvoWriterBridge and of LibreOffice meanwhile. Real editor, bridge and LibreOffice
// (headless), the fake document server.
#include "editor/GlobalData.h"
#include "platform/office/OfficeProgram.h"

#include "support/EditorProcess.h"
#include "support/FakeDocumentServer.h"
#include "support/TestSupport.h"
#include "support/WriterSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace zuvo::test;
using namespace std::chrono_literals;

namespace {

FakeDocumentServer* server = nullptr;
EditorProcess* editor = nullptr;
QByteArray letter;

// Milliseconds from the notification to the filled letter; -1 when it never came.
double openLetter(const QString& token) {
  const QString name = "Brief_" + token + ".docx";
  server->route("GET /docs/" + name, FakeReply{.body = letter});
  QElapsedTimer t;
  t.start();
  EditorProcess::post({{"action", "DownloadDoc"},
                       {"download_url", server->url("/docs/" + name)},
                       {"upload_url", server->url("/")},
                       {"placeholder_url", server->url("/ph.xml")},
                       {"is_new_doc", "0"}});
  if (!editor->waitForOutput(name + " : Replacing placeholders completed", 120s)) return -1;
  return double(t.nsecsElapsed()) / 1e6;
}

bool closeLetter(const QString& token) {
  const QString folder = GlobalData::sharedGlobalData().getDocumentDownloadURL().toLocalFile() + token;
  return officeUser({"close", folder + "/Brief_" + token + ".docx"}) == 0 &&
         waitUntil([&] { return !QFile::exists(folder); }, 30s);
}

void stopOffice() {
  stopWriterBridge();
  if (const qint64 pid = officePid()) {
    ::kill(pid_t(pid), SIGKILL);
    waitUntil([pid] { return !QFile::exists(QString("/proc/%1").arg(pid)); });
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// LibreOffice alone loading the letter (and closing it again) over its pipe, as the bridge
// asks it to: milliseconds, -1 when it failed. Cold: from starting soffice, as the bridge does,
// until the letter is loaded.
double officeLoad(const QString& path, bool cold) {
  QElapsedTimer t;
  t.start();
  if (cold && !QProcess::startDetached(zuvo::office::program(),
                                       {"--headless", "--accept=pipe,name=" + officePipe() + ";urp;", "--nologo"}))
    return -1;
  QByteArray out;
  if (officeUser({"load", path}, &out) != 0) return -1;
  return cold ? double(t.nsecsElapsed()) / 1e6 : out.trimmed().toDouble();
}

void printLine(const char* what, const std::vector<double>& v) {
  std::printf("  %-44s median %6.0f ms (%.0f to %.0f ms, %zu runs)\n", what, median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const QString letters = makeTempDir("letters");
  runProgram("/usr/bin/python3", {sourcePath("tests/writer_bridge/make_letter.py"), letters + "/l.docx",
                                  "Dear <<Na|me>>,", "Greetings from <<City>>."});
  letter = readFile(letters + "/l.docx");
  FakeDocumentServer documentServer;
  EditorProcess editorProcess;
  server = &documentServer;
  editor = &editorProcess;
  documentServer.route("GET /ph.xml", FakeReply{.body = "<l><Name>Ann Smith</Name><City>Bern</City></l>"});
  documentServer.route("POST /plugin/upload.php", QList<FakeReply>(10, FakeReply{}));
  editorProcess.environment().insert("ZUVO_OFFICE_HEADLESS", "1");
  editorProcess.environment().insert("XDG_DATA_DIRS", makeTempDir("no-apps"));
  if (!installWriterEntry() || !documentServer.start() || !editorProcess.start()) {
    std::fprintf(stderr, "could not start the editor and the document server\n");
    return 1;
  }

  const double coldNew = openLetter("COLDA");
  const qint64 bridgeStart = residentKb(writerBridgePid());
  closeLetter("COLDA");

  std::vector<double> cold, warm, officeCold, officeWarm;
  for (int i = 0; i < runs; ++i) {
    stopOffice();
    const QString token = QString("COLD%1").arg(i);
    cold.push_back(openLetter(token));
    closeLetter(token);
  }
  qint64 bridgePeak = 0, officeOpen = 0;
  for (int i = 0; i < runs; ++i) {
    const QString token = QString("WARM%1").arg(i);
    warm.push_back(openLetter(token));
    bridgePeak = std::max(bridgePeak, residentKb(writerBridgePid()));
    officeOpen = std::max(officeOpen, residentKb(officePid()));
    closeLetter(token);
  }
  const qint64 bridgeEnd = residentKb(writerBridgePid());
  const qint64 officeIdle = residentKb(officePid());
  const QString path = letters + "/l.docx";
  for (int i = 0; i < runs; ++i) officeWarm.push_back(officeLoad(path, false));
  for (int i = 0; i < runs; ++i) {
    stopOffice();
    officeCold.push_back(officeLoad(path, true));
  }

  std::printf("notification to filled letter (2 placeholders, .docx):\n");
  std::printf("  %-44s        %6.0f ms\n", "LibreOffice not running, new profile:", coldNew);
  printLine("LibreOffice not running, existing profile:", cold);
  printLine("LibreOffice running:", warm);
  std::printf("LibreOffice's own load of the same letter:\n");
  printLine("not running (start, then load):", officeCold);
  printLine("running:", officeWarm);
  std::printf("resident memory:\n");
  std::printf("  ZuvoWriterBridge: %lld kB after the first letter, %lld kB peak, %lld kB at the end\n",
              static_cast<long long>(bridgeStart), static_cast<long long>(bridgePeak),
              static_cast<long long>(bridgeEnd));
  std::printf("  soffice.bin: %lld kB peak with a letter open, %lld kB after the last one closed\n", static_cast<long long>(officeOpen),
              static_cast<long long>(officeIdle));
  stopOffice();
  const auto failed = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double x) { return x < 0; }); };
  return coldNew < 0 || failed(cold) || failed(warm) || failed(officeCold) || failed(officeWarm) ? 1 : 0;
}
