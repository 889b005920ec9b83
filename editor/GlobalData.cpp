#include "editor/GlobalData.h"

#include "common/LetterState.h"
#include "platform/fs/Paths.h"

namespace {
QString editorPath(const QString& relative) { return zuvo::letters::editorFolder() + relative; }
}  // namespace

GlobalData& GlobalData::sharedGlobalData() {
  static GlobalData instance;
  return instance;
}

QString GlobalData::getBackupDocumentPath() const {
  return editorPath(QStringLiteral("/Backup"));
}

QString GlobalData::getTempDirectoryPath() const { return zuvo::paths::dataFolder() + QStringLiteral("/Data/tmp"); }

QString GlobalData::getDatabasePath() const {
  return editorPath(QStringLiteral("/ZuvoEditor.sqlite"));
}

QString GlobalData::getEditorDataPath() const { return zuvo::letters::editorFolder(); }

QUrl GlobalData::getDocumentDownloadURL() const {
  return QUrl::fromLocalFile(editorPath(QStringLiteral("/Documents/")));
}

QUrl GlobalData::getTempDirectoryURL() const { return QUrl::fromLocalFile(getTempDirectoryPath()); }
