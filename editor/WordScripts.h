// The scripts the editor sends to the word processor.
#pragma once

#include "common/WordScriptShapes.h"

#include <QString>
#include <QStringList>

namespace zuvo::scripts {

// The placeholder tag "<<name>>".
QString tagFor(const QString& name);

// The script of kPlaceholderShape: open the file, then search backward for the tag (whole
// word, case-sensitive) and type the value over it while it is found.
QString placeholderScript(const QString& filePath, const QString& tag, const QString& value);

// The tag's sentinel: private-use characters that no letter holds, different for every tag
// and never found inside another tag's.
QString sentinelFor(const QString& tag);

// The scripts that replace the tag by the value. One script, unless the typed value could
// form the tag again (it holds "<" or ">"): then the tag goes to its sentinel and the sentinel
// to the value, so the search always ends.
QStringList placeholderScripts(const QString& filePath, const QString& tag, const QString& value);

// After the second of two placeholderScripts failed: types the tag back over its sentinel.
QString tagRestoringScript(const QString& filePath, const QString& tag);

// The script of kInsertionShape: types the tag at the current selection.
QString insertionScript(const QString& tag);

}  // namespace zuvo::scripts
