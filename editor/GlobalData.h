// The editor's paths in the DataFolder (its share is letters::editorFolder()), built fresh on
// every call.
#pragma once

#include <QString>
#include <QUrl>

class GlobalData {
 public:
  static GlobalData& sharedGlobalData();

  QString getBackupDocumentPath() const;
  QString getTempDirectoryPath() const;
  QString getDatabasePath() const;
  QString getEditorDataPath() const;  // <DataFolder>/Data/ZuvoEditor
  QUrl getDocumentDownloadURL() const;  // its local file ends with "/"
  QUrl getTempDirectoryURL() const;

 private:
  GlobalData() = default;
};
