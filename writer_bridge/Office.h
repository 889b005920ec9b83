// This user's LibreOffice over UNO. Every call blocks; the bridge makes them from one worker
// thread and bounds them from outside.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zuvo::writer {

struct OfficeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OfficeOptions {
  QString program;    // the start script
  QString pipeName;
  bool headless = false;
  std::chrono::milliseconds startTimeout{40'000};
  std::function<void()> onTermination;  // LibreOffice is ending (called on a UNO thread)
  QString profileUrl;  // a profile of its own (file URL) instead of the user's
};

class Office {
 public:
  explicit Office(OfficeOptions options);
  ~Office();
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;

  // Connects to the running LibreOffice, starting it when none answers. Throws OfficeError.
  void connect();
  bool connected() const;

  // Shows the document: the open one, or the file loaded (a template as itself). A document
  // whose file was replaced since it was loaded is read anew only when nothing is lost by it;
  // with unsaved changes, or a dialog open on it, it is shown as it is. A file that another
  // user, host or LibreOffice holds (its lock file says so) is refused, naming the holder.
  void open(const QString& path);
  // Opens the document as open() does and replaces every whole-word, case-sensitive tag:
  // body, tables, headers and footers. Returns the number replaced. Throws, leaving the
  // document alone, when its file was replaced and it could not be read anew.
  int fill(const QString& path, const QString& tag, const QString& value);
  // Types the text over the selection of the front text document.
  void typeAtSelection(const QString& text);
  // Prints one document on this printer (empty: the document's own), waiting until it has
  // gone to the spooler. A document that was not open is loaded hidden and closed again.
  void print(const QString& path, const QString& printer);
  // Ends LibreOffice when no document is open in it any more.
  void terminateIfIdle();
  // Kills every LibreOffice this object started, with all of its session's processes, and
  // reaps them; none is started afterwards. Callable from any thread, also while a call into
  // LibreOffice hangs.
  void killStarted();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace zuvo::writer
