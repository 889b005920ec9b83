// The receiver's side of the editor's notification on the session bus.
#include "common/EditorNotificationReceiver.h"
#include "support/EditorProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zuvo::test;

TEST(Receiver, DeliversUserInformationIntactForItsObjectOnly) {
  std::vector<QVariantMap> received;
  // The callback runs for each delivered notification; collecting into a vector lets the test
  // count deliveries.
  zuvo::EditorNotificationReceiver receiver([&](const QVariantMap& info) { received.push_back(info); });
  ASSERT_TRUE(receiver.isRegistered());
  const QVariantMap nested{{"k", QStringList{"a", "b"}}};
  // Posted for another object name first; it must never reach this receiver.
  EditorProcess::post({{"action", "Other"}}, "com.roza.other");
  EditorProcess::post({{"action", "PrintDoc"},
                       {"file_path", QStringList{"http://h/1.docx", "http://h/2.docx"}},
                       {"urls", QVariantList{"http://h/3.docx", qint64(4)}},
                       {"n", 0}, {"b", true}, {"map", nested}});
  ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
  // After the first arrival, events keep being processed for 200 ms so that a late second delivery
  // would show in the count.
  spin(std::chrono::milliseconds(200));
  ASSERT_EQ(received.size(), 1u);
  const QVariantMap& info = received.front();
  EXPECT_EQ(info.value("action").toString(), "PrintDoc");
  EXPECT_EQ(info.value("file_path").toStringList(), (QStringList{"http://h/1.docx", "http://h/2.docx"}));
  // The mixed list keeps its 64-bit integer element, not only strings.
  EXPECT_EQ(info.value("urls").toList(), (QVariantList{"http://h/3.docx", qint64(4)}));
  // Zero is described as "0" and true as "1".
  EXPECT_EQ(zuvo::describeNotificationValue(info.value("n")), "0");
  EXPECT_EQ(zuvo::describeNotificationValue(info.value("b")), "1");
  EXPECT_EQ(info.value("map").toMap().value("k").toStringList(), (QStringList{"a", "b"}));
}
