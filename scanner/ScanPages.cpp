/*
 * Writes scanned images as JPEG page files and gives a finished scan's first page its settled
 * name. ScanPageWriter tags each scan in begin, and add posts a Job with that tag to a serial
 * worker. There, write calls writeScanPage with a per-scan index and failure flag, and a queued
 * call brings each Result back to delivered. delivered ignores earlier scans' results, emits one
 * signal per page and runs whenWritten callbacks once pending_ reaches zero. begin must precede
 * add, since a Job copies the folder and name current at add time.
 */
#include "scanner/ScanPages.h"

#include "common/Log.h"
#include "platform/fs/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMetaObject>
#include <QTemporaryFile>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zuvo::scan {

namespace {

constexpr int kJpegQuality = 95;
constexpr int kMaxPageIndex = 100000;  // a folder full of pages is an error, not a hang

void logFolderError(const std::error_code& ec, const QString& path) {
  logError(QStringLiteral("Error while creating Scan Document Path : %1 (%2)")
               .arg(QString::fromLocal8Bit(ec.message().c_str()), path));
}

}  // namespace

QString scanPageName(const QString& documentName, int index) {
  return index == 0 ? documentName + QStringLiteral(".jpeg")
                    : QStringLiteral("%1 %2.jpeg").arg(documentName).arg(index);
}

void resetScanFolder(const QString& path) {
  // Without the trailing slash, so that a link in the folder's place is not followed.
  const std::filesystem::path folder(QFile::encodeName(QDir::cleanPath(path)).toStdString());
  std::error_code ec;
  // A failed removal still goes on to create_directories, which reports no error when the folder
  // already exists.
  std::filesystem::remove_all(folder, ec);
  if (ec) logFolderError(ec, path);
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (ec) logFolderError(ec, path);
}

void settleFirstPageName(const QString& folder, const QString& documentName) {
  const QString dir = QDir::cleanPath(folder);
  const QString first = dir + QLatin1Char('/') + scanPageName(documentName, 0);
  if (!QFileInfo::exists(first)) {
    logError(QStringLiteral("File %1 doesn't exists").arg(first));
    return;
  }
  // For "Scan" this renames "Scan.jpeg" to "Scan 0.jpeg", never replacing an existing "Scan
  // 0.jpeg".
  const QString settled = dir + QStringLiteral("/%1 0.jpeg").arg(documentName);
  QString why;
  if (!files::renameNoReplace(first, settled, &why))
    logError(QStringLiteral("Error while moving file %1 : %2").arg(first, why));
}

ScanPageResult writeScanPage(const QImage& image, int dpi, const QString& folder,
                             const QString& documentName, int* nextIndex) {
  ScanPageResult result;
  if (image.isNull()) {
    result.error = QStringLiteral("No image data");
    return result;
  }
  const QDir dir(folder);
  // A hidden temporary name: nothing watching the folder takes it for a page.
  QTemporaryFile tmp(dir.filePath(QStringLiteral(".%1.XXXXXX.part").arg(documentName)));
  if (!tmp.open()) {
    result.error = tmp.errorString();
    return result;
  }
  // QImage is implicitly shared, so setting the resolution detaches this copy and leaves the
  // caller's image untouched.
  QImage page = image;
  if (dpi > 0) {
    // Worked example: 300 dpi / 0.0254 = 11811.02, stored as 11811 dots per meter on both axes.
    const int dpm = int(std::lround(dpi / 0.0254));
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
  }
  QImageWriter writer(&tmp, "jpeg");
  writer.setQuality(kJpegQuality);
  // flush and fsync put the bytes on disk before the rename makes the file visible under a page
  // name.
  if (!writer.write(page) || !tmp.flush() || ::fsync(tmp.handle()) != 0) {
    // The writer's own message is preferred; otherwise errno from the failing flush or fsync is
    // reported.
    result.error = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                 : files::errnoText(errno);
    return result;
  }
  tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
  tmp.close();
  // Trace: *nextIndex 0 with "Scan.jpeg" present gives EEXIST, so "Scan 1.jpeg" is tried; once
  // that succeeds, *nextIndex becomes 2.
  for (int index = *nextIndex; index < kMaxPageIndex; ++index) {
    const QString target = dir.filePath(scanPageName(documentName, index));
    int err = 0;
    if (!files::renameNoReplace(tmp.fileName(), target, nullptr, &err)) {
      if (err == EEXIST) continue;
      result.error = files::errnoText(err);
      return result;  // tmp removes its file
    }
    tmp.setAutoRemove(false);
    *nextIndex = index + 1;
    result.path = target;
    return result;
  }
  // Reached only when every name from *nextIndex up to kMaxPageIndex − 1 is taken.
  result.error = files::errnoText(EEXIST);
  return result;
}

ScanPageWriter::ScanPageWriter(QObject* parent) : QObject(parent) {}

ScanPageWriter::~ScanPageWriter() = default;

void ScanPageWriter::begin(const QString& folder, const QString& documentName) {
  // The new tag makes delivered ignore older results, and it makes write restart the index and
  // clear the failure flag.
  ++scan_;
  // An earlier scan's page must not land in the folder once the new scan has emptied it.
  worker_.dropQueued();
  folder_ = folder;
  documentName_ = documentName;
  // Results of the earlier scan still queued are ignored by delivered, so they never decrement
  // this fresh count.
  pending_ = 0;
  failure_.clear();
  waiting_.clear();
}

void ScanPageWriter::beginInEmptyFolder(const QString& folder, const QString& documentName) {
  begin(folder, documentName);
  resetScanFolder(folder);
}

void ScanPageWriter::add(const QImage& image, int dpi) {
  ++pending_;
  // The Job copies folder_ and documentName_, so the writing thread never reads main-thread
  // members.
  worker_.post([this, job = Job{scan_, image, dpi, folder_, documentName_}]() mutable { write(job); });
}

void ScanPageWriter::whenWritten(std::function<void()> done) {
  if (pending_ == 0) done();
  else waiting_.push_back(std::move(done));
}

// On the writing thread.
void ScanPageWriter::write(Job& job) {
  if (job.scan != workerScan_) {
    workerScan_ = job.scan;
    nextIndex_ = 0;
    workerFailed_ = false;
  }
  Result result;
  result.scan = job.scan;
  // After a failure, every later page of the same scan comes back as dropped with an empty path;
  // delivered counts it but emits nothing.
  if (workerFailed_) {
    result.dropped = true;
  } else if (job.folder.isEmpty()) {
    result.page.error = files::errnoText(ENOENT);
  } else {
    result.page = writeScanPage(job.image, job.dpi, job.folder, job.documentName, &nextIndex_);
  }
  if (!result.page.error.isEmpty()) workerFailed_ = true;
  // The Job lives on in the posted lambda, so the image is released here rather than when the
  // lambda is destroyed.
  job.image = QImage();  // a page's memory goes before the next one is taken
  // The queued call runs delivered on this object's thread, with its own copy of result.
  QMetaObject::invokeMethod(this, [this, result] { delivered(result); }, Qt::QueuedConnection);
}

void ScanPageWriter::delivered(const Result& result) {
  if (result.scan != scan_) return;  // a scan given up for a new one
  --pending_;
  if (!result.page.path.isEmpty()) {
    emit pageWritten(result.page.path);
  } else if (!result.dropped) {
    failure_ = result.page.error;
    emit pageFailed(result.page.error);
  }
  // A slot on either signal may call begin; the second check then keeps the old scan's callbacks
  // from running.
  if (pending_ > 0 || result.scan != scan_) return;
  // waiting_ is emptied before the callbacks run, so a callback that calls whenWritten adds to a
  // fresh list.
  const std::vector<std::function<void()>> waiting = std::exchange(waiting_, {});
  for (const auto& done : waiting) done();
}

}  // namespace zuvo::scan
