// A stand-in for a running LibreOffice as its lock files see it: the profile's single-instance
// pipe, listening until the "LibreOffice" dies (the socket file stays, as a killed one's does),
// a process named soffice.bin started with the profile, and the lock file such an instance
// writes beside a document.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace zuvo::test {

class OfficeInstance {
 public:
  // A profile URL of its own under the test root (<config>/libreoffice/4, LibreOffice's default
  // profile for the config folder <config>); nothing listens or runs yet.
  OfficeInstance();
  ~OfficeInstance();
  OfficeInstance(const OfficeInstance&) = delete;
  OfficeInstance& operator=(const OfficeInstance&) = delete;

  QString profileUrl() const { return profileUrl_; }
  QString pipePath() const;
  // Binds and listens on the pipe (replacing a socket file left behind).
  bool start();
  // Stops listening and leaves the socket file, as a killed process does.
  void kill();
  enum class Profile { OnCommandLine, AsDefault, Other };
  // Runs a process named soffice.bin of this user, its profile given on its command line, or
  // as the default of the XDG_CONFIG_HOME in its environment, or another profile.
  bool run(Profile how = Profile::OnCommandLine);
  void stopProcess();
  // The lock content this instance writes, for this host unless told otherwise.
  QByteArray lockContent(const QString& host = {}) const;
  // Writes the lock beside `document`; returns its path (empty on failure).
  QString writeLock(const QString& document, const QString& host = {}) const;

 private:
  QString profileUrl_;
  QString configHome_;
  int fd_ = -1;
  std::unique_ptr<QProcess> process_;
};

// Moves a file's modification time `seconds` back (forward when negative).
void ageFile(const QString& path, int seconds);

}  // namespace zuvo::test
