/*
 * One instance, made on first use as a function-local static. It builds each editor path anew on
 * every call from the letters and paths helpers, so nothing is cached.
 */
#include "editor/GlobalData.h"

#include "common/LetterState.h"
#include "platform/fs/Paths.h"

GlobalData& GlobalData::sharedGlobalData() {
  static GlobalData instance;
  return instance;
}

QString GlobalData::getBackupDocumentPath() const {
  return zuvo::letters::backupFolder(getEditorDataPath());
}

QString GlobalData::getTempDirectoryPath() const { return zuvo::paths::dataFolder() + QStringLiteral("/Data/tmp"); }

QString GlobalData::getDatabasePath() const {
  return getEditorDataPath() + QStringLiteral("/ZuvoEditor.sqlite");
}

QString GlobalData::getEditorDataPath() const { return zuvo::letters::editorFolder(); }

QUrl GlobalData::getDocumentDownloadURL() const {
  // The trailing "/" lets a caller append a token directly to the local file path to get that
  // token's folder.
  return QUrl::fromLocalFile(zuvo::letters::documentsFolder(getEditorDataPath()) + QLatin1Char('/'));
}

QUrl GlobalData::getTempDirectoryURL() const { return QUrl::fromLocalFile(getTempDirectoryPath()); }
