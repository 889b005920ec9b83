/*
 * Checks the upload helpers byte for byte. They cover the multipart form body that wraps one file
 * under a fixed boundary, with optional bytes after its closing delimiter, and the variant that
 * reads the file from disk at call time. They also cover the form-encoded status bodies. Every
 * expected multipart body comes from expectedBody, so a change in the format shows up as a
 * mismatch against that one template.
 */
#include "common/DocumentUpload.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <sys/stat.h>

using namespace zuvo;

namespace {
// The delimiter line is two dashes followed by the boundary, as multipart requires. The boundary
// itself is the 27 dashes and the digits, 56 bytes, checked in ContentTypeCarriesTheFixedBoundary.
const QByteArray kDelimiter = "--" + QByteArray(27, '-') + "14737809831466499882746641449";

QByteArray expectedBody(const QByteArray& name, const QByteArray& content,
                        const QByteArray& trailer = {}) {
  // The body opens with CRLF before the first delimiter, and the trailer goes after the closing
  // delimiter's CRLF. For empty content, the blank line after the part header is followed directly
  // by CRLF and the closing delimiter.
  return "\r\n" + kDelimiter + "\r\n" +
         "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n" +
         "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n" + kDelimiter +
         "--\r\n" + trailer;
}
}  // namespace

TEST(DocumentUpload, ContentTypeCarriesTheFixedBoundary) {
  EXPECT_EQ(upload::multipartContentType(),
            "multipart/form-data; boundary=---------------------------14737809831466499882746641449");
  EXPECT_EQ(QByteArray(upload::kBoundary).size(), 56);
}

TEST(DocumentUpload, BodiesByteForByte) {
  // Eleven bytes are given with an explicit length so the NUL is kept. The CRLFs and the trailing
  // "--" check that content is copied as is, neither escaped nor cut at the NUL.
  const QByteArray binary("a\r\nb\0c\xff\r\n--", 11);
  struct Case {
    QString name;
    QByteArray content, trailer, expected;
  } cases[] = {
      {"Letter_2024_ABC123.docx", binary, {}, expectedBody("Letter_2024_ABC123.docx", binary)},
      {QString::fromUtf8("Brief \"Müller\"_ÄÖ.docx"), "x", {},
       expectedBody("Brief \"M\xc3\xbcller\"_\xc3\x84\xc3\x96.docx", "x")},
      {"empty.docx", {}, {}, expectedBody("empty.docx", {})},
      // The scanner's form: part named after the token, the token's bytes after the end.
      {"View_TOK42", "%PDF", "TOK42", expectedBody("View_TOK42", "%PDF", "TOK42")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(upload::multipartBody(c.name, c.content, c.trailer), c.expected) << c.name.toStdString();
}

TEST(DocumentUpload, FromFileReadsNowAndRefusesWhatCannotBeRead) {
  const QString dir = test::makeTempDir();
  const QByteArray content("\x00\xff\r\n\x01", 5);
  ASSERT_TRUE(test::writeFile(dir + "/doc.docx", content));
  QString error;
  EXPECT_EQ(upload::multipartBodyFromFile("doc.docx", dir + "/doc.docx", {}, &error),
            expectedBody("doc.docx", content));
  EXPECT_EQ(upload::multipartBodyFromFile("View_T", dir + "/doc.docx", "T"),
            expectedBody("View_T", content, "T"));

  ASSERT_TRUE(QDir().mkdir(dir + "/folder"));
  // A FIFO has no fixed content and must be refused like the missing file and the directory; the
  // test would hang if it were opened and read.
  ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);
  for (const QString& bad : {dir + "/missing.docx", dir + "/folder", dir + "/fifo"}) {
    // Cleared each round so the prefix check sees this path's message, not the previous one.
    error.clear();
    EXPECT_FALSE(upload::multipartBodyFromFile("doc.docx", bad, {}, &error)) << bad.toStdString();
    EXPECT_TRUE(error.startsWith(bad)) << error.toStdString();
  }
}

TEST(DocumentUpload, StatusBodiesCarryValuesUnencoded) {
  EXPECT_EQ(upload::statusBody("upload", "ABC123", "Letter_2024_ABC123.docx"),
            "Status=upload&token=ABC123&FileName=Letter_2024_ABC123.docx");
  // Reserved form characters such as +, &, % and spaces go in verbatim, and the file name goes in
  // as its UTF-8 bytes.
  EXPECT_EQ(upload::statusBody("close", "a+b&c", QString::fromUtf8("Brief Müller 50%.docx")),
            "Status=close&token=a+b&c&FileName=Brief M\xc3\xbcller 50%.docx");
  // With no file name, the FileName pair is left out entirely.
  EXPECT_EQ(upload::statusBody("Completed", "TOK42"), "Status=Completed&token=TOK42");
}
