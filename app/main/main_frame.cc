/*
 * Builds the MDI main window from the static FrameMenu table. Each entry opens a drop-down, adds a
 * separator, adds a command on the bar, or adds an item. An item is wired either to a MainFrame
 * member or to StartWindow with its procedure name and stack size. Status tips are routed into the
 * first of four status-bar label zones. The window menu is rebuilt with the open child windows
 * each time it drops down. Closing asks every child to close, and the frame stays open while any
 * child remains visible.
 */
#include "app/main/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPointer>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "app/main/backup_command.h"
#include "framework/dialog_units.h"
#include "framework/window_starter.h"

namespace kel {

// The order matters: BuildMenu adds each item or separator to the most recent drop-down. A
// drop-down's items must therefore follow it, an item may not come straight after a bar command,
// and there must be a window menu entry.
const std::vector<MenuEntry>& FrameMenu() {
  using M = MenuEntry;
  using F = MainFrame;
  // A local static, built once, so the references handed out stay valid for the whole run.
  static const std::vector<MenuEntry> menu = {
      {M::kMenu, "&Файл", "", "", -1},
      {M::kItem, "&Установка принтера", "?PRINTSETUP", "Setup printer", -2, &F::PrintSetup},
      {M::kSeparator, "", "", "", 0},
      {M::kItem, "&Выход", "?EXIT", "Exit this application", -3, &F::Exit},
      {M::kMenu, "&Справочники", "", "", -4},
      {M::kItem, "&Города", "?BROWSEGOROD", "Browse gorod", -5, nullptr, "Browsegorod", 50000},
      {M::kItem, "&Заказчики", "?BROWSEKLIENT", "Browse klient", -6, nullptr, "Browseklientnumg", 50000},
      {M::kSeparator, "", "", "", 0},
      {M::kItem, "&Перевозчики", "?СПРАВОЧНИКИ2", "", -7, nullptr, "Perevozshiki", 25000},
      {M::kSeparator, "", "", "", 0},
      {M::kItem, "&Автомобили", "?СПРАВОЧНИКИАВТОМОБИЛИ", "", -8, nullptr, "AvtoSelect", 25000},
      {M::kItem, "&Кузова", "?СПРАВОЧНИКИКУЗОВА", "", -9, nullptr, "KuzovSelect", 25000},
      {M::kSeparator, "", "", "", 0},
      {M::kItem, "&Города -Заказчики", "?РАБОТАЗАяВКА", "", -10, nullptr, "GorodKlient", 25000},
      {M::kItem, "&Перевозчики - Транспорт", "?СПРАВОЧНИКИПЕРЕВОЗЧИКИТРАНСПОРТ", "", -11, nullptr,
       "PerevozTransp", 25000},
      {M::kBarCommand, "&Состояние транспорта", "?СПРАВОЧНИКИТРАНСПОРТ", "", -12, nullptr, "Transport", 25000},
      {M::kMenu, "&Работа", "", "", -13},
      {M::kItem, "&Заявка", "?РАБОТА2", "", -14, nullptr, "Zayavka", 25000},
      {M::kItem, "&Архив", "?РАБОТААРХИВ", "", -15, nullptr, "Archiv", 25000},
      {M::kMenu, "&Отчёты", "", "", -20},
      {M::kItem, "&Поиск", "?ПОИСК", "Найти город, заказчика, перевозчика, транспорт или заявку", -21, nullptr,
       "Poisk", 25000, "Ctrl+F"},
      {M::kItem, "&Заявки за период", "?ОТЧЁТЫЗАЯВКИ",
       "Заявки за период по заказчикам, перевозчикам, городам назначения и месяцам", -22, nullptr, "Otchet", 25000},
      {M::kItem, "&История изменений", "?ИСТОРИЯ", "Изменения всех таблиц за период: кто, когда и что изменил", -23,
       nullptr, "Istoria", 25000},
      {M::kSeparator, "", "", "", 0},
      {M::kItem, "&Резервная копия…", "?РЕЗЕРВНАЯКОПИЯ", "Резервная копия всех таблиц в выбранный каталог", -24,
       &F::Backup},
      {M::kWindowMenu, "&Окно", "", "Create and Arrange windows", -16},
      {M::kItem, "&Часть", "?TILE", "Make all open windows visible", -17, &F::TileWindows},
      {M::kItem, "&Каскад", "?CASCADE", "Stack all open windows", -18, &F::CascadeWindows},
      {M::kItem, "&Выровнить", "?ARRANGE", "Align all window icons", -19, &F::ArrangeIcons},
  };
  return menu;
}

QFont WindowFont() { return QFont(QStringLiteral("MS Sans Serif"), 8); }

void InstallWindowFont() {
  // The first installed family that has Cyrillic letters stands in.
  static const char* const kCandidates[] = {"DejaVu Sans", "Liberation Sans", "Noto Sans",
                                            "FreeSans", "Arial"};
  // Only families that cover Cyrillic count, and the candidate order is the preference. When none
  // is installed, no substitution is made and the family name is left to Qt's own matching.
  QStringList families = QFontDatabase::families(QFontDatabase::Cyrillic);
  for (const char* candidate : kCandidates) {
    if (families.contains(QString::fromUtf8(candidate))) {
      QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QString::fromUtf8(candidate));
      break;
    }
  }
  // This runs after the substitution, so the application default resolves through it.
  QApplication::setFont(WindowFont());
}

MainFrame::MainFrame(QWidget* parent) : QMainWindow(parent), area_(new QMdiArea(this)) {
  setObjectName(QStringLiteral("Main"));
  setWindowTitle(QStringLiteral("Перевозка грузов"));
  setFont(WindowFont());
  // Frames live on the stack (see Main and RunScreenshots), so closing must not delete them.
  setAttribute(Qt::WA_DeleteOnClose, false);
  area_->setObjectName(QStringLiteral("mdiArea"));
  setCentralWidget(area_);
  // A window that closes gives the keyboard to the one used before it, not
  // to whichever was opened next to it.
  area_->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  // area_ already exists here; the item lambdas capture it.
  BuildMenu();
  BuildStatusBar();
  resize(1000, 700);
}

MainFrame::~MainFrame() = default;

void MainFrame::BuildMenu() {
  QMenuBar* bar = menuBar();
  // The current drop-down; null before the first menu entry and after a bar command.
  QMenu* menu = nullptr;
  for (const MenuEntry& item : FrameMenu()) {
    const QString text = QString::fromUtf8(item.text);
    const QString hint = QString::fromUtf8(item.hint);
    QAction* action = nullptr;
    switch (item.kind) {
      case MenuEntry::kMenu:
      case MenuEntry::kWindowMenu:
        menu = bar->addMenu(text);
        // Menus continue without reaching the code below, so they get only a control number and a
        // hint: no object name, shortcut or handler.
        menu->menuAction()->setProperty("control", item.control);
        menu->menuAction()->setStatusTip(hint);
        if (item.kind == MenuEntry::kWindowMenu) window_menu_ = menu;
        continue;
      case MenuEntry::kSeparator:
        menu->addSeparator();
        continue;
      case MenuEntry::kBarCommand:
        // A bar command ends the current drop-down.
        menu = nullptr;
        action = bar->addAction(text);
        break;
      case MenuEntry::kItem:
        action = menu->addAction(text);
        break;
    }
    // The use name as object name is what Action() looks up.
    action->setObjectName(QString::fromUtf8(item.use_name));
    action->setProperty("control", item.control);
    action->setStatusTip(hint);
    // An empty shortcut string has '\0' as its first character, so no shortcut is set.
    if (*item.shortcut) {
      // The frame's shortcut works whichever child window has the focus.
      action->setShortcut(QKeySequence(QString::fromUtf8(item.shortcut)));
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (item.action) {
      connect(action, &QAction::triggered, this, item.action);
    } else {
      // Procedure and stack size are copied into the lambda by value.
      const std::string procedure = item.procedure;
      const uint32_t stack = item.stack_size;
      connect(action, &QAction::triggered, this,
              [this, procedure, stack] { StartWindow(area_, procedure, stack); });
    }
  }
  // The window list is rebuilt each time the window menu is about to show.
  connect(window_menu_, &QMenu::aboutToShow, this, &MainFrame::FillWindowList);
}

// Every action from the last fill, the separator included, is removed and deleted, so the list
// matches the current children.
void MainFrame::FillWindowList() {
  for (QAction* a : window_list_) {
    window_menu_->removeAction(a);
    delete a;
  }
  window_list_.clear();
  const QList<QMdiSubWindow*> children = area_->subWindowList();
  // With no children, not even the separator is added.
  if (children.isEmpty()) return;
  window_list_.push_back(window_menu_->addSeparator());
  int number = 1;
  for (QMdiSubWindow* child : children) {
    QString title = child->windowTitle();
    // Only the first nine get an "&1" to "&9" accelerator; the tenth reads "10 title".
    QString text = number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                               : QStringLiteral("%1 %2").arg(number).arg(title);
    QAction* a = window_menu_->addAction(text);
    a->setCheckable(true);
    a->setChecked(child == area_->activeSubWindow());
    // A QPointer, because the child may close between filling the menu and the click; the slot
    // then does nothing.
    QPointer<QMdiSubWindow> target = child;
    connect(a, &QAction::triggered, this, [this, target] {
      if (!target) return;
      // A minimised child is restored before it is activated.
      if (target->isMinimized()) target->showNormal();
      area_->setActiveSubWindow(target);
    });
    window_list_.push_back(a);
    ++number;
  }
}

void MainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setFont(WindowFont());
  bar->setSizeGripEnabled(true);
  // Zone 1 stretches with factor 1 and takes the hints. Its minimum width of 1 keeps a long hint
  // from widening the window.
  auto* first = new QLabel(bar);
  first->setObjectName(QStringLiteral("statusZone1"));
  first->setMinimumWidth(1);
  first->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bar->addWidget(first, 1);
  zones_.push_back(first);
  for (int i = 0; i < 3; ++i) {
    auto* zone = new QLabel(bar);
    zone->setObjectName(QStringLiteral("statusZone%1").arg(i + 2));
    zone->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Zones 2 to 4 have fixed widths from kStatusZoneWidths, converted from dialog units with the
    // window font.
    zone->setFixedWidth(DialogUnitsToPixelsX(kStatusZoneWidths[i], WindowFont()));
    bar->addPermanentWidget(zone);
    zones_.push_back(zone);
  }
}

QAction* MainFrame::Action(const QString& use_name) const {
  // Searches all descendants recursively. Menu entries have no object name, so only items and bar
  // commands can be found.
  return findChild<QAction*>(use_name);
}

QLabel* MainFrame::Zone(int number) const {
  // One-based: 0 or 5 gives null.
  return number >= 1 && number <= int(zones_.size()) ? zones_[number - 1] : nullptr;
}

void MainFrame::Backup() { BackupCommand(this); }

void MainFrame::PrintSetup() {
  // The printer, its paper and orientation are chosen here; nothing is
  // printed. The choice stays with the frame's printer for the run.
  QPrintDialog dialog(&printer_, this);
  dialog.setObjectName(QStringLiteral("printSetup"));
  dialog.setWindowTitle(QStringLiteral("Установка принтера"));
  dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintToFile);
  dialog.exec();
}

void MainFrame::Exit() { close(); }

void MainFrame::TileWindows() { area_->tileSubWindows(); }

void MainFrame::CascadeWindows() { area_->cascadeSubWindows(); }

void MainFrame::ArrangeIcons() {
  // Minimised children in a row along the bottom, left to right, wrapping
  // upwards when the row is full.
  const QSize view = area_->viewport()->size();
  // Rows are laid out from the viewport's bottom edge; each child is placed with its bottom at y.
  // For example, with an 800x600 view and 160x30 icons, the first five go at x 0 to 640 with top
  // 570. The sixth would reach 960, so it wraps to x 0 with top 540.
  int x = 0, y = view.height();
  for (QMdiSubWindow* child : area_->subWindowList()) {
    if (!child->isMinimized()) continue;
    const QSize size = child->size();
    // The x > 0 test keeps a child wider than the view at the start of its own row instead of
    // wrapping forever.
    if (x > 0 && x + size.width() > view.width()) {
      x = 0;
      y -= size.height();
    }
    child->move(x, y - size.height());
    x += size.width();
  }
}

bool MainFrame::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Hints from menus and actions arrive here as StatusTip events and are shown in zone 1.
    // Returning true keeps QMainWindow from also showing them as a temporary status message.
    // zones_[0] exists because the constructor builds the status bar.
    zones_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void MainFrame::closeEvent(QCloseEvent* event) {
  // Each child is sent a close; a child may refuse it and stay visible.
  area_->closeAllSubWindows();
  bool refused = false;
  for (QMdiSubWindow* child :
       area_->viewport()->findChildren<QMdiSubWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) {
      refused = true;
    } else {
      delete child;  // closed: end its window and context now, not at the next loop turn
    }
  }
  if (refused) {
    // Ignoring the event keeps the frame, and so the event loop, running.
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace kel
