// The alerts a program showed, as its test seam keeps them (ZUVO_ALERT_LOG: one JSON object a
// line, with "message", "informative", "buttons" and "style"), checked the way the tests check them.
//
//   ASSERT_TRUE(oneAlert(log, {.informative = "File upload completed.", .buttons = QStringList{"Close"}}));
//   ASSERT_TRUE(oneAlert(log, {.message = AlertText::startingWith("An error occurred")}));
#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuvo::test {

// An expected text of an alert: the whole text, its start, or a part of it.
class AlertText {
 public:
  AlertText(const char* whole) : AlertText(QString::fromUtf8(whole)) {}
  AlertText(const QString& whole) : text_(whole) {}
  static AlertText startingWith(const QString& start) { return AlertText(start, How::Start); }
  static AlertText containing(const QString& part) { return AlertText(part, How::Part); }

  bool matches(const QString& text) const;
  std::string describe() const;

 private:
  enum class How { Whole, Start, Part };
  AlertText(const QString& text, How how) : text_(text), how_(how) {}
  QString text_;
  How how_ = How::Whole;
};

// What a test expects of an alert; a field left out is not checked.
struct ExpectedAlert {
  std::optional<AlertText> message = std::nullopt;
  std::optional<AlertText> informative = std::nullopt;
  std::optional<QStringList> buttons = std::nullopt;
  std::optional<AlertText> style = std::nullopt;
};

// Passes when the log holds exactly one alert and it is as expected; says what the log holds
// otherwise.
::testing::AssertionResult oneAlert(const QString& log, const ExpectedAlert& expected);
// Passes when some alert of the log is as expected; says what the log holds otherwise.
::testing::AssertionResult anAlert(const QString& log, const ExpectedAlert& expected);

}  // namespace zuvo::test
