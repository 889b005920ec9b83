// Runs the real ZuvoScanner for a test, under the test's own home and session bus.
#pragma once

#include "support/ProgramProcess.h"

#include <QString>
#include <QStringList>

namespace zuvo::test {

// Without a display: a Qt option taken from its arguments would show at once.
class ScannerProcess : public ProgramProcess {
 public:
  ScannerProcess();
};

// The scan folder under the test's home (without the trailing slash).
QString scanFolder();
// Every line of the scanner's file logs so far.
QStringList fileLogLines();
// The process that owns the scanner's session-bus name, 0 when none does.
qint64 scannerNameOwner();

}  // namespace zuvo::test
