/*
 * Builds the scanner tests' image files: a picture with red, green and blue corner blocks and a
 * stated resolution, encoded in memory and written to disk. It also edits JPEG header bytes and
 * file attributes. encodeImage is the shared step that writeTestImage and jpegWithOrientation
 * build on.
 */
#include "ImageFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace zuvo::test {

QImage testPicture(QSize size, int dotsPerInch) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  // Blocks are a quarter of each side; the bottom-right corner stays white, so all four corners
  // differ.
  const int w = size.width() / 4, h = size.height() / 4;
  p.fillRect(0, 0, w, h, Qt::red);
  p.fillRect(size.width() - w, 0, w, h, Qt::green);
  p.fillRect(0, size.height() - h, w, h, Qt::blue);
  p.end();
  // Converts per inch to per metre: 300 / 0.0254 rounds to 11811.
  const int dpm = qRound(dotsPerInch / 0.0254);
  image.setDotsPerMeterX(dpm);
  image.setDotsPerMeterY(dpm);
  return image;
}

QByteArray encodeImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (QByteArray(format) == "jpeg") writer.setQuality(95);
  if (!writer.write(image)) return {};
  return bytes;
}

QByteArray withFrameSize(QByteArray jpeg, int width, int height) {
  const qsizetype at = jpeg.indexOf("\xFF\xC0");
  if (at < 0) return {};
  // Height and width follow the marker, segment length and precision byte as big-endian pairs;
  // with no baseline frame header the result is empty.
  jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height);
  jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width);
  return jpeg;
}

bool writeTestImage(const QString& path, QSize size, const char* format, int dotsPerInch) {
  const QByteArray bytes = encodeImage(testPicture(size, dotsPerInch), format);
  QFile f(path);
  return !bytes.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray jpegWithOrientation(QSize size, int orientation) {
  const QByteArray jpeg = encodeImage(testPicture(size), "jpeg");
  // APP1 "Exif": big-endian TIFF header, one IFD with the orientation (0x0112, SHORT).
  QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100") ;
  tiff.append(char(orientation)).append(QByteArray::fromHex("0000" "00000000"));
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  // The length counts its own two bytes, and the segment is inserted right after the two-byte
  // start marker.
  const int length = app1.size() + 2;
  QByteArray segment = QByteArray::fromHex("ffe1");
  segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

bool setTags(const QString& path, const QByteArray& value) {
  return ::setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", value.constData(), value.size(), 0) == 0;
}

bool touchLater(const QString& path, int seconds) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Only the modification time moves; the access time is written back unchanged.
  times[1].tv_sec += seconds;
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}  // namespace zuvo::test
