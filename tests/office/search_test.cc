// Search everywhere on a fixture: fragments in any letter case, numbers
// through the number keys, counts beyond the listed hits, refused texts.
#include "app/office/search.h"
#include "office/support/office_fixture.h"

namespace kel::office::test {
namespace {

class SearchTest : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    OpenAll();
    int n = 0;
    for (const char* city : {"Москва", "Нижний Новгород", "Новосибирск", "Тверь-12"})
      Add(Rec(TableId::kGorod).Num("GOR:NUM", ++n).Text("GOR:NOM", city));
    Add(Rec(TableId::kGorod).Num("GOR:NUM", 12).Text("GOR:NOM", "Казань"));
    n = 0;
    for (const char* customer : {"ООО «Новый путь»", "ЗАО Ёлка", "ип ёлкин", "Альфа"})
      Add(Rec(TableId::kKlient).Num("KLI:NUM", ++n).Text("KLI:NOM", customer));
    Add(Rec(TableId::kKlient).Num("KLI:NUM", 20));  // no name: in no name key
    Add(Rec(TableId::kFirma).Num("FIR:NUM", 1).Text("FIR:NOM", "Новотранс"));
    Add(Rec(TableId::kFirma).Num("FIR:NUM", 2).Text("FIR:NOM", "Автолайн"));
    Add(Rec(TableId::kPerevoz).Num("PER:NUM", 1).Text("PER:NOM", "Новиков Иван").Text("PER:MODELAVTO", "КамАЗ")
            .Text("PER:NOMFIRMA", "Новотранс"));
    Add(Rec(TableId::kPerevoz).Num("PER:NUM", 2).Text("PER:NOM", "Петров").Text("PER:MODELAVTO", "Volvo Новый"));
    Add(Rec(TableId::kPerevoz).Num("PER:NUM", 3).Text("PER:NOM", "Новак").Text("PER:MODELAVTO", "Новатор"));
    Add(Rec(TableId::kPerevoz).Num("PER:NUM", 4).Text("PER:MODELAVTO", "новинка"));  // no driver
    Add(Rec(TableId::kRabota).Num("RAB:NUM", 12).Text("RAB:NOM_KLIENT", "Альфа").Text("RAB:GOROD_N", "Москва")
            .Text("RAB:GOROD_K", "Казань"));
    Add(Rec(TableId::kRabota).Num("RAB:NUM", 7).Text("RAB:NOM_KLIENT", "ООО «Новый путь»"));
    Add(Rec(TableId::kRabota).Num("RAB:NUM", 8));
  }

  SearchResult Find(const std::string& text, size_t per_kind = 200) {
    SearchSession session;
    EXPECT_TRUE(session.ok());
    SearchResult result;
    std::string message;
    SearchLimits limits;
    limits.hits_per_kind = per_kind;
    limits.part = 2;  // parts end inside every table
    EXPECT_EQ(session.Find(text, &result, &message, limits), 0) << message;
    return result;
  }

  static std::vector<std::string> Titles(const SearchResult& r, SearchKind kind) {
    std::vector<std::string> out;
    for (const SearchHit& h : r.hits)
      if (h.kind == kind) out.push_back(h.title + (h.matched == "номер" ? " #" : ""));
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(SearchTest, AFragmentFindsEveryKindInAnyLetterCaseInNameOrder) {
  for (const char* text : {"нов", "НОВ", "  Нов "}) {
    SCOPED_TRACE(text);
    const SearchResult r = Find(text);
    EXPECT_EQ(Titles(r, SearchKind::kCity), (V{"Нижний Новгород", "Новосибирск"}));
    EXPECT_EQ(Titles(r, SearchKind::kCustomer), (V{"ООО «Новый путь»"}));
    EXPECT_EQ(Titles(r, SearchKind::kCarrier), (V{"Новотранс"}));
    // Drivers in name order, then the units found by their model only;
    // "Новак" (driver and model) once.
    EXPECT_EQ(Titles(r, SearchKind::kTransport), (V{"Новак", "Новиков Иван", "Петров", ""}));
    EXPECT_EQ(Titles(r, SearchKind::kOrder), (V{"Заявка № 7"}));
    EXPECT_EQ(r.found, (std::array<uint64_t, kSearchKinds>{2, 1, 1, 4, 1}));
    EXPECT_EQ(r.total(), 9u);
    EXPECT_FALSE(r.cut);
  }
  // Ё and ё, and what each hit says about itself.
  const SearchResult r = Find("ЁЛК");
  EXPECT_EQ(Titles(r, SearchKind::kCustomer), (V{"ЗАО Ёлка", "ип ёлкин"}));
  const SearchResult t = Find("камаз");
  ASSERT_EQ(t.hits.size(), 1u);
  EXPECT_EQ(t.hits[0].detail, "Новотранс, КамАЗ");
  EXPECT_EQ(t.hits[0].matched, "модель");
  EXPECT_EQ(t.hits[0].number, 1);
}

TEST_F(SearchTest, ANumberFindsTheRecordsOfThatNumberAndNamesHoldingIt) {
  const SearchResult r = Find("12");
  EXPECT_EQ(Titles(r, SearchKind::kCity), (V{"Казань #", "Тверь-12"}));
  EXPECT_EQ(Titles(r, SearchKind::kOrder), (V{"Заявка № 12 #"}));
  for (const SearchHit& h : r.hits) {
    if (h.kind == SearchKind::kOrder) {
      EXPECT_EQ(h.detail, "Альфа: Москва — Казань");
    }
  }
  EXPECT_EQ(r.total(), 3u);
  // A customer found by number only when it has one.
  EXPECT_EQ(Titles(Find("4"), SearchKind::kCustomer), (V{"Альфа #"}));
  EXPECT_EQ(Find("99999999999").total(), 0u);  // more digits than any number field
  EXPECT_EQ(Find("0").total(), 0u);
}

TEST_F(SearchTest, EveryMatchIsCountedThoughOnlySomeAreListed) {
  const SearchResult r = Find("о", 1);
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(Titles(r, SearchKind::kCity).size(), 1u);
  EXPECT_EQ(r.found[size_t(SearchKind::kCity)], 3u);  // Москва, Нижний Новгород, Новосибирск
  EXPECT_EQ(r.found[size_t(SearchKind::kTransport)], 4u);
}

TEST_F(SearchTest, ASessionFindsWhatAFullReadFinds) {
  SearchTables tables;
  for (int k = 0; k < kSearchKinds; ++k) tables.table[size_t(k)] = Table(SearchKindTable(SearchKind(k)));
  SearchSession session;
  for (const char* text : {"нов", "о", "ёлк", "12", "4", "камаз", "zz", "Новак"}) {
    for (size_t per_kind : {size_t(1), size_t(200)}) {
      SCOPED_TRACE(std::string(text) + " " + std::to_string(per_kind));
      std::string message;
      SearchLimits limits;
      limits.hits_per_kind = per_kind;
      auto query = ParseSearchText(text, &message);
      ASSERT_TRUE(query);
      SearchResult full, kept;
      ASSERT_EQ(Search(tables, *query, limits, &full), 0);
      ASSERT_EQ(session.Find(text, &kept, &message, limits), 0) << message;
      EXPECT_EQ(kept.found, full.found);
      EXPECT_EQ(kept.cut, full.cut);
      ASSERT_EQ(kept.hits.size(), full.hits.size());
      for (size_t i = 0; i < full.hits.size(); ++i) {
        EXPECT_EQ(kept.hits[i].id, full.hits[i].id) << i;
        EXPECT_EQ(kept.hits[i].title, full.hits[i].title) << i;
        EXPECT_EQ(kept.hits[i].matched, full.hits[i].matched) << i;
      }
    }
  }
}

TEST_F(SearchTest, ASessionSeesWhatAnotherStationChanges) {
  SearchSession session;
  SearchResult r;
  std::string message;
  ASSERT_EQ(session.Find("нов", &r, &message), 0);
  ASSERT_EQ(r.found[size_t(SearchKind::kCity)], 2u);

  // Another station, through a table of its own: a city added is found at
  // the next keystroke (the table has one record more).
  std::unique_ptr<dict::StoredTable> other;
  ASSERT_EQ(dict::Store().Open(TableId::kGorod, true, &other), 0);
  dict::Row added;
  ASSERT_EQ(other->Add(Rec(TableId::kGorod).Num("GOR:NUM", 50).Text("GOR:NOM", "Новгород").data(), &added), 0);
  ASSERT_EQ(session.Find("нов", &r, &message), 0);
  EXPECT_EQ(Titles(r, SearchKind::kCity), (V{"Нижний Новгород", "Новгород", "Новосибирск"}));

  // Renamed (the count unchanged): a listed city that no longer matches is
  // dropped at once, since listed records are read afresh.
  dict::RecordImage now;
  const Rec renamed = Rec(TableId::kGorod).Num("GOR:NUM", 50).Text("GOR:NOM", "Псков");
  ASSERT_EQ(other->Put(added.id, added.record.data(), renamed.data(), &now), 0);
  ASSERT_EQ(session.Find("нов", &r, &message), 0);
  EXPECT_EQ(Titles(r, SearchKind::kCity), (V{"Нижний Новгород", "Новосибирск"}));
  // A renamed record that now matches is found once the names are read
  // again (here at once: the names last no time).
  SearchLimits fresh;
  fresh.names_last = std::chrono::milliseconds(0);
  ASSERT_EQ(session.Find("псков", &r, &message, fresh), 0);
  EXPECT_EQ(Titles(r, SearchKind::kCity), (V{"Псков"}));
  // Deleted: gone from the next search.
  ASSERT_EQ(other->Delete(added.id), 0);
  ASSERT_EQ(session.Find("псков", &r, &message), 0);
  EXPECT_EQ(r.total(), 0u);
}

TEST_F(SearchTest, AnEmptyTextOrOneNoRecordCanHoldIsRefusedWithAMessage) {
  SearchSession session;
  SearchResult result;
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {{"", "Введите текст"}, {"   \t", "Введите текст"}, {"☺", "«☺»"}, {"\xFF", "недопустимый"}};
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(session.Find(c.text, &result, &message), -1) << c.text;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_EQ(result.total(), 0u);
  }
}

}  // namespace
}  // namespace kel::office::test
