#include "writer_bridge/Office.h"

#include "platform/office/OfficeLockFile.h"
#include "platform/office/OfficePipes.h"
#include "platform/office/OfficeProgram.h"
#include "platform/process/ProcessList.h"
#include "writer_bridge/Placeholders.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XDialog.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/DocumentEvent.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTerminateListener.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <rtl/ref.hxx>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using rtl::OUString;

namespace zuvo::writer {
namespace {

namespace css = com::sun::star;
using rtl::OUString;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

OUString toOU(const QString& s) { return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), sal_Int32(s.size())); }
QString toQ(const OUString& s) { return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength()); }
std::string toStd(const OUString& s) { return toQ(s).toStdString(); }

css::beans::PropertyValue property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue p;
  p.Name = OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

OUString fileUrl(const QString& path) {
  OUString url;
  if (osl::FileBase::getFileURLFromSystemPath(toOU(path), url) != osl::FileBase::E_None)
    throw OfficeError("not a file path: " + path.toStdString());
  return url;
}

bool isModified(const Reference<css::frame::XModel>& m) {
  Reference<css::util::XModifiable> mod(m, UNO_QUERY);
  return mod.is() && mod->isModified();
}

// Vetoes the close of a document with changes not saved. LibreOffice asks it inside the close,
// under its own lock: nothing typed between a check and the close can be lost.
class UnchangedOnly : public cppu::WeakImplHelper1<css::util::XCloseListener> {
 public:
  void SAL_CALL queryClosing(const css::lang::EventObject& event, sal_Bool) override {
    if (isModified(Reference<css::frame::XModel>(event.Source, UNO_QUERY)))
      throw css::util::CloseVetoException("the document has changes that are not saved", {});
  }
  void SAL_CALL notifyClosing(const css::lang::EventObject&) override {}
  void SAL_CALL disposing(const css::lang::EventObject&) override {}
};

// Closes a document that has nothing unsaved. False when it has, or when LibreOffice vetoes
// the close (a dialog is open on it): the document then stays exactly as it was, with nobody
// bound to close it later.
bool closeUnchanged(const Reference<css::frame::XModel>& m) {
  Reference<css::util::XCloseable> c(m, UNO_QUERY);
  if (!c.is()) return false;
  const Reference<css::util::XCloseListener> guard(new UnchangedOnly);
  c->addCloseListener(guard);
  try {
    c->close(false);
    return true;
  } catch (const css::util::CloseVetoException&) {
    c->removeCloseListener(guard);
    return false;
  }
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

std::optional<officelocks::LockEntry> lockOf(const QString& path) { return officelocks::readLock(officelocks::lockPathOf(path)); }

// This user on this host wrote the lock (LibreOffice itself decides whether it still holds it).
bool ownLock(const officelocks::LockEntry& lock) {
  const QString me = loginName(::getuid());
  return !me.isEmpty() && lock.user == me && officelocks::sameHost(lock.host, QSysInfo::machineHostName());
}

// "letter.docx is in use by Dr Smith on ws-2 since 12.12.2026 10:00"
OfficeError inUse(const QString& path, const std::optional<officelocks::LockEntry>& lock) {
  QString text = fileName(path) + QStringLiteral(" is in use");
  if (lock)
    text += QStringLiteral(" by %1 on %2 since %3").arg(lock->author.isEmpty() ? lock->user : lock->author, lock->host, lock->date);
  return OfficeError(text.toStdString());
}

// Answers whatever a load would ask the user (update links, a lock, a filter, a repair):
// Abort, else Disapprove. The bridge's work never waits on a question nobody sees.
class SilentInteraction : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
    {
      std::lock_guard lock(mutex_);
      asked_ << toQ(request->getRequest().getValueTypeName());
    }
    const Sequence<Reference<css::task::XInteractionContinuation>> answers = request->getContinuations();
    for (const auto& a : answers)
      if (Reference<css::task::XInteractionAbort>(a, UNO_QUERY).is()) return a->select();
    for (const auto& a : answers)
      if (Reference<css::task::XInteractionDisapprove>(a, UNO_QUERY).is()) return a->select();
  }
  // The types of the requests answered, in order.
  QStringList asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  QStringList asked_;
};

void closeDocument(const Reference<css::frame::XModel>& m) {
  if (Reference<css::util::XModifiable> mod{m, UNO_QUERY}; mod.is()) mod->setModified(false);
  Reference<css::util::XCloseable> c(m, UNO_QUERY);
  if (c.is()) c->close(true);
  else if (Reference<css::lang::XComponent> comp{m, UNO_QUERY}; comp.is()) comp->dispose();
}

class TerminationListener : public cppu::WeakImplHelper1<css::frame::XTerminateListener> {
 public:
  explicit TerminationListener(std::function<void()> onTermination) : onTermination_(std::move(onTermination)) {}
  void SAL_CALL queryTermination(const css::lang::EventObject&) override {}
  void SAL_CALL notifyTermination(const css::lang::EventObject&) override {
    if (onTermination_) onTermination_();
  }
  void SAL_CALL disposing(const css::lang::EventObject&) override {}

 private:
  std::function<void()> onTermination_;
};

// A save writes a new file under the same name: the document then is that file, not a copy
// replaced under it.
class SaveListener : public cppu::WeakImplHelper1<css::document::XDocumentEventListener> {
 public:
  explicit SaveListener(std::function<void(const Reference<css::frame::XModel>&)> onSaved) : onSaved_(std::move(onSaved)) {}
  void SAL_CALL documentEventOccured(const css::document::DocumentEvent& event) override {
    if (event.EventName == "OnSaveDone" || event.EventName == "OnSaveAsDone")
      onSaved_(Reference<css::frame::XModel>(event.Source, UNO_QUERY));
  }
  void SAL_CALL disposing(const css::lang::EventObject&) override {}

 private:
  std::function<void(const Reference<css::frame::XModel>&)> onSaved_;
};

}  // namespace

struct Office::Impl {
  OfficeOptions options;
  Reference<css::uno::XComponentContext> local;
  Reference<css::frame::XDesktop2> desktop;
  Reference<css::uno::XComponentContext> remote;
  Reference<css::container::XNameAccess> recoveryInfo;  // of this connection, read lazily
  Reference<css::frame::XTerminateListener> terminationListener;
  std::vector<pid_t> children;
  std::mutex startedMutex;
  std::vector<pid_t> started;  // every LibreOffice started here, for killStarted
  bool killed = false;         // killStarted has run

  std::mutex mutex;                    // loaded is also written by save events
  std::map<OUString, FileId> loaded;   // the file each document was loaded from
  OUString front;                      // the document opened or filled last

  void reapChildren() {
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  }

  void bootstrap() {
    if (local.is()) return;
    // The URE finds its types and services only through this file.
    ::setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" ZUVO_OFFICE_PROGRAM_DIR "/fundamentalrc", 1);
    try {
      local = cppu::defaultBootstrap_InitialComponentContext();
    } catch (const css::uno::Exception& e) {
      throw OfficeError("the UNO runtime did not start: " + toStd(e.Message));
    }
  }

  // Reaches the acceptor. A LibreOffice that takes the connection and never answers would
  // hold this call for good, so it runs on a thread of its own, waited for until the deadline.
  enum class Resolve { Done, Refused, TimedOut };
  Resolve tryResolve(const OUString& url, std::chrono::steady_clock::time_point deadline, std::string* why) {
    struct Attempt {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      Reference<css::frame::XDesktop2> desktop;
      Reference<css::uno::XComponentContext> remote;
      std::string why;
    };
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, url, local = local] {
      Reference<css::frame::XDesktop2> desktop;
      Reference<css::uno::XComponentContext> remote;
      std::string why;
      try {
        Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
        remote.set(resolver->resolve(url), UNO_QUERY_THROW);
        desktop = css::frame::Desktop::create(remote);
      } catch (const css::uno::Exception& e) {
        why = toStd(e.Message);
      }
      std::lock_guard lock(attempt->mutex);
      attempt->desktop = desktop;
      attempt->remote = remote;
      attempt->why = why;
      attempt->finished = true;
      attempt->done.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->done.wait_until(lock, deadline, [&] { return attempt->finished; })) {
      *why = "LibreOffice took the connection and did not answer";
      return Resolve::TimedOut;
    }
    if (!attempt->desktop.is()) {
      *why = attempt->why;
      return Resolve::Refused;
    }
    try {
      desktop = attempt->desktop;
      remote = attempt->remote;
      terminationListener = new TerminationListener(options.onTermination);
      desktop->addTerminateListener(terminationListener);
      return Resolve::Done;
    } catch (const css::uno::Exception& e) {
      *why = toStd(e.Message);
    }
    desktop.clear();
    return Resolve::Refused;
  }

  // A LibreOffice this bridge started that never answered is no use to anyone: it goes, with
  // the soffice.bin its start script made (same session and group).
  void endChild(pid_t child) {
    if (std::find(children.begin(), children.end(), child) == children.end()) return;
    ::killpg(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::erase(children, child);
  }

  void connect() {
    if (desktop.is()) return;
    bootstrap();
    const QString socket = officepipes::pipeSocketPath(options.pipeName, ::getuid());
    const OUString url = toOU(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(options.pipeName));
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    pid_t child = -1;
    std::string why = "no answer";
    for (;;) {
      switch (officepipes::checkPipe(socket, ::getuid())) {
        case officepipes::PipeState::Foreign:
          throw OfficeError("refused the LibreOffice pipe " + socket.toStdString() + ": it is not this user's");
        case officepipes::PipeState::Exposed:
          throw OfficeError("refused the LibreOffice pipe " + socket.toStdString() +
                            ": other users can connect to it (a LibreOffice started with a loose umask)");
        case officepipes::PipeState::Ours:
          switch (tryResolve(url, deadline, &why)) {
            case Resolve::Done:
              return;
            case Resolve::TimedOut:
              if (child > 0) endChild(child);
              throw OfficeError("LibreOffice does not answer (" + why + ")");
            case Resolve::Refused: break;
          }
          break;
        case officepipes::PipeState::Absent: break;
      }
      if (child < 0) {
        {
          // Started and recorded in one step: once killStarted has run, nothing starts again.
          std::lock_guard lock(startedMutex);
          if (killed) throw OfficeError("LibreOffice was ended");
          child = office::startDetached(options.program, office::startArguments(options.pipeName, options.headless, options.profileUrl));
          if (child > 0) started.push_back(child);
        }
        if (child < 0) throw OfficeError("could not run " + options.program.toStdString());
        children.push_back(child);
      } else if (int status = 0; std::find(children.begin(), children.end(), child) != children.end() &&
                                 ::waitpid(child, &status, WNOHANG) == child) {
        std::erase(children, child);
        // 0: handed the acceptor to a LibreOffice that runs already; anything else: it failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          throw OfficeError("LibreOffice could not be started (" + options.program.toStdString() + " ended with " +
                            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (child > 0) endChild(child);
        throw OfficeError("LibreOffice did not answer on its pipe in time (" + why + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // After a crash LibreOffice starts with its "Document Recovery" dialog; its acceptor answers
  // meanwhile, but a letter loaded then is loaded once more when the user recovers it. The
  // recovery's record says the last session crashed until the user starts the recovery; after
  // a Discard it goes on saying so, but then no dialog is shown any more.
  bool waitsForRecovery() { return lastSessionCrashed() && showsADialog(); }

  bool showsADialog() {
    Reference<css::awt::XToolkit2> toolkit = css::awt::Toolkit::create(remote);
    // Deprecated, and still the only way to list LibreOffice's windows over UNO.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (sal_Int32 i = 0, n = toolkit->getTopWindowCount(); i < n; ++i) {
      Reference<css::awt::XTopWindow> top = toolkit->getTopWindow(i);
#pragma GCC diagnostic pop
      Reference<css::awt::XWindow2> window(top, UNO_QUERY);
      if (window.is() && window->isVisible() && Reference<css::awt::XDialog>(top, UNO_QUERY).is()) return true;
    }
    return false;
  }

  bool lastSessionCrashed() {
    if (!recoveryInfo.is()) {
      Reference<css::lang::XMultiServiceFactory> provider = css::configuration::theDefaultProvider::get(remote);
      const css::uno::Any path(
          property("nodepath", css::uno::Any(OUString("/org.openoffice.Office.Recovery/RecoveryInfo"))));
      recoveryInfo.set(provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess",
                                                             Sequence<css::uno::Any>(&path, 1)),
                       UNO_QUERY_THROW);
    }
    bool crashed = false;
    recoveryInfo->getByName("Crashed") >>= crashed;
    return crashed;
  }

  void refuseWhileRecovering() {
    if (waitsForRecovery())
      throw OfficeError("LibreOffice is waiting for the user: it asks whether to recover the documents of its last session");
  }

  void reset() {
    desktop.clear();
    remote.clear();
    recoveryInfo.clear();
    terminationListener.clear();
    std::lock_guard lock(mutex);
    loaded.clear();
  }

  // Runs the step; a LibreOffice that went away meanwhile is reached again (or started) once.
  template <class F>
  auto run(F step) {
    reapChildren();
    try {
      connect();
      try {
        refuseWhileRecovering();
        return step();
      } catch (const css::lang::DisposedException&) {
        reset();
      }
      connect();
      refuseWhileRecovering();
      return step();
    } catch (const css::uno::Exception& e) {
      throw OfficeError(toStd(e.Message.isEmpty() ? OUString("LibreOffice failed") : e.Message));
    }
  }

  Reference<css::frame::XModel> findOpen(const OUString& url) {
    Reference<css::container::XEnumeration> e = desktop->getComponents()->createEnumeration();
    while (e->hasMoreElements()) {
      Reference<css::frame::XModel> m(e->nextElement(), UNO_QUERY);
      if (m.is() && m->getURL() == url) return m;
    }
    return {};
  }

  void rememberSaves(const Reference<css::frame::XModel>& model) {
    Reference<css::document::XDocumentEventBroadcaster> b(model, UNO_QUERY);
    if (!b.is()) return;
    b->addDocumentEventListener(new SaveListener([this](const Reference<css::frame::XModel>& m) {
      if (!m.is()) return;
      const OUString url = m->getURL();
      OUString path;
      if (osl::FileBase::getSystemPathFromFileURL(url, path) != osl::FileBase::E_None) return;
      const std::optional<FileId> id = fileId(toQ(path));
      std::lock_guard lock(mutex);
      if (id) loaded[url] = *id;
    }));
  }

  // A document only printed is loaded hidden and read-only: it takes no lock, so it prints
  // also while the user's LibreOffice holds the file, and a LibreOffice killed meanwhile leaves
  // no lock file behind.
  Reference<css::frame::XModel> loadForPrint(const OUString& url) {
    Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
    const css::beans::PropertyValue list[] = {
        property("Hidden", css::uno::Any(true)),
        property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("ReadOnly", css::uno::Any(true)),
    };
    Reference<css::frame::XModel> m(
        loader->loadComponentFromURL(url, OUString("_blank"), 0, Sequence<css::beans::PropertyValue>(list, 3)), UNO_QUERY);
    if (!m.is()) throw OfficeError("LibreOffice could not open " + toStd(url));
    return m;
  }

  // Loads the letter for the user to see and edit: a template as itself (its own URL, lock and
  // saves, not an untitled copy), its links not updated (nothing fetched, no question), and
  // whatever LibreOffice would still ask answered with no.
  Reference<css::frame::XModel> loadVisible(const QString& path, const OUString& url) {
    if (const auto lock = lockOf(path); lock && !ownLock(*lock)) throw inUse(path, lock);
    Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
    const rtl::Reference<SilentInteraction> silent(new SilentInteraction);
    const css::beans::PropertyValue list[] = {
        property("Hidden", css::uno::Any(false)),
        property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("AsTemplate", css::uno::Any(false)),
        property("UpdateDocMode", css::uno::Any(css::document::UpdateDocMode::NO_UPDATE)),
        property("InteractionHandler", css::uno::Any(Reference<css::task::XInteractionHandler>(silent.get()))),
    };
    Reference<css::frame::XModel> m;
    try {
      m.set(loader->loadComponentFromURL(url, "_default", 0, Sequence<css::beans::PropertyValue>(list, 5)), UNO_QUERY);
    } catch (const css::uno::Exception&) {
      if (silent->asked().isEmpty()) throw;
    }
    if (m.is()) return m;
    const QStringList asked = silent->asked();
    if (asked.join(' ').contains(QLatin1String("Lock"))) throw inUse(path, lockOf(path));
    throw OfficeError((QStringLiteral("LibreOffice could not open ") + fileName(path) +
                       (asked.isEmpty() ? QString() : QStringLiteral(" (it asked: %1)").arg(asked.join(QStringLiteral(", ")))))
                          .toStdString());
  }

  // The letter as LibreOffice shows it. staleBecause: its file was replaced since it was
  // loaded, yet the document could not be read anew without losing something, and why; it is
  // then left exactly as it is.
  struct Opened {
    Reference<css::frame::XModel> model;
    QString staleBecause;
  };

  // The open document of this file, or the file loaded. A document whose file was replaced
  // since it was loaded is loaded again only when that loses nothing.
  Opened openDocument(const QString& path) {
    const OUString url = fileUrl(path);
    const std::optional<FileId> id = fileId(path);
    if (!id) throw OfficeError("no such file: " + path.toStdString());
    Reference<css::frame::XModel> m = findOpen(url);
    if (m.is()) {
      std::optional<FileId> loadedFrom;
      {
        std::lock_guard lock(mutex);
        if (const auto it = loaded.find(url); it != loaded.end()) loadedFrom = it->second;
      }
      if (loadedFrom == id) return {m, {}};
      // Opened before this bridge knew it: with edits it is taken as it is (nothing tells
      // whether its file changed), without them it is read anew.
      QString why;
      if (!closeUnchanged(m))
        why = isModified(m) ? QStringLiteral("it has changes that are not saved")
                            : QStringLiteral("LibreOffice does not let it close (a dialog is open on it)");
      if (!why.isEmpty()) return {m, loadedFrom ? why : QString()};
    }
    m = loadVisible(path, url);
    {
      std::lock_guard lock(mutex);
      loaded[url] = *id;
    }
    rememberSaves(m);
    return {m, {}};
  }

  static void show(const Reference<css::frame::XModel>& m) {
    Reference<css::frame::XController> c = m->getCurrentController();
    if (!c.is()) return;
    Reference<css::frame::XFrame> f = c->getFrame();
    if (!f.is()) return;
    if (Reference<css::awt::XWindow> w = f->getContainerWindow(); w.is()) {
      w->setVisible(true);
      if (Reference<css::awt::XTopWindow> top{w, UNO_QUERY}; top.is()) top->toFront();
    }
    f->activate();
  }
};

Office::Office(OfficeOptions options) : d(std::make_unique<Impl>()) { d->options = std::move(options); }

Office::~Office() {
  try {
    if (d->desktop.is() && d->terminationListener.is()) d->desktop->removeTerminateListener(d->terminationListener);
  } catch (...) {
  }
}

void Office::connect() {
  d->run([] {});
}

bool Office::connected() const { return d->desktop.is(); }

void Office::open(const QString& path) {
  d->run([&] {
    Reference<css::frame::XModel> m = d->openDocument(path).model;
    d->front = m->getURL();
    Impl::show(m);
  });
}

int Office::fill(const QString& path, const QString& tag, const QString& value) {
  return d->run([&] {
    const Impl::Opened opened = d->openDocument(path);
    Reference<css::frame::XModel> m = opened.model;
    d->front = m->getURL();
    Impl::show(m);
    if (!opened.staleBecause.isEmpty())
      throw OfficeError((fileName(path) + QStringLiteral(" was replaced on disk, but the letter open in LibreOffice is "
                                                           "left as it is, unfilled: ") + opened.staleBecause)
                            .toStdString());
    Reference<css::util::XReplaceable> r(m, UNO_QUERY);
    if (!r.is()) throw OfficeError("the document of " + path.toStdString() + " has no text to search");
    return fillPlaceholder(m, toOU(tag), toOU(value));
  });
}

void Office::typeAtSelection(const QString& text) {
  d->run([&] {
    auto isText = [](const Reference<css::frame::XModel>& m) {
      return m.is() && Reference<css::text::XTextDocument>(m, UNO_QUERY).is();
    };
    Reference<css::frame::XModel> m(d->desktop->getCurrentComponent(), UNO_QUERY);
    if (!isText(m) && !d->front.isEmpty()) m = d->findOpen(d->front);
    if (!isText(m)) throw OfficeError("no text document is open");
    Reference<css::text::XTextViewCursorSupplier> supplier(m->getCurrentController(), UNO_QUERY);
    if (!supplier.is()) throw OfficeError("the document has no view");
    Reference<css::text::XTextViewCursor> cursor = supplier->getViewCursor();
    cursor->setString(toOU(text));
    cursor->collapseToEnd();
  });
}

void Office::print(const QString& path, const QString& printer) {
  d->run([&] {
    const OUString url = fileUrl(path);
    if (!fileId(path)) throw OfficeError("no such file: " + path.toStdString());
    Reference<css::frame::XModel> m = d->findOpen(url);
    const bool ours = !m.is();
    if (ours) m = d->loadForPrint(url);
    struct CloseOurs {
      const Reference<css::frame::XModel>& m;
      bool ours;
      ~CloseOurs() {
        if (!ours) return;
        try {
          closeDocument(m);
        } catch (...) {
        }
      }
    } closer{m, ours};
    Reference<css::view::XPrintable> printable(m, UNO_QUERY);
    if (!printable.is()) throw OfficeError(path.toStdString() + " cannot be printed");
    const bool wasModified = isModified(m);
    if (!printer.isEmpty()) {
      const css::beans::PropertyValue name = property("Name", css::uno::Any(toOU(printer)));
      printable->setPrinter(Sequence<css::beans::PropertyValue>(&name, 1));
    }
    const css::beans::PropertyValue wait = property("Wait", css::uno::Any(true));
    printable->print(Sequence<css::beans::PropertyValue>(&wait, 1));
    if (!ours && !wasModified)
      if (Reference<css::util::XModifiable> mod{m, UNO_QUERY}; mod.is()) mod->setModified(false);
  });
}

void Office::killStarted() {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(d->startedMutex);
    d->killed = true;
    groups.swap(d->started);
  }
  // Each was started as the leader of a session and group of its own: soffice.bin is in it.
  for (const pid_t group : groups) {
    ::killpg(group, SIGKILL);
    ::waitpid(group, nullptr, 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const pid_t group : groups)
    while (::killpg(group, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void Office::terminateIfIdle() {
  if (!d->desktop.is()) return;
  try {
    if (d->desktop->getComponents()->createEnumeration()->hasMoreElements()) return;
    if (d->terminationListener.is()) d->desktop->removeTerminateListener(d->terminationListener);
    d->terminationListener.clear();
    d->desktop->terminate();
  } catch (const css::uno::Exception&) {
    // A LibreOffice that ends while it answers is ended.
  }
  d->desktop.clear();
}

}  // namespace zuvo::writer
