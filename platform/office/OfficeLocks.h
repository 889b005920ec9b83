// LibreOffice's lock files (".~lock.<name>#") beside a watched document: whether the program
// that wrote one still holds it. A killed or crashed LibreOffice leaves its lock behind and
// no file event says so. A letter kept open too long loses nothing; one taken for closed while
// the user edits it loses every later save. So a lock counts as left behind only on proof
// from this host's process table alone (no file times: they may come from another clock):
//
// - the lock is LibreOffice's own (",user,host,date,profileURL;") and names this host;
// - this user runs no LibreOffice (soffice.bin) with the lock's profile: the profile is the
//   process's "-env:UserInstallation=" URL, else its default $XDG_CONFIG_HOME/libreoffice/4
//   (~/.config/libreoffice/4) read from its own environment; one whose profile cannot be told
//   could be it;
// - nothing of this user answers on that profile's single-instance pipe (whatever listens
//   there is alive; the pipe's absence proves nothing, a /tmp cleaner may have removed it);
// - the process table could be read (it lists this process).
//
// Any other lock (unreadable, another host's, another program's) counts as held: it goes only
// when its program removes it.
#pragma once

#include "platform/office/OfficeLockFile.h"

#include <QByteArrayList>
#include <QString>

namespace zuvo::officelocks {

// "/tmp/OSL_PIPE_<uid>_SingleOfficeIPC_<hash>" of a profile URL.
QString singleInstancePipe(const QString& profileUrl, unsigned uid);

// The profile folder of a LibreOffice process from its command line and environment (NUL-
// separated entries, as /proc has them); empty when they do not tell.
QString processProfile(const QByteArrayList& arguments, const QByteArrayList& environment);

enum class LockState {
  Held,      // a running LibreOffice of this user holds it
  Unknown,   // not LibreOffice's, or another host's: held as far as anyone can tell
  LeftOver,  // the LibreOffice that wrote it is gone
};
LockState lockState(const QString& lockPath);

struct FolderLocks {
  int leftOverEntries = 0;  // left-over locks, and the save leftovers that come with them
  bool held = false;        // some lock is held by a running LibreOffice of this user
  bool heldElsewhere = false;  // some lock is another host's or program's: held as far as anyone can tell
  // The document of the first lock that is held either way and who holds it, as its lock says:
  // "Brief_1.docx (by Ann (ann) on pc since 11.12.2026 03:24)"; empty when none is.
  QString holder;
  bool open() const { return held || heldElsewhere; }
};
// The locks of a shallow listing of the folder.
FolderLocks folderLocks(const QString& folder);

}  // namespace zuvo::officelocks
