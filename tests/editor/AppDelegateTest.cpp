// What a notification gives the document controller.
#include "editor/AppDelegate.h"
#include "editor/ViewControllers/DocumentEditController.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zuvo::test;

TEST(Dispatch, IsNewDocIsDescribedAsTheOriginalPlatformDid) {
  // Each is_new_doc value is paired with the text the request must hold. Integers appear in
  // decimal and booleans as 0 or 1. Doubles lose a trailing .0 (-3.0 gives "-3", while 1.5 stays).
  // Strings are unchanged, and a missing key gives "(null)".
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
  AppDelegate app;
  for (const auto& c : cases) {
    QVariantMap info{{"action", "DownloadDoc"}};
    // An invalid QVariant marks the missing-key case, so the key is left out rather than inserted
    // empty.
    if (c.value.isValid()) info.insert("is_new_doc", c.value);
    // Here controllerForNotification is called on an AppDelegate instance, and its values are read
    // through request().
    const auto controller = app.controllerForNotification("DownloadDoc", info);
    EXPECT_EQ(controller->request().is_new_doc, c.text) << c.value.toString().toStdString();
  }
}

TEST(Dispatch, UrlsOfAnotherTypeCountAsAbsent) {
  // A number, a boolean, a string list holding a URL, a map and a double all fail the string
  // check, so every URL field stays empty.
  const QVariant wrong[] = {QVariant(5), QVariant(true), QVariant(QStringList{"http://h/a.docx"}),
                            QVariant(QVariantMap{{"u", "http://h/a.docx"}}), QVariant(2.5)};
  AppDelegate app;
  for (const QVariant& value : wrong) {
    const QVariantMap info{{"download_url", value}, {"placeholder_url", value},
                           {"upload_url", value},   {"xml_path", value}};
    const auto controller = app.controllerForNotification("Template", info);
    EXPECT_FALSE(controller->request().download_url.has_value()) << value.typeName();
    EXPECT_FALSE(controller->request().placeholder_url.has_value());
    EXPECT_FALSE(controller->request().upload_url.has_value());
    EXPECT_FALSE(controller->request().xml_path.has_value());
    // The Template action alone sets is_template_doc, even when no URL was usable.
    EXPECT_TRUE(controller->request().is_template_doc);
  }
}

TEST(Dispatch, TemplateTakesXmlPathAndDownloadDocDoesNot) {
  // One map with every key is given to both actions, so only the action decides which keys are
  // taken.
  const QVariantMap info{{"upload_url", "http://h/"}, {"download_url", "http://h/d/L_1.docx"},
                         {"placeholder_url", "http://h/p.xml"}, {"is_new_doc", "1"},
                         {"xml_path", "http://h/x.xml"}};
  AppDelegate app;
  const auto doc = app.controllerForNotification("DownloadDoc", info);
  EXPECT_EQ(doc->request().upload_url, QString("http://h/"));
  EXPECT_EQ(doc->request().download_url, QString("http://h/d/L_1.docx"));
  EXPECT_EQ(doc->request().placeholder_url, QString("http://h/p.xml"));
  EXPECT_EQ(doc->request().is_new_doc, "1");
  EXPECT_FALSE(doc->request().is_template_doc);
  // DownloadDoc ignores xml_path even when the key is present.
  EXPECT_FALSE(doc->request().xml_path.has_value());

  const auto tmpl = app.controllerForNotification("Template", info);
  EXPECT_TRUE(tmpl->request().is_template_doc);
  EXPECT_EQ(tmpl->request().xml_path, QString("http://h/x.xml"));
}

TEST(Dispatch, LastPathComponent) {
  // The whole string is split on '/'. A trailing slash is dropped, a lone "/" and the empty string
  // come back unchanged, and a query is not treated apart, so the segment after its slash wins.
  const struct { const char* in; const char* out; } cases[] = {
      {"http://h/a/Letter_1.docx", "Letter_1.docx"}, {"http://h/a/dir/", "dir"},
      {"name.docx", "name.docx"}, {"", ""}, {"/", "/"}, {"http://h/a?x=1/y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathComponent(c.in), c.out) << c.in;
}
