#include "editor/WordScripts.h"

namespace zuvo::scripts {
namespace {

// The sentinel is made of private-use characters, never in a list value (lists are ASCII) and
// not in a letter: a frame of its own and two characters per UTF-16 unit of the tag, each from
// a range the others never use. So it is one tag's alone, and no tag's sentinel is found
// inside another's.
constexpr char16_t kSentinelOpen = u'\uE000';
constexpr char16_t kSentinelClose = u'\uE001';
constexpr char16_t kHighBytes = u'\uE100';
constexpr char16_t kLowBytes = u'\uE200';

}  // namespace

QString tagFor(const QString& name) { return QStringLiteral("<<%1>>").arg(name); }

QString placeholderScript(const QString& filePath, const QString& tag, const QString& value) {
  return writeScript(kPlaceholderShape, {filePath, tag, value});
}

QString sentinelFor(const QString& tag) {
  QString out{QChar(kSentinelOpen)};
  for (const QChar c : tag) {
    out += QChar(char16_t(kHighBytes + (c.unicode() >> 8)));
    out += QChar(char16_t(kLowBytes + (c.unicode() & 0xFF)));
  }
  return out + QChar(kSentinelClose);
}

QStringList placeholderScripts(const QString& filePath, const QString& tag, const QString& value) {
  if (!value.contains(QLatin1Char('<')) && !value.contains(QLatin1Char('>')))
    return {placeholderScript(filePath, tag, value)};
  const QString sentinel = sentinelFor(tag);
  return {placeholderScript(filePath, tag, sentinel), placeholderScript(filePath, sentinel, value)};
}

QString tagRestoringScript(const QString& filePath, const QString& tag) {
  return placeholderScript(filePath, sentinelFor(tag), tag);
}

QString insertionScript(const QString& tag) { return writeScript(kInsertionShape, {tag}); }

}  // namespace zuvo::scripts
