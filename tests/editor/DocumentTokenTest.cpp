// The document token read from a download URL, by a table.
#include "editor/DocumentToken.h"

#include <gtest/gtest.h>

// Each row gives a download URL, the file name expected from its last path segment after
// percent-decoding, and the token expected from that name. The token is the text after the last
// underscore (or the whole name if there is none), with the final extension dropped. For
// "a.b_c.d.docx", the text after the last "_" is "c.d.docx", and dropping ".docx" leaves "c.d". A
// query string or a trailing slash does not change the result.
TEST(DocumentToken, FromTheDownloadUrl) {
  const struct {
    const char* url;
    const char* fileName;
    const char* token;  // nullptr: refused
  } cases[] = {
      {"http://h/docs/Letter_2024_ABC123.docx", "Letter_2024_ABC123.docx", "ABC123"},
      {"http://h/docs/ABC123.docx", "ABC123.docx", "ABC123"},
      {"http://h/docs/ABC123", "ABC123", "ABC123"},
      {"http://h/docs/Letter_2024_ABC123.docx?token=x_y.z", "Letter_2024_ABC123.docx", "ABC123"},
      {"http://h/docs/My%20Letter_A%20B.docx", "My Letter_A B.docx", "A B"},
      {"http://h/docs/a.b_c.d.docx", "a.b_c.d.docx", "c.d"},
      {"http://h/docs/Letter_X.docx/", "Letter_X.docx", "X"},
      {"http://h/docs/Letter_.docx", nullptr, nullptr},
      {"http://h/docs/.docx", nullptr, nullptr},
      {"http://h/docs/Letter_...docx", nullptr, nullptr},
      {"http://h/docs/Letter_..", nullptr, nullptr},
      {"http://h/docs/..", nullptr, nullptr},
      {"http://h/docs/%2E%2E", nullptr, nullptr},
      {"http://h/", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"http://h/docs/x_..%2F..%2Fevil.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%2FB.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%00.docx", nullptr, nullptr},
      {"http://h/docs/Letter_A%0A.docx", nullptr, nullptr},
      {"http://h/docs/Letter%1B_A.docx", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const DocumentName n = documentNameForUrl(QUrl(QString::fromUtf8(c.url)));
    // For a row that must be refused, only ok() is checked, and a failure prints whatever token
    // came back anyway.
    if (!c.token) {
      EXPECT_FALSE(n.ok()) << c.url << " gave " << n.token.toStdString();
      continue;
    }
    // On an expected success, a failure prints the error text; the file name and token must then
    // match exactly.
    EXPECT_TRUE(n.ok()) << c.url << ": " << n.error.toStdString();
    EXPECT_EQ(n.fileName, QString::fromUtf8(c.fileName)) << c.url;
    EXPECT_EQ(n.token, QString::fromUtf8(c.token)) << c.url;
  }
}
