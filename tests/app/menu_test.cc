// The frame's menu against the menu it must have: order, texts with their
// accelerators, separators, use names, control numbers and hints.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

#include "app/main/main_frame.h"
#include "framework/dialog_units.h"

namespace kel {
namespace {

// One entry of the flattened menu, so bar entries and drop-down items can be compared in a single
// ordered list. The where field keeps items of different drop-downs apart even when their texts
// match.
struct Row {
  const char* where;  // "bar" for a bar entry, else the drop-down's text
  const char* text;   // "-" for a separator
  const char* use_name;
  const char* hint;
  int control;
};

// Each bar entry is followed by its drop-down's items in display order. Drop-down owners have an
// empty use name, and separators carry control 0. Control numbers do not follow menu order: the
// report items use -20 to -24 but come before the window items, which use -16 to -19.
const std::vector<Row> kExpected = {
    {"bar", "&Файл", "", "", -1},
    {"&Файл", "&Установка принтера", "?PRINTSETUP", "Setup printer", -2},
    {"&Файл", "-", "", "", 0},
    {"&Файл", "&Выход", "?EXIT", "Exit this application", -3},
    {"bar", "&Справочники", "", "", -4},
    {"&Справочники", "&Города", "?BROWSEGOROD", "Browse gorod", -5},
    {"&Справочники", "&Заказчики", "?BROWSEKLIENT", "Browse klient", -6},
    {"&Справочники", "-", "", "", 0},
    {"&Справочники", "&Перевозчики", "?СПРАВОЧНИКИ2", "", -7},
    {"&Справочники", "-", "", "", 0},
    {"&Справочники", "&Автомобили", "?СПРАВОЧНИКИАВТОМОБИЛИ", "", -8},
    {"&Справочники", "&Кузова", "?СПРАВОЧНИКИКУЗОВА", "", -9},
    {"&Справочники", "-", "", "", 0},
    {"&Справочники", "&Города -Заказчики", "?РАБОТАЗАяВКА", "", -10},
    {"&Справочники", "&Перевозчики - Транспорт", "?СПРАВОЧНИКИПЕРЕВОЗЧИКИТРАНСПОРТ", "", -11},
    {"bar", "&Состояние транспорта", "?СПРАВОЧНИКИТРАНСПОРТ", "", -12},
    {"bar", "&Работа", "", "", -13},
    {"&Работа", "&Заявка", "?РАБОТА2", "", -14},
    {"&Работа", "&Архив", "?РАБОТААРХИВ", "", -15},
    {"bar", "&Отчёты", "", "", -20},
    {"&Отчёты", "&Поиск", "?ПОИСК", "Найти город, заказчика, перевозчика, транспорт или заявку", -21},
    {"&Отчёты", "&Заявки за период", "?ОТЧЁТЫЗАЯВКИ",
     "Заявки за период по заказчикам, перевозчикам, городам назначения и месяцам", -22},
    {"&Отчёты", "&История изменений", "?ИСТОРИЯ", "Изменения всех таблиц за период: кто, когда и что изменил", -23},
    {"&Отчёты", "-", "", "", 0},
    {"&Отчёты", "&Резервная копия…", "?РЕЗЕРВНАЯКОПИЯ", "Резервная копия всех таблиц в выбранный каталог", -24},
    {"bar", "&Окно", "", "Create and Arrange windows", -16},
    {"&Окно", "&Часть", "?TILE", "Make all open windows visible", -17},
    {"&Окно", "&Каскад", "?CASCADE", "Stack all open windows", -18},
    {"&Окно", "&Выровнить", "?ARRANGE", "Align all window icons", -19},
};

// Converts to std::string via toStdString, which gives UTF-8, so the Cyrillic texts compare and
// print in gtest.
std::string S(const QString& s) { return s.toStdString(); }

// Reads the live bar and each drop-down in display order into Rows, then compares them with
// kExpected row by row and field by field.
TEST(MenuTest, MenuIsExactlyTheExpectedOne) {
  MainFrame frame;
  std::vector<Row> got;
  std::vector<std::string> storage;  // keeps the texts the rows point to
  // Row holds bare pointers into these strings. Growing past capacity would move the strings, and
  // short ones keep their text inline, so earlier pointers would dangle. The walk keeps 95 texts:
  // 6 bar rows of 3, 18 items of 4 and 5 separators of 1, well under 200.
  storage.reserve(200);
  auto keep = [&](const QString& s) {
    storage.push_back(S(s));
    return storage.back().c_str();
  };
  for (QAction* bar_action : frame.menuBar()->actions()) {
    // A bar entry with a drop-down reports an empty use name, so only a command placed directly on
    // the bar carries one. A missing "control" property converts to 0.
    got.push_back({"bar", keep(bar_action->text()),
                   keep(bar_action->menu() ? QString() : bar_action->objectName()),
                   keep(bar_action->statusTip()), bar_action->property("control").toInt()});
    if (QMenu* menu = bar_action->menu()) {
      for (QAction* a : menu->actions()) {
        // Separators get fixed fields, so their own text, name and hint are never compared.
        if (a->isSeparator())
          got.push_back({keep(bar_action->text()), "-", "", "", 0});
        else
          got.push_back({keep(bar_action->text()), keep(a->text()), keep(a->objectName()),
                         keep(a->statusTip()), a->property("control").toInt()});
      }
    }
  }
  // Checks the size first, so the loop below stays in range of both lists.
  ASSERT_EQ(got.size(), kExpected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Tags any failure below with the row index.
    SCOPED_TRACE(i);
    EXPECT_STREQ(got[i].where, kExpected[i].where);
    EXPECT_STREQ(got[i].text, kExpected[i].text);
    EXPECT_STREQ(got[i].use_name, kExpected[i].use_name);
    EXPECT_STREQ(got[i].hint, kExpected[i].hint);
    EXPECT_EQ(got[i].control, kExpected[i].control);
  }
  // "&Состояние транспорта" is a command on the bar, not a drop-down.
  QAction* transport = frame.Action(QStringLiteral("?СПРАВОЧНИКИТРАНСПОРТ"));
  // Besides matching its row, the bar command must be an action with no drop-down that sits
  // directly in the bar's own action list.
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->menu(), nullptr);
  EXPECT_TRUE(frame.menuBar()->actions().contains(transport));
}

// Checks the title, that the window font covers Cyrillic, and how the status bar zones are sized
// and ordered once the frame is laid out.
TEST(MenuTest, TitleFontAndStatusZones) {
  MainFrame frame;
  EXPECT_EQ(S(frame.windowTitle()), "Перевозка грузов");
  // "MS Sans Serif" 8 pt resolves to an installed font that has Cyrillic.
  InstallWindowFont();
  QFont font = WindowFont();
  EXPECT_EQ(font.pointSize(), 8);
  QFontMetrics metrics(font);
  // Three Cyrillic letters must exist in the resolved font; the code point is printed on failure.
  for (char32_t c : {U'Ж', U'я', U'Ё'}) EXPECT_TRUE(metrics.inFontUcs4(c)) << uint32_t(c);

  // The frame must be shown and exposed before zone widths and positions reflect a real layout.
  frame.resize(900, 600);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // Widths of zones 2, 3 and 4 in dialog units, converted with the window font. For example, zone
  // 3 must be DialogUnitsToPixelsX(120, font) pixels wide.
  const int widths[] = {80, 120, 45};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(frame.Zone(i + 2), nullptr);
    EXPECT_EQ(frame.Zone(i + 2)->width(), DialogUnitsToPixelsX(widths[i], WindowFont()));
    EXPECT_GT(frame.Zone(i + 2)->width(), 0);
  }
  // Zone 1 takes the remaining width, left of the others.
  EXPECT_GT(frame.Zone(1)->width(), frame.Zone(3)->width());
  // Zones run left to right in number order: 1, 2, 3, then 4.
  EXPECT_LT(frame.Zone(1)->x(), frame.Zone(2)->x());
  EXPECT_LT(frame.Zone(2)->x(), frame.Zone(3)->x());
  EXPECT_LT(frame.Zone(3)->x(), frame.Zone(4)->x());
}

// Opens a drop-down the way a user would, then moves through it by keyboard and checks zone 1
// follows the highlighted item's hint.
TEST(MenuTest, HintOfTheItemBeingChosenShowsInZoneOne) {
  MainFrame frame;
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // Index 1 of the bar is the reference drop-down, per the order in kExpected.
  QAction* reference = frame.menuBar()->actions().at(1);  // "&Справочники"
  QMenu* menu = reference->menu();
  // Making the bar entry active drops its menu down; the wait below allows up to 2000 ms for it to
  // appear.
  frame.menuBar()->setActiveAction(reference);  // dropped down from the bar, as by the user
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
  // Polls for up to 2000 ms, because the hint reaches the zone through events rather than at once.
  auto zone_shows = [&](const QString& text) {
    return QTest::qWaitFor([&] { return frame.Zone(1)->text() == text; }, 2000);
  };
  QTest::keyClick(menu, Qt::Key_Down);  // first item: "&Города"
  EXPECT_EQ(menu->activeAction(), frame.Action(QStringLiteral("?BROWSEGOROD")));
  EXPECT_TRUE(zone_shows(QStringLiteral("Browse gorod"))) << frame.Zone(1)->text().toStdString();
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_TRUE(zone_shows(QStringLiteral("Browse klient")));
  QTest::keyClick(menu, Qt::Key_Down);  // "&Перевозчики" has no hint: the zone clears
  EXPECT_EQ(menu->activeAction(), frame.Action(QStringLiteral("?СПРАВОЧНИКИ2")));
  EXPECT_TRUE(zone_shows(QString()));
  // Moving through items leaves zone 2 empty.
  EXPECT_TRUE(frame.Zone(2)->text().isEmpty());
  // Closes the drop-down before the frame is destroyed at the end of the test.
  menu->close();
}

}  // namespace
}  // namespace kel
