// The record of one downloaded document, read by the later steps and the insertion window.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

using PlaceholderDictionary = QHash<QString, QString>;

// What a "DownloadDoc" or "Template" notification asks for; a value the notification does not
// carry as text is absent.
struct DocumentRequest {
  std::optional<QString> download_url;
  QString is_new_doc;  // "0": the placeholders are fetched and filled
  std::optional<QString> placeholder_url;
  std::optional<QString> upload_url;
  bool is_template_doc = false;  // a "Template": the insertion window opens with the letter
  std::optional<QString> xml_path;
};

class DocInfo {
 public:
  QString uploadURL;
  QString fileName;
  QString token;
  QString destinationFolderPath;
  QString destinationFilePath;
  QString is_new_doc;
  // The controller's dictionary itself, not a copy; null when no list was fetched.
  std::shared_ptr<PlaceholderDictionary> placeHolderDic;
  bool is_template_doc = false;
  QString xml_path;
};
