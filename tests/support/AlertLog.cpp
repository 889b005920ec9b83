/*
 * Reads an alert log with readJsonLines, one JSON object per alert, and checks the alerts against
 * an ExpectedAlert for gtest assertions. mismatch compares one alert field by field and returns
 * the differences as text. oneAlert requires a single alert that matches, while anAlert passes on
 * the first alert that matches. On failure, the message prints the alerts in compact JSON so the
 * test output shows what the log held.
 */
#include "support/AlertLog.h"

#include "support/JsonLines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

namespace zuvo::test {
namespace {

// The text is not escaped, so a quote inside it shows as is.
std::string quoted(const QString& text) { return '"' + text.toStdString() + '"'; }

std::string describe(const QJsonObject& alert) {
  // Compact JSON keeps each alert on one line, so listed gives one indented line per alert.
  return QJsonDocument(alert).toJson(QJsonDocument::Compact).toStdString();
}

std::string listed(const QList<QJsonObject>& alerts) {
  std::string out;
  for (const QJsonObject& a : alerts) out += "\n  " + describe(a);
  return out;
}

// Empty when the alert is as expected, else what differs.
std::string mismatch(const QJsonObject& alert, const ExpectedAlert& expected) {
  std::string out;
  // A field missing from the alert reads as an empty QString, so an expected "" also matches an
  // alert without that field.
  const auto check = [&](const char* field, const std::optional<AlertText>& want) {
    const QString text = alert.value(QLatin1String(field)).toString();
    if (want && !want->matches(text)) out += std::string(" ") + field + " is " + quoted(text) + ", expected " + want->describe() + ";";
  };
  check("message", expected.message);
  check("informative", expected.informative);
  check("style", expected.style);
  // A missing or non-array "buttons" gives an empty list. The comparison is exact and
  // order-sensitive, so {"Ok","Cancel"} does not match {"Cancel","Ok"}.
  const QStringList buttons = alert.value(QLatin1String("buttons")).toVariant().toStringList();
  if (expected.buttons && buttons != *expected.buttons)
    out += " buttons are " + buttons.join(", ").toStdString() + ", expected " + expected.buttons->join(", ").toStdString() + ";";
  return out;
}

}  // namespace

bool AlertText::matches(const QString& text) const {
  switch (how_) {
    // With the text "An error occurred: 404", Whole("An error occurred") fails, Start("An error
    // occurred") passes and Part("404") passes.
    case How::Whole: return text == text_;
    case How::Start: return text.startsWith(text_);
    case How::Part: return text.contains(text_);
  }
  // This is reached only if how_ holds a value outside the enum, and then nothing matches.
  return false;
}

std::string AlertText::describe() const {
  switch (how_) {
    case How::Whole: return quoted(text_);
    case How::Start: return "a text starting with " + quoted(text_);
    case How::Part: return "a text containing " + quoted(text_);
  }
  return {};
}

::testing::AssertionResult oneAlert(const QString& log, const ExpectedAlert& expected) {
  const QList<QJsonObject> alerts = readJsonLines(log);
  // Both zero alerts and two or more alerts fail here, before any field is compared.
  if (alerts.size() != 1)
    return ::testing::AssertionFailure() << alerts.size() << " alerts instead of one:" << listed(alerts);
  const std::string differs = mismatch(alerts[0], expected);
  if (!differs.empty()) return ::testing::AssertionFailure() << describe(alerts[0]) << ":" << differs;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult anAlert(const QString& log, const ExpectedAlert& expected) {
  const QList<QJsonObject> alerts = readJsonLines(log);
  // An empty log runs no iteration and fails, even when nothing is expected.
  for (const QJsonObject& a : alerts)
    if (mismatch(a, expected).empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no such alert among " << alerts.size() << ":" << listed(alerts);
}

}  // namespace zuvo::test
