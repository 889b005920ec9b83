/*
 * Reads an editor script into one of three requests: a placeholder fill, typing at the selection,
 * or a refusal with its reason. The placeholder shape is tried before the insertion shape.
 */
#include "writer_bridge/Scripts.h"

#include "common/WordScriptShapes.h"

namespace zuvo::writer {

Script parseScript(const QString& source) {
  if (const auto l = scripts::readScript(source, scripts::kPlaceholderShape)) {
    // Its fields come in the order file, tag, value; only the file and the tag must be non-empty,
    // so an empty value is accepted and empties the placeholder.
    if (l->at(0).isEmpty()) return UnknownScript{QStringLiteral("the script names no file")};
    if (l->at(1).isEmpty()) return UnknownScript{QStringLiteral("the script searches for nothing")};
    return FillPlaceholder{l->at(0), l->at(1), l->at(2)};
  }
  if (const auto l = scripts::readScript(source, scripts::kInsertionShape)) return InsertAtSelection{l->at(0)};
  return UnknownScript{QStringLiteral("script not understood")};
}

}  // namespace zuvo::writer
