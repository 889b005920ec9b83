// The two script shapes the editor sends the word processor and the bridge reads back: a
// protocol between two programs, so each shape is one table here that the editor writes from
// and the bridge matches against.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace zuvo::scripts {

// One line of a shape: its indent as the editor writes it, and its text, where a closing "%s"
// stands for the line's one string literal.
struct ShapeLine {
  int indent;
  const char* text;
};
using Shape = std::span<const ShapeLine>;

// Open the file, then search backward for the tag (whole word, case-sensitive) and type the
// value over it while it is found. Literals: the file's path, the tag, the value.
inline constexpr ShapeLine kPlaceholderShape[] = {
    {0, "tell application \"Microsoft Word\""},
    {4, "set theDocFile to POSIX file %s"},
    {4, "set theDocName to name of (info for theDocFile)"},
    {4, "open theDocFile"},
    {4, "set theDocument to document theDocName"},
    {4, "set myRange to text object of theDocument"},
    {4, "move end of range (text object of document 1) by a character item count -1"},
    {4, "set myFind to find object of selection"},
    {4, "clear formatting myFind"},
    {4, "set match whole word of myFind to true"},
    {4, "set match case of myFind to true"},
    {4, "set forward of myFind to false"},
    {4, "repeat while execute find myFind find text %s"},
    {8, "set replace selection of settings to true"},
    {8, "type text selection text %s"},
    {4, "end repeat"},
    {0, "end tell"},
};

// Type the text over the selection of the front document. Literal: the text.
inline constexpr ShapeLine kInsertionShape[] = {
    {43, "tell application \"Microsoft Word\""},
    {86, "set replace selection of settings to true"},
    {43, "type text selection text %s"},
    {43, "end tell"},
};

// Text in script string syntax, without the surrounding quotes: \" \\ \n \r \t escaped, so
// the text arrives as typed text and never changes the script.
QString quoted(const QString& text);

// The shape's lines, each literal in quotes in the order given, joined by "\n" (none at the end).
QString writeScript(Shape shape, const QStringList& literals);

// The literals of a script of this shape, in order. Lines are compared without their leading
// spaces; a literal fills the rest of its line and takes the escapes \" \\ \n \r \t and nothing
// else. None when the script has another shape.
std::optional<QStringList> readScript(const QString& source, Shape shape);

}  // namespace zuvo::scripts
