// The stand-in for ZuvoScanner and ZuvoRecorder (tests/bridge_server/FakeProgram.cpp), installed
// where the bridge starts programs, and what it recorded.
#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

namespace zuvo::test {

// Copies the stand-in to the program's place in the data folder (paths::bundleExecutable).
void installFakeProgram(const QString& name);
// The argument lists of each start of the installed stand-in, oldest first.
QList<QJsonArray> startsOf(const QString& program);

}  // namespace zuvo::test
