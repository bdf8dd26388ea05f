#include "app/main/screenshots.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>

#include "app/dictionary/handles.h"
#include "app/main/main_frame.h"
#include "app/office/office_screenshots.h"
#include "app/orders/orders.h"
#include "app/registers/registers.h"
#include "app/windows/behaviour.h"
#include "app/windows/fixture_windows.h"
#include "app/windows/history_window.h"
#include "framework/core/error_reporter.h"
#include "framework/list_window.h"
#include "framework/window_starter.h"

namespace kel {
namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool Save(QWidget* widget, const QString& path) {
  Settle();
  if (widget->grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "kelvaro: cannot write %s\n", qPrintable(path));
  return false;
}

// Puts the first record of `table` into the buffer; false when it has none.
bool FetchFirst(dict::TableId table) {
  dict::FileHandle& file = dict::File(table);
  dict::StoredTable* stored = file.Stored();
  if (!stored) return false;
  dict::ReadRequest first;
  dict::ReadResult result;
  if (stored->Read(first, &result) != 0 || result.rows.empty()) return false;
  file.TakeRow(result.rows.front());
  return true;
}

}  // namespace

int RunScreenshots(QApplication& app, const QString& directory) {
  const QString out = QDir(directory).absolutePath();
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "kelvaro: cannot make %s\n", qPrintable(out));
    return 1;
  }
  char tmpl[] = "/tmp/kelvaro_fixture_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "kelvaro: cannot make a fixture directory\n");
    return 1;
  }
  const std::filesystem::path fixture = tmpl;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(fixture);
  InstallWindowFont();
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  RegisterFixtureWindows();
  RegisterRegisterWindows();
  RegisterOrderWindows();
  RegisterHistoryWindows();
  int status = FillFixtureTables() && FillRegisterSamples() && FillTransportSamples() && FillOrderSamples() ? 0 : 1;

  for (const DeclaredWindow& declared : DeclaredWindows()) {
    const std::string procedure = declared.procedure();
    WindowContext* context = WindowContexts::Instance().Start(procedure, 0);
    if (!context) break;
    uint8_t request = kRequestNone;
    if (declared.list && declared.list->picker) request = kRequestSelect;
    if (declared.form) {
      WindowContexts::Scope scope(*context);
      request = FetchFirst(declared.table()) ? kRequestChange : kRequestInsert;
    }
    // A list limited by values its caller puts into its own table's buffer
    // (the history of one record) is shown with the first stored record's.
    if (declared.list && declared.list->range.active() && declared.list->range.parent == declared.table()) {
      WindowContexts::Scope scope(*context);
      FetchFirst(declared.table());
    }
    QWidget* widget = nullptr;
    if (const WindowFactory* factory = FindWindowProcedure(procedure)) {
      WindowContexts::Scope scope(*context);
      context->set_request(request);
      widget = (*factory)(*context);
    }
    if (!widget) {
      std::fprintf(stderr, "kelvaro: %s did not open\n", procedure.c_str());
      status = 1;
      WindowContexts::Instance().End(context);
      continue;
    }
    widget->show();
    const QString base = out + '/' + QString::fromStdString(procedure);
    if (!Save(widget, base + ".png")) status = 1;
    if (auto* list = qobject_cast<ListWindow*>(widget)) {
      // Each tab of the list (a tab may have buttons of its own).
      for (int t = 1; t < list->panel()->tab_bar()->count(); ++t) {
        list->panel()->tab_bar()->setCurrentIndex(t);
        if (!Save(widget, base + QStringLiteral("-%1.png").arg(t + 1))) status = 1;
      }
    } else if (auto* tabs = widget->findChild<QTabWidget*>()) {
      for (int t = 1; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        if (!Save(widget, base + QStringLiteral("-%1.png").arg(t + 1))) status = 1;
      }
    }
    if (auto* window = qobject_cast<Window*>(widget)) window->Finish(kResponseCancelled);
    delete widget;
    WindowContexts::Instance().End(context);
  }

  // The report and search windows and the print preview of an order, over
  // a fixture of their own (they fill carrier firms of their own numbers).
  {
    const std::filesystem::path office_fixture = fixture / "office";
    std::filesystem::create_directory(office_fixture);
    std::filesystem::current_path(office_fixture);
    if (!office::SaveOfficeScreenshots(out)) status = 1;
    std::filesystem::current_path(fixture);
  }

  {
    // The frame as the dispatcher sees it, with a list open in it.
    MainFrame frame;
    frame.resize(900, 560);
    frame.show();
    StartWindow(frame.area(), "Browsegorod", 50000);
    Settle();
    if (!Save(&frame, out + "/Main.png")) status = 1;
    frame.area()->closeAllSubWindows();
    Settle();
  }
  dict::Release();
  ErrorReporter::Release();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(fixture);
  (void)app;
  return status;
}

}  // namespace kel
