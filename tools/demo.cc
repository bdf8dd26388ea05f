/*
 * Fills the application's seven tables in dir with generated demo records, replacing any tables
 * already there. CreateDemo draws everything from one Rng with a fixed seed, so the sequence of
 * draws decides the content: adding or reordering a draw changes every record after it. Each table
 * is written through DemoTable: Start, then Clear, Set and Add for each record, then Finish. The
 * Unit list built while writing FIRMA feeds PEREVOZ and RABOTA, and the customer names from KLIENT
 * feed RABOTA. CmdDemo reads the options, creates the directory if needed, and supplies the
 * progress report and a wait for each file other processes hold.
 */
#include "tools/demo.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "app/dictionary/tables.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "storage/table_name.h"
#include "tools/cli.h"
#include "tools/columns.h"
#include "tools/command_support.h"
#include "tools/table_file.h"

namespace kel::tool {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

const char* const kCities[] = {
    "Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Казань", "Нижний Новгород", "Челябинск",
    "Самара", "Омск", "Ростов-на-Дону", "Уфа", "Красноярск", "Воронеж", "Пермь", "Волгоград", "Краснодар",
    "Саратов", "Тюмень", "Тольятти", "Ижевск", "Барнаул", "Ульяновск", "Иркутск", "Хабаровск", "Ярославль",
    "Владивосток", "Томск", "Оренбург", "Кемерово", "Рязань", "Астрахань", "Пенза", "Липецк", "Тула", "Киров",
    "Калининград", "Курск", "Смоленск", "Тверь", "Вологда", "Архангельск", "Мурманск", "Белгород", "Брянск",
    "Владимир", "Иваново", "Кострома", "Чебоксары", "Набережные Челны", "Сургут"};

const char* const kCustomerStems[] = {
    "Агроторг", "Стройкомплект", "Уралснаб", "Волжский хлеб", "Сибирский лес", "Мебельная фабрика «Заря»",
    "Северная сталь", "Кубанский сахар", "Теплоизол", "Техноимпорт", "Русский фарфор", "Молочный двор",
    "Бумажная мануфактура", "Электрокабель", "Полимерпласт", "Окская верфь", "Лакокраска", "Фруктовый сад",
    "Стекольный завод «Луч»", "Кондитерская фабрика «Рассвет»", "Металлобаза № 3", "Цементный союз",
    "Трубный завод", "Сибирская птица", "Хладокомбинат", "Торговый дом «Гранит»", "Автозапчасть", "Лесопромторг",
    "Мясокомбинат «Ока»", "Шинный центр", "Текстиль-Иваново", "Химреактив", "Строймаркет", "Минеральные воды",
    "Азовский рыбзавод", "Камский кирпич", "Агрохолдинг «Нива»", "Оптовый склад «Восток»", "Медтехника",
    "Книжный двор"};
const char* const kForms[] = {"ООО", "АО", "ЗАО", "ИП"};

const char* const kFirms[] = {"ТрансЛайн", "АвтоГрузСервис", "Магистраль", "Сибтранс", "ВолгаКарго",
                              "Северный путь", "ЮгАвтоТранс", "УралТрак", "Балтийская логистика",
                              "ДальТрансАвто", "Русь-Перевозки", "Кама-Транзит", "Вектор", "Автоколонна 1417"};

const char* const kModels[] = {"КамАЗ-5320", "КамАЗ-65117", "МАЗ-5440", "ГАЗель Next", "Volvo FH12", "Scania R420",
                               "MAN TGX", "Mercedes-Benz Actros", "DAF XF105", "Iveco Stralis", "Renault Magnum",
                               "ЗИЛ-5301 «Бычок»", "Урал-4320", "Hyundai HD78"};

struct Body {
  const char* name;
  bool top, side, rear;
};
const Body kBodies[] = {{"Тент", true, true, true},
                        {"Рефрижератор", false, false, true},
                        {"Изотермический", false, false, true},
                        {"Бортовой", true, true, false},
                        {"Цельнометаллический фургон", false, true, true},
                        {"Контейнеровоз", true, false, true},
                        {"Самосвал", true, false, false},
                        {"Трал", true, true, true},
                        {"Открытая платформа", true, true, true}};

const char* const kSurnames[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Васильев",
                                 "Соколов", "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев",
                                 "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев",
                                 "Орлов", "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев", "Соловьёв"};
const char* const kNames[] = {"Иван", "Пётр", "Алексей", "Сергей", "Андрей", "Дмитрий", "Николай", "Михаил",
                              "Владимир", "Юрий", "Виктор", "Олег", "Геннадий", "Анатолий", "Роман"};
const char* const kPatronymics[] = {"Иванович", "Петрович", "Сергеевич", "Алексеевич", "Николаевич",
                                    "Михайлович", "Владимирович", "Андреевич", "Викторович", "Юрьевич"};
const char* const kStreets[] = {"ул. Ленина", "ул. Гагарина", "пр. Мира", "ул. Советская", "ул. Заводская",
                                "ш. Энтузиастов", "ул. Промышленная", "ул. Садовая", "пр. Победы",
                                "ул. Железнодорожная", "ул. Складская", "Индустриальный пр."};
const char* const kStates[] = {"Ждет", "Готов", "В пути", "Возврат", "Ремонт"};

// Counts the elements of a string list. kBodies holds Body values, not strings, so it uses
// std::size instead.
template <size_t N>
size_t Count(const char* const (&)[N]) {
  return N;
}

class Rng {
 public:
  explicit Rng(uint32_t seed) : g_(seed) {}
  // Both bounds are included, so Int(1, 6) can answer 1 or 6.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
  template <typename T, size_t N>
  const T& Pick(const T (&list)[N]) {
    return list[size_t(Int(0, int(N) - 1))];
  }
  // Chance(25) holds for 25 of the 100 equally likely draws; Chance(0) never holds and Chance(100)
  // always does.
  bool Chance(int percent) { return Int(1, 100) <= percent; }

 private:
  std::mt19937 g_;
};

std::string DateText(sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// Takes an amount in hundredths and writes it with two decimal places: 7250 gives 72.50 and 150
// gives 1.50.
std::string Money(int hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", hundredths / 100, hundredths % 100);
  return buf;
}

std::string Phone(Rng& r) {
  static const char* const codes[] = {"495", "812", "383", "343", "843", "831", "351", "846", "381", "863"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "+7 (%s) %03d-%02d-%02d", r.Pick(codes), r.Int(100, 999), r.Int(10, 99),
                r.Int(10, 99));
  return buf;
}

std::string Mobile(Rng& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "+7 9%02d %03d-%02d-%02d", r.Int(0, 99), r.Int(100, 999), r.Int(10, 99),
                r.Int(10, 99));
  return buf;
}

// Draws in a fixed order: the leading six-digit number, then the street, then a house number from
// 1 to 140.
std::string Address(Rng& r, const std::string& city) {
  return std::to_string(r.Int(101000, 692999)) + ", г. " + city + ", " + r.Pick(kStreets) + ", д. " +
         std::to_string(r.Int(1, 140));
}

// One table being filled: created empty, opened denying others write
// access, records added in stream mode through a record buffer filled field
// by field.
class DemoTable {
 public:
  // bulk_ holds only when a record count above kBulkRecords is passed, and CreateDemo passes one
  // only for RABOTA. options_ is a reference, so a DemoTable must not outlive the options it was
  // given.
  DemoTable(dict::TableId id, const std::string& dir, const DemoOptions& options, uint64_t rows = 0)
      : decl_(dict::Decl(id)), table_(decl_), options_(options), bulk_(rows > kBulkRecords) {
    name_ = dir + "/" + decl_.file_name;
  }

  std::string Start() {
    constexpr int kDenyWrite = open_mode::kReadWrite | open_mode::kDenyWrite;
    // An existing table is replaced only while this process holds it,
    // denying others write access: never under a station that writes to it.
    Table holder(decl_);
    int rc = 0;
    // Retries every 100 ms only while the open is refused for access with no operating system
    // error and the busy callback asks to wait on. With no callback set, the first refusal stands.
    while ((rc = holder.Open(name_, kDenyWrite)) && CodeOf(rc) == kAccessDenied && OsErrorOf(rc) == 0 && options_.busy && options_.busy(name_ + ".KST"))
      ::usleep(100 * 1000);
    // No file or no such table yet (2), or one of another layout (47): it
    // is made anew below.
    if (rc != 0 && CodeOf(rc) != kFileNotFound && CodeOf(rc) != kInvalidRecordDeclaration) {
      std::string what = EngineError(rc);
      if (CodeOf(rc) == kAccessDenied) what += ": in use by another process, or not writable";
      return "cannot open " + name_ + ".KST: " + what;
    }
    // table_ opens the file denying writers before holder lets go of it, so the file is held
    // throughout with no gap.
    rc = table_.Create(name_);
    if (rc == 0) rc = table_.Open(name_, kDenyWrite);
    holder.Close();  // the file stays held through table_
    if (rc != 0) return "cannot create " + name_ + ".KST: " + EngineError(rc);
    // Columns are keyed by their full name, the prefix and the field joined by a colon, which is
    // the form Set looks up.
    for (const Column& c : ColumnsOf(table_.desc())) columns_.emplace(c.name, c);
    // Stream mode stays on until Finish turns it off, just before the flush.
    table_.SetStream(true);
    return "";
  }

  // Every record starts blank: numbers and flags are zero and string fields are filled with
  // spaces. A field that is never Set, such as a PHONE2 that was not drawn, is therefore stored
  // empty.
  void Clear() {
    uint8_t* rec = table_.record();
    std::memset(rec, 0, table_.record_length());
    for (const auto& [name, c] : columns_)
      if (c.slot.type == FieldType::kString) std::memset(rec + c.slot.offset, ' ', c.slot.size);
  }

  // `field` without the table prefix; `text` in the import's text form.
  void Set(const char* field, const std::string& text) {
    auto it = columns_.find(decl_.prefix + ":" + field);
    std::string error;
    if (it == columns_.end()) {
      error = "no field " + decl_.prefix + ":" + field;
    } else if (ParseFieldText(it->second.slot, text, table_.record(), &error)) {
      return;
    }
    // Only the first failure is kept. Set never stops the filling; the next Add answers the
    // message, which ends CreateDemo.
    if (error_.empty()) error_ = name_ + ": " + error;
  }
  void Set(const char* field, long long n) { Set(field, std::to_string(n)); }

  std::string Add() {
    if (!error_.empty()) return error_;
    // Append does no key maintenance per record; for bulk tables, Finish builds the keys
    // afterwards.
    int rc = bulk_ ? table_.Append() : table_.Add();
    if (rc != 0) return "adding to " + name_ + ".KST failed: " + EngineError(rc);
    return "";
  }

  // After a failure the flush and the key build are skipped, but Close always runs, and the first
  // nonzero answer is the one reported.
  std::string Finish() {
    table_.SetStream(false);
    int rc = table_.Flush();
    if (rc == 0 && bulk_) rc = BuildIncompleteKeys(table_, nullptr);
    int close_rc = table_.Close();
    if (rc == 0) rc = close_rc;
    if (rc != 0) return "committing " + name_ + ".KST failed: " + EngineError(rc);
    return "";
  }

 private:
  const TableDecl& decl_;
  Table table_;
  const DemoOptions& options_;
  std::string name_;
  std::map<std::string, Column> columns_;
  std::string error_;
  bool bulk_;
};

// One transport unit as generated for PEREVOZ and reused by RABOTA orders. Capacities are in
// hundredths, so 1500 means 15; top, side and rear are copied from the body type.
struct Unit {
  int num;
  int firm;
  std::string driver, model, body, firm_name, state, place;
  int tonnes_x100, volume_x100;
  bool top, side, rear;
};

}  // namespace

std::string CreateDemo(const std::string& dir, const DemoOptions& options) {
  if (!kel::IsDirectory(dir)) return dir + ": not a directory";
  Rng r(20261211);
  const sys_days today = std::chrono::floor<days>(std::chrono::system_clock::now());
  uint64_t total = 0, done = 0;
  // Reports progress every 256 records. done can end above or below total, so the call after the
  // last table reports total of total.
  const auto tick = [&] {
    ++done;
    if (options.progress && done % 256 == 0) options.progress(done, total);
  };
  std::string err;
#define KEL_DEMO_TRY(expr)         \
  do {                             \
    err = (expr);                  \
    if (!err.empty()) return err;  \
  } while (0)

  const size_t ncities = Count(kCities);
  const size_t ncustomers = Count(kCustomerStems);
  const size_t nfirms = Count(kFirms);
  // nfirms * 4 is only an estimate of the unit count, since each firm gets 2 to 6 units.
  total = ncities + ncustomers + nfirms + Count(kModels) + std::size(kBodies) + nfirms * 4 + options.orders;

  {  // GOROD
    DemoTable t(dict::TableId::kGorod, dir, options);
    KEL_DEMO_TRY(t.Start());
    for (size_t i = 0; i < ncities; ++i) {
      t.Clear();
      t.Set("NUM", (long long)(i + 1));
      t.Set("NOM", kCities[i]);
      KEL_DEMO_TRY(t.Add());
      tick();
    }
    KEL_DEMO_TRY(t.Finish());
  }
  std::vector<std::string> customers;
  {  // KLIENT
    DemoTable t(dict::TableId::kKlient, dir, options);
    KEL_DEMO_TRY(t.Start());
    for (size_t i = 0; i < ncustomers; ++i) {
      size_t city = size_t(r.Int(0, int(ncities) - 1));
      // The city is drawn before this override, so the first eight customers still use up a draw
      // and all later draws stay the same. i % 3 spreads those eight over the first three cities.
      if (i < 8) city = i % 3;   // several customers in the largest cities
      const std::string form = kForms[i % 4];
      const std::string stem = kCustomerStems[i];
      std::string name;
      if (form == "ИП") {
        // std::string(p, 2) keeps the first two bytes, which is one Cyrillic letter in UTF-8, as
        // an initial; this branch serves every fourth customer, where i % 4 == 3.
        name = form + " " + kSurnames[i % Count(kSurnames)] + " " + std::string(kNames[i % Count(kNames)], 2) + "." +
               std::string(kPatronymics[i % Count(kPatronymics)], 2) + ".";
      } else if (stem.find("«") != std::string::npos) {
        name = form + " " + stem;
      } else {
        name = form + " «" + stem + "»";
      }
      customers.push_back(name);
      t.Clear();
      t.Set("NUM", (long long)(i + 1));
      t.Set("NUMGOR", (long long)(city + 1));
      t.Set("NOM", name);
      std::string legal = Address(r, kCities[city]);
      t.Set("ADRESU", legal);
      // ADRESU is drawn first. ADRESP repeats it for 60 of 100 customers; otherwise a second
      // address in the same city is drawn.
      t.Set("ADRESP", r.Chance(60) ? legal : Address(r, kCities[city]));
      KEL_DEMO_TRY(t.Add());
      tick();
    }
    KEL_DEMO_TRY(t.Finish());
  }
  {  // AVTO
    DemoTable t(dict::TableId::kAvto, dir, options);
    KEL_DEMO_TRY(t.Start());
    for (size_t i = 0; i < Count(kModels); ++i) {
      t.Clear();
      t.Set("NUM", (long long)(i + 1));
      t.Set("NOM", kModels[i]);
      KEL_DEMO_TRY(t.Add());
      tick();
    }
    KEL_DEMO_TRY(t.Finish());
  }
  {  // KUZOV
    DemoTable t(dict::TableId::kKuzov, dir, options);
    KEL_DEMO_TRY(t.Start());
    for (size_t i = 0; i < std::size(kBodies); ++i) {
      t.Clear();
      t.Set("NUM", (long long)(i + 1));
      t.Set("NOM", kBodies[i].name);
      KEL_DEMO_TRY(t.Add());
      tick();
    }
    KEL_DEMO_TRY(t.Finish());
  }
  std::vector<Unit> units;
  {  // FIRMA and PEREVOZ
    DemoTable f(dict::TableId::kFirma, dir, options);
    DemoTable p(dict::TableId::kPerevoz, dir, options);
    KEL_DEMO_TRY(f.Start());
    KEL_DEMO_TRY(p.Start());
    int unit_no = 0;
    for (size_t i = 0; i < nfirms; ++i) {
      // Firms are placed only in the first 16 cities of the list.
      std::string city = kCities[size_t(r.Int(0, 15))];
      f.Clear();
      f.Set("NUM", (long long)(i + 1));
      f.Set("NOM", kFirms[i]);
      f.Set("PHONE1", Phone(r));
      if (r.Chance(70)) f.Set("PHONE2", Phone(r));
      if (r.Chance(30)) f.Set("PHONE3", Mobile(r));
      if (r.Chance(10)) f.Set("PHONE4", Mobile(r));
      std::string legal = Address(r, city);
      f.Set("ADRESU", legal);
      f.Set("ADRESP", r.Chance(50) ? legal : Address(r, city));
      KEL_DEMO_TRY(f.Add());
      tick();
      // Each firm gets 2 to 6 units, numbered from 1 across all firms.
      const int n = r.Int(2, 6);
      for (int k = 0; k < n; ++k) {
        Unit u;
        u.num = ++unit_no;
        u.firm = int(i + 1);
        u.firm_name = kFirms[i];
        u.driver = std::string(r.Pick(kSurnames)) + " " + r.Pick(kNames) + " " + r.Pick(kPatronymics);
        const Body& body = r.Pick(kBodies);
        u.body = body.name;
        u.top = body.top;
        u.side = body.side;
        u.rear = body.rear;
        u.model = r.Pick(kModels);
        static const int kTonnes[] = {150, 300, 500, 1000, 1500, 2000, 2500};
        u.tonnes_x100 = r.Pick(kTonnes);
        // Four per whole tonne plus 8 to 20, and possibly a half. For tonnes_x100 = 1500 and a
        // draw of 12: (15*4+12)*100 = 7200, or 7250. Integer division drops the half tonne of 150.
        u.volume_x100 = (u.tonnes_x100 / 100 * 4 + r.Int(8, 20)) * 100 + (r.Chance(50) ? 50 : 0);
        // Every state occurs: the first units of the fleet take them in turn.
        u.state = unit_no <= 5 ? kStates[unit_no - 1] : r.Pick(kStates);
        // The location is a city: where the unit stands, or where it is
        // bound for while on the way.
        u.place = kCities[size_t(r.Int(0, int(ncities) - 1))];
        units.push_back(u);
      }
    }
    KEL_DEMO_TRY(f.Finish());
    // PEREVOZ was started together with FIRMA, but it is filled only after FIRMA is finished, from
    // the units gathered above.
    for (Unit& u : units) {
      p.Clear();
      p.Set("NUM", u.num);
      p.Set("NUMFIRMA", u.firm);
      p.Set("NOM", u.driver);
      p.Set("MODELAVTO", u.model);
      p.Set("MODELKUZOV", u.body);
      p.Set("GRUZ", Money(u.tonnes_x100));
      p.Set("NOMFIRMA", u.firm_name);
      p.Set("V", Money(u.volume_x100));
      p.Set("VID1", u.top ? 1 : 0);
      p.Set("VID2", u.side ? 1 : 0);
      p.Set("VID3", u.rear ? 1 : 0);
      p.Set("FAVORIT", r.Chance(25) ? 1 : 0);
      p.Set("SOST", u.state);
      p.Set("MESTO", u.place);
      char passport[96];
      std::snprintf(passport, sizeof passport, "паспорт %02d %02d %06d, выдан %02d.%02d.%04d", r.Int(10, 99),
                    r.Int(0, 20), r.Int(100000, 999999), r.Int(1, 28), r.Int(1, 12), r.Int(1998, 2020));
      p.Set("PASE", passport);
      p.Set("PHONE", Mobile(r));
      KEL_DEMO_TRY(p.Add());
      tick();
    }
    KEL_DEMO_TRY(p.Finish());
  }
  {  // RABOTA: archived orders first (older numbers), current ones last.
    DemoTable t(dict::TableId::kRabota, dir, options, options.orders);
    KEL_DEMO_TRY(t.Start());
    const uint64_t n = options.orders;
    // About a fifth of the orders are current, at least one and at most 60: 200 orders give 40
    // current and 160 archived, 1000 give 60 current, and 3 give 1.
    const uint64_t current = n == 0 ? 0 : std::max<uint64_t>(1, std::min<uint64_t>(n / 5, 60));
    const uint64_t archived = n - current;
    for (uint64_t i = 0; i < n; ++i) {
      // Archived order i is planned 8 + (archived - i) * 730 / archived days ago. With 160
      // archived orders, order 0 lies 738 days back and order 159 lies 12 days back, so order
      // numbers rise with time.
      const bool is_current = i >= archived;
      // Archived orders spread over the past, two years at most; current
      // ones from a week ago to a week ahead.
      sys_days planned_load =
          is_current ? today + days(r.Int(-7, 7))
                     : today - days(int64_t(8 + (archived - i) * 730 / std::max<uint64_t>(archived, 1)));
      const int trip_days = r.Int(1, 6);
      // units holds at least two units per firm, so this range is never empty.
      const Unit& u = units[size_t(r.Int(0, int(units.size()) - 1))];
      size_t from = size_t(r.Int(0, int(ncities) - 1));
      // The offset runs from 1 to ncities - 1 before the modulo, so the destination always differs
      // from the origin.
      size_t to = (from + size_t(r.Int(1, int(ncities) - 1))) % ncities;
      // The load is the unit's capacity in whole tonnes less up to half of it, never below 1: a
      // capacity of 1500 gives 15 - Int(0, 7), so 8 to 15.
      const int tonnes = std::max(1, u.tonnes_x100 / 100 - r.Int(0, u.tonnes_x100 / 200));
      const int volume = std::max(100, u.volume_x100 - r.Int(0, 10) * 100);
      const bool assigned = !is_current || r.Chance(70);
      // Archived orders are always assigned and loaded. A current order counts as loaded only if
      // it is assigned and due by today; because of short-circuiting, its Chance draw is made only
      // in that case.
      const bool loaded = !is_current ? true : assigned && planned_load <= today && r.Chance(70);
      t.Clear();
      t.Set("NUM", (long long)(i + 1));
      t.Set("NOM_KLIENT", customers[size_t(r.Int(0, int(customers.size()) - 1))]);
      t.Set("TIP", u.body);
      t.Set("TN", tonnes);
      t.Set("V", Money(volume));
      t.Set("VID1", u.top ? 1 : 0);
      t.Set("VID2", u.side ? 1 : 0);
      t.Set("VID3", u.rear ? 1 : 0);
      t.Set("GOROD_N", kCities[from]);
      t.Set("GOROD_K", kCities[to]);
      t.Set("DATA_N", DateText(planned_load));
      t.Set("DATA_K", DateText(planned_load + days(trip_days)));
      if (assigned) {
        t.Set("TIPF", u.body);
        t.Set("TNF", u.tonnes_x100 / 100);
        t.Set("VF", Money(u.volume_x100));
        t.Set("VID1F", u.top ? 1 : 0);
        t.Set("VID2F", u.side ? 1 : 0);
        t.Set("VID3F", u.rear ? 1 : 0);
        t.Set("NOM_PEREVOZ", u.driver);
        t.Set("FIRMA_PEREVOZ", u.firm_name);
        t.Set("NUM_PEREVOZ", u.num);
      }
      // The actual load falls on the planned day or the next one. Only archived orders get an
      // actual unload date, after the trip days plus 0 to 2.
      if (loaded) t.Set("DATA_NF", DateText(planned_load + days(r.Int(0, 1))));
      if (!is_current) t.Set("DATA_KF", DateText(planned_load + days(trip_days + r.Int(0, 2))));
      KEL_DEMO_TRY(t.Add());
      tick();
    }
    KEL_DEMO_TRY(t.Finish());
  }
#undef KEL_DEMO_TRY
  if (options.progress) options.progress(total, total);
  return "";
}

int CmdDemo(const Invocation& inv) {
  DemoOptions options;
  if (inv.Has("--orders")) {
    const std::string v = inv.Get("--orders");
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    // strtoull accepts a leading minus by wrapping the value round, so a minus is refused
    // separately, along with trailing text and values over 5000000.
    if (v.empty() || *end != '\0' || v[0] == '-' || n > 5000000) {
      *inv.err << "kelstore demo: --orders takes a number from 0 to 5000000, not '" << v << "'\n";
      return kExitMisuse;
    }
    options.orders = n;
  }
  int wait_seconds = 0;
  if (int st = WaitOption(inv, &wait_seconds)) return st;
  const std::string& dir = inv.operands[0];
  if (!kel::IsDirectory(dir)) {
    std::error_code ec;
    // A path that exists but is not a directory is refused; a missing one is created together with
    // its parents.
    if (std::filesystem::exists(dir, ec)) {
      *inv.err << "kelstore demo: " << dir << " is not a directory\n";
      return kExitMisuse;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec || !kel::IsDirectory(dir)) {
      *inv.err << "kelstore demo: cannot create the directory " << dir << ": " << ec.message() << "\n";
      return kExitMisuse;
    }
  }
  Progress progress(*inv.err, "demo");
  options.progress = [&](uint64_t done, uint64_t total) { progress.Update(done, total); };
  std::map<std::string, std::unique_ptr<Waiter>> waiters;
  // Keeps one Waiter per file, so each file's wait has its own limit and is announced once. A file
  // this user may not write is given up at once.
  options.busy = [&](const std::string& file) {
    if (!MayWrite(file)) return false;
    auto& w = waiters[file];
    if (!w) w = std::make_unique<Waiter>(inv, file, wait_seconds);
    return w->StillWaiting();
  };
  std::string err = CreateDemo(dir, options);
  // The progress line is finished before any closing message, on success or failure.
  progress.Finish();
  if (!err.empty()) {
    *inv.err << "kelstore demo: " << err << "\n";
    return kExitFinding;
  }
  *inv.err << "created the seven tables in " << dir << " with " << options.orders << " orders\n";
  return kExitOk;
}

}  // namespace kel::tool
