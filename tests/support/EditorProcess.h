// Runs the real ZuvoEditor for a test, under the test's own home and session bus, and
// posts editor notifications to it the way the bridge does.
//
//   zuvo::test::EditorProcess editor;
//   ASSERT_TRUE(editor.start());              // returns once the editor receives notifications
//   editor.post({{"action", "DownloadDoc"}, {"download_url", url}});
//   EXPECT_TRUE(editor.waitForOutput("x.docx : Downloading document started"));
#pragma once

#include "support/ProgramProcess.h"

#include <QString>
#include <QVariantMap>
#include <chrono>

namespace zuvo::test {

class EditorProcess : public ProgramProcess {
 public:
  EditorProcess();

  // Starts the editor and waits until its notification registration is in effect.
  bool start(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Posts the notification (signal /com/roza/zuvoeditor com.roza.zuvoeditor.zuvoeditor).
  static void post(const QVariantMap& userInfo,
                   const QString& object = QStringLiteral("com.roza.zuvoeditor"));
};

// Whether the editor of this pid (started by the test or by a program it ran) has its
// notification registration in effect on the session bus.
bool receivesNotifications(qint64 pid);

// The editor's folders under the test's home.
QString editorDataFolder();  // <DataFolder>/Data

}  // namespace zuvo::test
