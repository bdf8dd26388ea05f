// Shared pieces of the register window tests: the window tests' fixture
// (cities and customers) with the register windows registered and a few
// carrier firms, vehicle models and body types added; records of any table
// as stored; other stations as separate processes.
#pragma once

#include <unistd.h>

#include <QTabBar>
#include <QTabWidget>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/registers/registers.h"
#include "app/support/window_testing.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"
#include "framework/form_window.h"
#include "framework/list_window.h"
#include "storage/support/process.h"

namespace kel::test {

// Fixture: cities 1 Москва, 2 Санкт-Петербург, 3 Тверь, 4 Нижний Новгород,
// 5 Казань, 6 Екатеринбург, 7 Новосибирск, 8 Ярославль; customers
// 1 "ООО «Северный путь»" and 2 "АО Стройтрест" (Москва), 3 "Балтийская
// мануфактура" (2), 4 "Волжский хлебозавод" (3), 5 "Казанский жиркомбинат"
// (5), 6 "Уралмаш-Сервис" (6); firms 1 ТрансАвто, 2 Магистраль,
// 3 СеверТранс, 4 Волга-Карго; models 1 КамАЗ-5320 ... 5 MAN TGA; body
// types 1 тент, 2 рефрижератор, 3 изотерм, 4 бортовой, 5 контейнер.
class RegisterTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RegisterRegisterWindows();
    ASSERT_TRUE(FillRegisterSamples());
  }

  // The records of a table as stored, in number order: "number name".
  static std::vector<std::string> Records(dict::TableId table) {
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(table, false, &t), 0);
    if (!t) return {};
    dict::ReadRequest r;
    r.want = 100000;
    dict::ReadResult res;
    EXPECT_EQ(t->Read(r, &res), 0);
    const TableDecl& d = dict::Decl(table);
    const FieldSlot num = SlotOf(d.fields[1]);
    const FieldSlot nom = SlotOf(d.fields[size_t(d.FieldIndex(d.prefix + ":NOM"))]);
    std::vector<std::string> out;
    for (const dict::Row& row : res.rows)
      out.push_back(std::to_string(GetNumber(num, row.record.data())) + " " +
                    AnsiToUtf8(StringBytes(nom, row.record.data())));
    return out;
  }
  // A field of a table's record buffer in `window`'s context.
  static std::string BufferText(Window* window, dict::TableId table, const char* field) {
    std::string out;
    window->InContext([&] {
      const TableDecl& d = dict::Decl(table);
      out = kel::FieldText(SlotOf(d.fields[size_t(d.FieldIndex(field))]), dict::File(table).Buffer());
    });
    return out;
  }
  // The value of a window's number variable, or -1 when it binds none.
  static int64_t Variable(Window* window, const char* name) {
    const FilterVariable* v = window->bindings().FindVariable(name);
    return v ? v->number : -1;
  }
  static QString Text(FormWindow* form, const char* field) {
    return qobject_cast<QLineEdit*>(form->FieldWidget(field))->text();
  }
  using WindowTest::Shown;

  // Runs the test program as another station on the current directory
  // (see support/main.cc); answers its exit status.
  static int Station(std::initializer_list<const char*> args) {
    std::vector<std::string> argv = {"station", "--kel-station"};
    for (const char* a : args) argv.emplace_back(a);
    auto child = ChildProcess::Start([argv] {
      std::vector<char*> raw;
      for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      ::execv("/proc/self/exe", raw.data());
      return 99;
    });
    return child.Wait(20000);
  }
};

// "И KLIENT 3 KLI:ADRESU: old -> new" for each stored history record.
inline std::vector<std::string> HistoryLines() {
  std::unique_ptr<dict::StoredTable> t;
  if (dict::MakeFileStore()->Open(dict::TableId::kIstoria, false, &t) != 0) return {};
  dict::ReadRequest r;
  r.want = 100000;
  dict::ReadResult res;
  EXPECT_EQ(t->Read(r, &res), 0);
  const TableDecl& d = dict::Decl(dict::TableId::kIstoria);
  auto text = [&](const uint8_t* p, const char* f) {
    return AnsiToUtf8(StringBytes(SlotOf(d.fields[size_t(d.FieldIndex(f))]), p));
  };
  std::vector<std::string> out;
  for (const dict::Row& row : res.rows) {
    const uint8_t* p = row.record.data();
    out.push_back(text(p, "IST:ACTION") + " " + text(p, "IST:TABLE") + " " +
                  std::to_string(GetNumber(SlotOf(d.fields[size_t(d.FieldIndex("IST:RECNUM"))]), p)) + " " +
                  text(p, "IST:FIELD") + ": " + text(p, "IST:OLD") + " -> " + text(p, "IST:NEW"));
  }
  return out;
}

}  // namespace kel::test
