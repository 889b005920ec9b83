// This user's LibreOffice: its program, its profile, and starting it with a UNO acceptor. The
// acceptor is always a named pipe: UNO access can run any command, so it is never offered on
// a TCP socket.
#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace zuvo::office {

// LibreOffice's start script as Debian installs it; the installed word-processor entry's TryExec.
inline constexpr char kPackagedProgram[] = "/usr/lib/libreoffice/program/soffice";

// The start script to run: the packaged one when it can run, else "soffice" on the PATH.
QString program();

// The profile folder LibreOffice uses by default under a config home: <configHome>/libreoffice/4.
QString defaultProfile(const QString& configHome);

// The UNO acceptor's pipe name for this user's default profile: one per profile, so that two
// profiles never share an acceptor.
QString acceptorPipeName();

// The arguments that start LibreOffice with the acceptor; sent to a LibreOffice that already
// runs for this profile, the same command adds the acceptor to it and ends. The user's profile
// (profileUrl empty) keeps AutoRecovery: its autosave and the emergency save of a crash. A
// profile of its own (a file URL) is a throw-away one, with nothing to recover.
QStringList startArguments(const QString& pipeName, bool headless, const QString& profileUrl = {});

// Starts the program in a session of its own (stdin from /dev/null) with umask 077, so that
// the sockets it makes (the UNO acceptor) are the user's alone; -1 when it cannot start.
pid_t startDetached(const QString& program, const QStringList& arguments);

}  // namespace zuvo::office
