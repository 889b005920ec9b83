// The alert log of a test build (ZUVO_ALERT_LOG and its companions, platform/core/TestHooks.h):
// alerts recorded as JSON lines and answered without a person. Compiled only with
// ZUVO_TEST_HOOKS; a deployment build has no such file.
#pragma once

#include "platform/desktop/Alert.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace zuvo::alertlog {

// With the log in use: the alert is appended to it as one line {"message", "informative",
// "buttons"[, "style": "warning"][, "answer"]} and answered with the button the answer hook
// names, else the first; a warning whose buttons the hook does not name gets its "Cancel" (or
// noButton) and its line says so. The hold hook never answers; the delay hook answers late.
// Nothing (nullopt) when the log is not in use.
std::optional<int> answer(const QString& message, const QString& informative, const QStringList& buttons,
                          AlertStyle style, int noButton);

// An alert nobody waits for: recorded like the above, and the calling (main) thread then taken
// as long as the delay hook says. False when the log is not in use.
bool recordUnanswered(const QString& message, const QString& informative, const QStringList& buttons);

}  // namespace zuvo::alertlog
