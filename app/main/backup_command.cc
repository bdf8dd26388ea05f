/*
 * Lets the user pick a destination directory, then takes a snapshot of the data set with
 * dict::TakeBackup under a modal progress window on the window thread, and tells the result.
 * BackupCommand runs the steps in order: LastBackupDirectory, the chooser, RunBackupWithProgress,
 * the presenter. The destination is stored in application settings only after a successful run.
 * Chooser and Presenter hold replacement hooks; while a hook is empty, the real dialog or message
 * box is used.
 */
#include "app/main/backup_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>

#include "app/dictionary/backup.h"

namespace kel {
namespace {

// The one key that both LastBackupDirectory and RememberBackupDirectory use.
constexpr const char* kKey = "backup/directory";

// A function-local static, so it is built on first use. It stays empty until
// SetBackupDirectoryChooser fills it, and BackupCommand tests it for emptiness.
std::function<QString(QWidget*, const QString&)>& Chooser() {
  static std::function<QString(QWidget*, const QString&)> chooser;
  return chooser;
}

std::function<void(QWidget*, const BackupRun&)>& Presenter() {
  static std::function<void(QWidget*, const BackupRun&)> presenter;
  return presenter;
}

// Each call builds a fresh QSettings on the same organisation and application pair, so a value one
// call syncs is seen by the next.
QSettings AppSettings() { return QSettings(QStringLiteral("Kelvaro"), QStringLiteral("kelvaro")); }

// For example, 5767168 bytes / 1048576 = 5.5, giving "5.5".
QString MegaBytes(uint64_t bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); }

}  // namespace

// Empty when nothing was stored yet; BackupCommand then opens the dialog at the current directory.
QString LastBackupDirectory() { return AppSettings().value(QString::fromUtf8(kKey)).toString(); }

void RememberBackupDirectory(const QString& directory) {
  QSettings settings = AppSettings();
  settings.setValue(QString::fromUtf8(kKey), directory);
  settings.sync();
}

BackupRun RunBackupWithProgress(QWidget* parent, const QString& data_dir, const QString& dest) {
  // The range 0 to 1000 makes the bar per-mille, and the empty cancel text leaves no cancel
  // button.
  QProgressDialog progress(QStringLiteral("Резервная копия данных…"), QString(), 0, 1000, parent);
  progress.setObjectName(QStringLiteral("?BACKUPPROGRESS"));
  progress.setWindowTitle(QStringLiteral("Резервная копия"));
  progress.setWindowModality(Qt::WindowModal);
  // A zero minimum duration shows the window at once instead of after the default delay.
  progress.setMinimumDuration(0);
  progress.setValue(0);
  dict::BackupOptions options;
  options.progress = [&progress](uint64_t done, uint64_t total) {
    // For example, 300 of 1200 gives 250. Clamping done to total keeps the bar at or below 1000,
    // and a zero total shows 0.
    progress.setValue(total ? int(std::min<uint64_t>(done, total) * 1000 / total) : 0);
    // Painting only: input could start a change of this station, whose
    // commit would wait for the copy that waits for it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  dict::BackupResult result;
  std::string message;
  const int rc = dict::TakeBackup(QDir(data_dir).absolutePath().toStdString(), dest.toStdString(), options,
                                  &result, &message);
  // The bar is filled whatever the outcome; the window closes when it is destroyed on return.
  progress.setValue(1000);
  BackupRun run;
  if (rc != 0) {
    run.text = QStringLiteral("Резервная копия не сделана: %1").arg(QString::fromStdString(message));
    return run;
  }
  // Only a successful destination is offered next time.
  RememberBackupDirectory(dest);
  run.ok = true;
  run.snapshot = QString::fromStdString(result.snapshot);
  // Micros become seconds with one decimal: 2340000 gives "2.3".
  run.text = QStringLiteral("Резервная копия сделана: %1\nФайлов: %2, %3 МБ, %4 с.")
                 .arg(QDir::toNativeSeparators(run.snapshot))
                 .arg(result.files.size())
                 .arg(MegaBytes(result.bytes))
                 .arg(QString::number(double(result.micros) / 1e6, 'f', 1));
  return run;
}

void BackupCommand(QWidget* parent) {
  const QString start = LastBackupDirectory();
  QString dest;
  if (Chooser()) {
    dest = Chooser()(parent, start);
  } else {
    dest = QFileDialog::getExistingDirectory(parent, QStringLiteral("Куда сделать резервную копию"),
                                             start.isEmpty() ? QDir::currentPath() : start);
  }
  if (dest.isEmpty()) return;
  // The data set is always the one in the current working directory.
  const BackupRun run = RunBackupWithProgress(parent, QDir::currentPath(), dest);
  // A set presenter replaces both message boxes; otherwise ok chooses between information and
  // warning.
  if (Presenter()) {
    Presenter()(parent, run);
  } else if (run.ok) {
    QMessageBox::information(parent, QStringLiteral("Резервная копия"), run.text);
  } else {
    QMessageBox::warning(parent, QStringLiteral("Резервная копия"), run.text);
  }
}

// Passing an empty function brings back the directory dialog.
void SetBackupDirectoryChooser(std::function<QString(QWidget*, const QString&)> chooser) {
  Chooser() = std::move(chooser);
}

void SetBackupResultPresenter(std::function<void(QWidget*, const BackupRun&)> presenter) {
  Presenter() = std::move(presenter);
}

}  // namespace kel
