/*
 * Turns a shape table and its literals into script text and back. writeScript indents each line
 * and replaces a closing mark with the escaped literal in quotes; readScript checks a received
 * script line by line against the same table and parses each literal back. The two stay inverse
 * because quoted and literal handle the same five escapes.
 */
#include "common/WordScriptShapes.h"

namespace zuvo::scripts {
namespace {

constexpr QLatin1StringView kLiteralMark("%s");

// The body of a literal that fills the rest of the line exactly: "..." with escapes.
std::optional<QString> literal(QStringView text) {
  // The quotes must be the first and last characters of the rest of the line, so any text after
  // the closing quote rejects it; two quotes alone give an empty literal.
  if (text.size() < 2 || text.front() != u'"' || text.back() != u'"') return std::nullopt;
  QString out;
  for (qsizetype i = 1; i + 1 < text.size(); ++i) {
    const QChar c = text[i];
    // An unescaped quote or a raw carriage return in the body means the text is not one literal
    // that fills the line.
    if (c == u'"' || c == u'\n' || c == u'\r') return std::nullopt;
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (++i + 1 >= text.size()) return std::nullopt;  // a backslash before the closing quote
    switch (text[i].unicode()) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Only blanks are stripped, so a tab-indented line matches no pattern.
QStringView withoutIndent(QStringView line) {
  while (!line.isEmpty() && line.front() == u' ') line = line.mid(1);
  return line;
}

}  // namespace

QString quoted(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default: out += c; break;
    }
  }
  return out;
}

QString writeScript(Shape shape, const QStringList& literals) {
  QStringList lines;
  qsizetype next = 0;
  for (const ShapeLine& l : shape) {
    QString line = QString(l.indent, QLatin1Char(' ')) + QLatin1String(l.text);
    if (line.endsWith(kLiteralMark)) {
      line.chop(kLiteralMark.size());
      // Past the end of the list, value() gives an empty string, so a missing literal becomes ""
      // and extra literals are ignored. Example: file path /a"b gives the line set theDocFile to
      // POSIX file "/a\"b".
      line += QLatin1Char('"') + quoted(literals.value(next++)) + QLatin1Char('"');
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

std::optional<QStringList> readScript(const QString& source, Shape shape) {
  const QStringList lines = source.split(u'\n');
  // A trailing newline adds an empty last element, so that script has one line too many and is
  // refused.
  if (lines.size() != qsizetype(shape.size())) return std::nullopt;
  QStringList literals;
  for (size_t n = 0; n < shape.size(); ++n) {
    const QStringView line = withoutIndent(lines[qsizetype(n)]);
    const QLatin1StringView pattern(shape[n].text);
    if (!pattern.endsWith(kLiteralMark)) {
      if (line != pattern) return std::nullopt;
      continue;
    }
    const QLatin1StringView before = pattern.chopped(kLiteralMark.size());
    if (!line.startsWith(before)) return std::nullopt;
    // After the fixed prefix, the rest must be exactly one literal. Example: type text selection
    // text "a\nb" against its pattern yields a, a line break, b.
    const std::optional<QString> value = literal(line.mid(before.size()));
    if (!value) return std::nullopt;
    literals << *value;
  }
  return literals;
}

}  // namespace zuvo::scripts
