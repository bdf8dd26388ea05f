// "Резервная копия…" under "&Отчёты": the consistent snapshot of the data
// set (app/dictionary/backup.h) of the data directory, taken into a
// directory the user picks while other stations keep working. The last
// directory picked is offered next time; it is remembered in the
// application's own settings (QSettings "Kelvaro"/"kelvaro", key
// "backup/directory"), never in "kelvaro.INI".
//
// The copy runs on the window thread under a progress window; meanwhile no
// input reaches the windows, so no change of this station waits for the
// copy (the copy may hold other stations' commits briefly, as any backup).
// The result names the snapshot directory made, or the error.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kel {

struct BackupRun {
  bool ok = false;
  QString text;      // what the user is told
  QString snapshot;  // the directory made
};

// Takes the snapshot of `data_dir` into `dest` with a progress window on
// `parent`; remembers `dest` when it succeeds.
BackupRun RunBackupWithProgress(QWidget* parent, const QString& data_dir, const QString& dest);

QString LastBackupDirectory();
void RememberBackupDirectory(const QString& directory);

// The command: asks for the directory (starting at the last one), takes the
// snapshot of the current directory's data set and tells the result. An
// empty answer (cancelled) does nothing.
void BackupCommand(QWidget* parent);

// Tests replace how the directory is asked for and how the result is told
// (null: the directory dialog, a message box).
void SetBackupDirectoryChooser(std::function<QString(QWidget* parent, const QString& start)> chooser);
void SetBackupResultPresenter(std::function<void(QWidget* parent, const BackupRun& run)> presenter);

}  // namespace kel
