// What a notification gives the document controller, and the receiver's side of the bus.
#include "editor/AppDelegate.h"
#include "editor/GlobalData.h"
#include "editor/ViewControllers/DocumentEditController.h"
#include "common/EditorNotificationReceiver.h"
#include "support/EditorProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zuvo::test;

// Each is_new_doc value is paired with the text the controller holds. Integers appear in decimal
// and booleans as 0 or 1. Doubles lose a trailing .0, strings are unchanged, and a missing key
// gives "(null)".
TEST(Dispatch, IsNewDocIsDescribedAsTheOriginalPlatformDid) {
  const struct { QVariant value; const char* text; } cases[] = {
      {QVariant(0), "0"},
      {QVariant(qint64(0)), "0"},
      {QVariant(QString("0")), "0"},
      {QVariant(0.0), "0"},
      {QVariant(false), "0"},
      {QVariant(true), "1"},
      {QVariant(12), "12"},
      {QVariant(uint(7)), "7"},
      {QVariant(-3.0), "-3"},
      {QVariant(1.5), "1.5"},
      {QVariant(QString("yes")), "yes"},
      {QVariant(QString("")), ""},
      {QVariant(), "(null)"},
  };
  for (const auto& c : cases) {
    QVariantMap info{{"action", "DownloadDoc"}};
    // Invalid entries model a missing key, so nothing is inserted for them.
    if (c.value.isValid()) info.insert("is_new_doc", c.value);
    // Called as a static member: no AppDelegate is constructed, and the parsed values are fields
    // of the controller itself.
    const auto controller = AppDelegate::controllerForNotification("DownloadDoc", info);
    EXPECT_EQ(controller->is_new_doc, c.text) << c.value.toString().toStdString();
  }
}

TEST(Dispatch, UrlsOfAnotherTypeCountAsAbsent) {
  // Every non-string type, even a list holding a URL, must leave the URL fields empty.
  const QVariant wrong[] = {QVariant(5), QVariant(true), QVariant(QStringList{"http://h/a.docx"}),
                            QVariant(QVariantMap{{"u", "http://h/a.docx"}}), QVariant(2.5)};
  for (const QVariant& value : wrong) {
    const QVariantMap info{{"download_url", value}, {"placeholder_url", value},
                           {"upload_url", value},   {"xml_path", value}};
    const auto controller = AppDelegate::controllerForNotification("Template", info);
    EXPECT_FALSE(controller->download_url.has_value()) << value.typeName();
    EXPECT_FALSE(controller->placeholder_url.has_value());
    EXPECT_FALSE(controller->upload_url.has_value());
    EXPECT_FALSE(controller->xml_path.has_value());
    // The Template action sets the flag whatever the URL values were.
    EXPECT_TRUE(controller->is_template_doc);
  }
}

TEST(Dispatch, TemplateTakesXmlPathAndDownloadDocDoesNot) {
  // Both actions get the same map, so the action alone decides whether xml_path is taken.
  const QVariantMap info{{"upload_url", "http://h/"}, {"download_url", "http://h/d/L_1.docx"},
                         {"placeholder_url", "http://h/p.xml"}, {"is_new_doc", "1"},
                         {"xml_path", "http://h/x.xml"}};
  const auto doc = AppDelegate::controllerForNotification("DownloadDoc", info);
  EXPECT_EQ(doc->upload_url, QString("http://h/"));
  EXPECT_EQ(doc->download_url, QString("http://h/d/L_1.docx"));
  EXPECT_EQ(doc->placeholder_url, QString("http://h/p.xml"));
  EXPECT_EQ(doc->is_new_doc, "1");
  EXPECT_FALSE(doc->is_template_doc);
  // DownloadDoc leaves xml_path empty although the key is present.
  EXPECT_FALSE(doc->xml_path.has_value());

  const auto tmpl = AppDelegate::controllerForNotification("Template", info);
  EXPECT_TRUE(tmpl->is_template_doc);
  EXPECT_EQ(tmpl->xml_path, QString("http://h/x.xml"));
}

TEST(Dispatch, LastPathComponent) {
  // The whole string is split on '/'. The trailing slash is dropped, "/" and "" come back as they
  // are, and the query is not parsed, so "y" wins.
  const struct { const char* in; const char* out; } cases[] = {
      {"http://h/a/Letter_1.docx", "Letter_1.docx"}, {"http://h/a/dir/", "dir"},
      {"name.docx", "name.docx"}, {"", ""}, {"/", "/"}, {"http://h/a?x=1/y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathComponent(c.in), c.out) << c.in;
}

TEST(Receiver, DeliversUserInformationIntactForItsObjectOnly) {
  std::vector<QVariantMap> received;
  // Each delivered notification is appended, so the count below exposes duplicate or foreign
  // deliveries.
  zuvo::EditorNotificationReceiver receiver([&](const QVariantMap& info) { received.push_back(info); });
  const QVariantMap nested{{"k", QStringList{"a", "b"}}};
  // Posted for another object; this receiver must not get it.
  EditorProcess::post({{"action", "Other"}}, "com.roza.other");
  EditorProcess::post({{"action", "PrintDoc"},
                       {"file_path", QStringList{"http://h/1.docx", "http://h/2.docx"}},
                       {"urls", QVariantList{"http://h/3.docx", qint64(4)}},
                       {"n", 0}, {"b", true}, {"map", nested}});
  // The failure message names the usual cause: the test process has no session bus.
  ASSERT_TRUE(waitUntil([&] { return !received.empty(); })) << "nothing received (not on the session bus?)";
  // The extra 200 ms give a second, unwanted delivery time to arrive before the count is checked.
  spin(std::chrono::milliseconds(200));
  ASSERT_EQ(received.size(), 1u);
  const QVariantMap& info = received.front();
  EXPECT_EQ(info.value("action").toString(), "PrintDoc");
  EXPECT_EQ(info.value("file_path").toStringList(), (QStringList{"http://h/1.docx", "http://h/2.docx"}));
  EXPECT_EQ(info.value("urls").toList(), (QVariantList{"http://h/3.docx", qint64(4)}));
  // describeNotificationValue gives "0" for zero and "1" for true.
  EXPECT_EQ(zuvo::describeNotificationValue(info.value("n")), "0");
  EXPECT_EQ(zuvo::describeNotificationValue(info.value("b")), "1");
  EXPECT_EQ(info.value("map").toMap().value("k").toStringList(), (QStringList{"a", "b"}));
}

TEST(ControllerLifetime, ReleasedWhenItsThreadEnds) {
  std::weak_ptr<DocumentEditController> weak;
  {
    // A controller for an empty notification; apart from this block's shared pointer, only what
    // start() sets running refers to it.
    auto controller = AppDelegate::controllerForNotification("DownloadDoc", {});
    weak = controller;
    controller->start();
  }
  // Once the block drops its pointer, the controller must be freed after its thread ends. Polling
  // the weak pointer fails if anything keeps it alive.
  EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
}

TEST(GlobalDataPaths, AllUnderTheDataFolderOfTheApplicationSupportFolder) {
  const GlobalData& data = GlobalData::sharedGlobalData();
  // XDG_DATA_HOME is taken as the application support folder, so the test environment must set it.
  const QString as = qEnvironmentVariable("XDG_DATA_HOME");
  EXPECT_EQ(data.applicationSupportDirectory(), as);
  // The documents path ends with a slash; the backup and temporary paths do not. tmp sits under
  // Data, beside ZuvoEditor rather than inside it.
  EXPECT_EQ(data.getDocumentDownloadPath(), as + "/ZuvoDocV30/Data/ZuvoEditor/Documents/");
  EXPECT_EQ(data.getBackupDocumentPath(), as + "/ZuvoDocV30/Data/ZuvoEditor/Backup");
  EXPECT_EQ(data.getTempDirectoryPath(), as + "/ZuvoDocV30/Data/tmp");
  EXPECT_EQ(data.getDatabasePath(), as + "/ZuvoDocV30/Data/ZuvoEditor/ZuvoEditor.sqlite");
  // The URL is built from the same path as a local-file URL, so its trailing slash survives.
  EXPECT_EQ(data.getDocumentDownloadURL(), QUrl::fromLocalFile(as + "/ZuvoDocV30/Data/ZuvoEditor/Documents/"));
  EXPECT_TRUE(data.getDocumentDownloadURL().toString().endsWith("/Documents/"));
  EXPECT_EQ(data.getTempDirectoryURL().toLocalFile(), as + "/ZuvoDocV30/Data/tmp");
}
