/*
 * Installs a copy of the test build's bridge_fake_program as a named program's executable, and
 * reads back the argument lists it recorded, one JSON array per line, in <program>.starts under
 * the test root.
 */
#include "support/FakeProgram.h"

#include "platform/fs/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace zuvo::test {

QList<QJsonArray> startsOf(const QString& program) {
  QList<QJsonArray> starts;
  // Blank lines, such as the one after the final newline, are skipped.
  for (const QByteArray& line : readFile(testRoot() + "/" + program + ".starts").split('\n'))
    if (!line.isEmpty()) starts << QJsonDocument::fromJson(line).array();
  return starts;
}

void installFakeProgram(const QString& name) {
  const QString exe = paths::bundleExecutable(name);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).path()));
  ASSERT_TRUE(QFile::copy(binaryPath("tests/bridge_server/bridge_fake_program"), exe));
  QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace zuvo::test
