// Scanned pages as files: JPEG pages named "Scan.jpeg", "Scan 1.jpeg", "Scan 2.jpeg", ...
// in the scan folder, each complete under its final name before anyone hears of it; once the
// scan is over, "Scan.jpeg" becomes "Scan 0.jpeg".
#pragma once

#include "platform/core/SerialWorker.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace zuvo::scan {

// The document name of the scanner window's pages.
inline const QString kScanDocumentName = QStringLiteral("Scan");

// index 0: "<name>.jpeg"; index n: "<name> n.jpeg".
QString scanPageName(const QString& documentName, int index);

// Removes whatever is at the path (a symbolic link itself, never what it points to) and
// makes the folder again; failures are logged and the caller goes on.
void resetScanFolder(const QString& path);

// Once a scan is over, its first page "<name>.jpeg" takes the name "<name> 0.jpeg", under
// which it sorts before "<name> 1.jpeg" wherever pages are listed. A missing first page or a
// failed rename is logged.
void settleFirstPageName(const QString& folder, const QString& documentName);

struct ScanPageResult {
  QString path;   // the page, when written
  QString error;  // why not, otherwise
};

// Writes the image as a JPEG (quality 95, dpi in the file when > 0) to a temporary file in
// folder, then moves it to the first free page name from *nextIndex on, never replacing a
// file; *nextIndex becomes the index after the one used.
ScanPageResult writeScanPage(const QImage& image, int dpi, const QString& folder,
                             const QString& documentName, int* nextIndex);

// The pages of one scan at a time, written in the order they came on one thread of their own,
// so that a big page never holds up the window. Its signals and callbacks come on the thread
// that made it. Once a page of a scan cannot be written, the scan's later pages are dropped:
// a scan never has a gap in its pages.
class ScanPageWriter : public QObject {
  Q_OBJECT
 public:
  explicit ScanPageWriter(QObject* parent = nullptr);
  // Drops the pages not written yet; waits for the one being written.
  ~ScanPageWriter() override;

  // A new scan: its pages go into folder under documentName's page names, from index 0 on.
  // The pages of an earlier scan not written yet are dropped, and its waiting callbacks
  // never run; returns once no page of it is being written.
  void begin(const QString& folder, const QString& documentName);
  // begin(), then the folder is emptied (resetScanFolder): the pages of an earlier attempt
  // never go out with this scan's, nor keep its first page from its name.
  void beginInEmptyFolder(const QString& folder, const QString& documentName);
  QString folder() const { return folder_; }
  QString documentName() const { return documentName_; }

  // A page of the current scan, written after those added before it.
  void add(const QImage& image, int dpi);
  // done runs once every page added so far has been written (or dropped) and announced; at
  // once when none is outstanding.
  void whenWritten(std::function<void()> done);
  // Pages added and not yet announced.
  int pending() const { return pending_; }
  // The first write error of the current scan; empty when none.
  QString failure() const { return failure_; }

 signals:
  void pageWritten(const QString& path);
  // The first page of the scan that could not be written; the later ones are dropped.
  void pageFailed(const QString& error);

 private:
  struct Job {
    quint64 scan = 0;
    QImage image;
    int dpi = 0;
    QString folder, documentName;
  };
  struct Result {
    quint64 scan = 0;
    ScanPageResult page;
    bool dropped = false;
  };
  void write(Job& job);
  void delivered(const Result& result);

  // Main thread.
  QString folder_, documentName_;
  int pending_ = 0;
  QString failure_;
  std::vector<std::function<void()>> waiting_;
  quint64 scan_ = 0;

  // Writing thread only.
  quint64 workerScan_ = 0;
  int nextIndex_ = 0;
  bool workerFailed_ = false;

  SerialWorker worker_{{.threadName = "zuvo-pages", .atStop = SerialWorker::AtStop::DropQueued}};  // last: goes first
};

}  // namespace zuvo::scan
