// Filter expressions: every filter the windows use, over records of the
// real table declarations, with each window's own variables; malformed
// expressions are refused with the column and the reason.
#include "framework/core/filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/dictionary/tables.h"
#include "framework/core/picture.h"

namespace kel {
namespace {

using dict::Decl;
using dict::TableId;

// A record image of a table, filled field by field as a user types them.
class Record {
 public:
  // Reads the table's declaration, builds the field lookup over it and zero-fills one record.
  // decl_ is declared before fields_ and image_, which ensures it is set before they use it.
  explicit Record(TableId table) : decl_(Decl(table)), fields_(decl_), image_(decl_.record_length(), 0) {
    // String fields are blanked with spaces instead of zeros, so a text field nobody typed into
    // compares as empty, as space-padded strings do.
    for (const FieldDecl& f : decl_.fields)
      if (f.type == FieldType::kString) std::memset(image_.data() + f.offset, ' ', f.element_size);
  }
  // `text` as typed into an entry field of a suitable picture.
  Record& Set(const char* field, const char* text) {
    FieldSlot slot;
    EXPECT_TRUE(fields_.FindField(field, &slot)) << field;
    // The entry picture is chosen from the slot's type and places, so each text reaches the record
    // through StoreEntry as typed input would.
    const char* picture = slot.type == FieldType::kString ? "@s200"
                          : slot.type == FieldType::kDate ? "@d17"
                          : slot.places == 2              ? "@n_12.2"
                                                          : "@n_9";
    std::string message;
    // Returns *this so calls can chain, which builds a whole record in one expression.
    EXPECT_TRUE(StoreEntry(*Picture::Parse(picture), slot, text, image_.data(), &message)) << field << ": " << message;
    return *this;
  }
  const uint8_t* image() const { return image_.data(); }
  const TableFields& fields() const { return fields_; }

 private:
  const TableDecl& decl_;
  TableFields fields_;
  std::vector<uint8_t> image_;
};

// On failure the error and its column are reported, but an empty Filter is still returned so the
// test can go on.
Filter MustCompile(const char* text, const FilterFieldResolver& fields, const FilterBindingResolver& bindings) {
  FilterError error;
  std::optional<Filter> f = Filter::Compile(text, fields, bindings, &error);
  EXPECT_TRUE(f.has_value()) << text << ": " << error.Describe();
  return f.value_or(Filter());
}

// Which of the records match, as "1" and "0".
std::string Matches(const Filter& f, const std::vector<Record>& records) {
  // One character per record, in the vector's order.
  std::string out;
  for (const Record& r : records) out += f.Matches(r.image()) ? '1' : '0';
  return out;
}

// The compiled filter reads the binding when it matches, not when it compiles, so changing numg
// after compiling changes the result. Each FilterBindings object holds its own numg.
TEST(FilterTest, CityAndCarrierFiltersFollowTheWindowsOwnNumg) {
  std::vector<Record> customers;
  for (const char* city : {"0", "5", "7", "5"}) customers.push_back(Record(TableId::kKlient).Set("KLI:NUMGOR", city));
  FilterBindings window;
  window.BindNumber("numg");
  const Filter city = MustCompile("(KLI:numgor=numg)", customers[0].fields(), window);
  EXPECT_EQ(Matches(city, customers), "1000");  // numg is 0 until a pick: customers without a city
  ASSERT_TRUE(window.SetNumber("numg", 5));
  EXPECT_EQ(Matches(city, customers), "0101");  // the same compiled filter reads the new value
  ASSERT_TRUE(window.SetNumber("numg", 9));
  EXPECT_EQ(Matches(city, customers), "0000");

  // Another window's numg is its own: picking a firm there changes nothing here.
  std::vector<Record> units;
  for (const char* firm : {"3", "5", "0"}) units.push_back(Record(TableId::kPerevoz).Set("PER:NUMFIRMA", firm));
  FilterBindings transport_window;
  transport_window.BindNumber("numg");
  const Filter carrier = MustCompile("(PER:numfirma=numg)", units[0].fields(), transport_window);
  ASSERT_TRUE(transport_window.SetNumber("numg", 3));
  EXPECT_EQ(Matches(carrier, units), "100");
  // Setting the transport window's numg to 3 leaves this window's numg at 9, so the customer
  // filter still matches none.
  EXPECT_EQ(Matches(city, customers), "0000");
  ASSERT_TRUE(window.SetNumber("numg", 7));
  EXPECT_EQ(Matches(carrier, units), "100");
  EXPECT_EQ(Matches(city, customers), "0010");
}

// A date never entered is stored as zero and compares equal to ''. Order 0 has no dates, order 1
// only a loading date, and order 2 only a completion date.
TEST(FilterTest, CurrentAndArchivedOrders) {
  std::vector<Record> orders;
  orders.push_back(Record(TableId::kRabota));                                        // nothing entered
  orders.push_back(Record(TableId::kRabota).Set("RAB:DATA_NF", "01.03.2024"));      // loaded, not unloaded
  orders.push_back(Record(TableId::kRabota).Set("RAB:DATA_KF", "05.03.2024"));      // completed
  FilterBindings none;
  EXPECT_EQ(Matches(MustCompile("(RAB:data_kf='')", orders[0].fields(), none), orders), "110");
  EXPECT_EQ(Matches(MustCompile("(RAB:data_kf~='')", orders[0].fields(), none), orders), "001");
  EXPECT_EQ(Matches(MustCompile("(RAB:DATA_KF<>'')", orders[0].fields(), none), orders), "001");
  // Date literals are written day.month.year. Order 2's 05.03.2024 passes >= and fails <, while
  // the empty dates of the other two sort below any real date.
  EXPECT_EQ(Matches(MustCompile("RAB:data_kf>='05.03.2024'", orders[0].fields(), none), orders), "001");
  EXPECT_EQ(Matches(MustCompile("RAB:data_kf<'05.03.2024'", orders[0].fields(), none), orders), "110");
  // Field-to-field comparison: only order 1 has a loading date above its empty completion date.
  EXPECT_EQ(Matches(MustCompile("RAB:data_nf>RAB:data_kf", orders[0].fields(), none), orders), "010");
}

// Every combination of required loading sides, with and without the favourite flag, is tried
// against six units that each differ from the requirement in one way.
TEST(FilterTest, TransportSelectionFiltersOfEveryRequirement) {
  // Units A-F: capacity, volume, loading from top, side, rear, favourite.
  struct Unit {
    const char *gruz, *v, *vid1, *vid2, *vid3, *favorit;
  } const kUnits[] = {
      {"10.00", "30.00", "1", "1", "1", "1"},  // A: exactly the requirement
      {"10.50", "30.00", "1", "0", "1", "0"},  // B
      {"9.99", "40.00", "1", "1", "1", "1"},   // C: 0.01 tonne short
      {"20.00", "29.99", "1", "0", "1", "0"},  // D: volume 0.01 short
      {"12.00", "35.00", "0", "1", "0", "1"},  // E: side only
      {"15.00", "31.00", "0", "0", "1", "1"},  // F: rear only
  };
  std::vector<Record> units;
  for (const Unit& u : kUnits) {
    units.push_back(Record(TableId::kPerevoz)
                        .Set("PER:NOMFIRMA", "Фирма")
                        .Set("PER:GRUZ", u.gruz)
                        .Set("PER:V", u.v)
                        .Set("PER:VID1", u.vid1)
                        .Set("PER:VID2", u.vid2)
                        .Set("PER:VID3", u.vid3)
                        .Set("PER:FAVORIT", u.favorit));
  }
  // The order form binds the requirements from the order: 10 tonnes, 30.00
  // volume; each loading side it requires is 1.
  Record order(TableId::kRabota);
  // The order's own fields supply the bindings, so each variable takes the type and places of the
  // order field it mirrors.
  order.Set("RAB:TN", "10").Set("RAB:V", "30");
  FilterBindings form;
  // Pairs each filter variable name with the order field whose value it takes.
  const char* const kNames[][2] = {{"tng", "RAB:TN"}, {"vg", "RAB:V"}, {"vid1g", "RAB:VID1"},
                                   {"vid2g", "RAB:VID2"}, {"vid3g", "RAB:VID3"}};
  struct Case {
    const char* sides;  // vid1g vid2g vid3g
    const char* filter;
    const char* matches;   // units A-F
  } cases[] = {
      {"111", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g and PER:vid3=vid3g)", "100000"},
      {"110", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g)", "100000"},
      {"101", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid3=vid3g)", "110000"},
      {"011", "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g and PER:vid3=vid3g)", "100000"},
      {"100", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g)", "110000"},
      {"010", "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g)", "100010"},
      {"001", "(PER:gruz>=tng and PER:v>=vg and PER:vid3=vid3g)", "110001"},
      {"111", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g and PER:vid3=vid3g and PER:favorit=1)", "100000"},
      {"110", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g and PER:favorit=1)", "100000"},
      {"101", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid3=vid3g and PER:favorit=1)", "100000"},
      {"011", "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g and PER:vid3=vid3g and PER:favorit=1)", "100000"},
      {"100", "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:favorit=1)", "100000"},
      {"010", "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g and PER:favorit=1)", "100010"},
      {"001", "(PER:gruz>=tng and PER:v>=vg and PER:vid3=vid3g and PER:favorit=1)", "100001"},
      {"000", "(PER:favorit=1)", "101011"},
  };
  // For each case, the order's three side flags are set from the digits of sides. Then every
  // variable is rebound like its field and loaded from the order image before the filter compiles.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    order.Set("RAB:VID1", c.sides[0] == '1' ? "1" : "0")
        .Set("RAB:VID2", c.sides[1] == '1' ? "1" : "0")
        .Set("RAB:VID3", c.sides[2] == '1' ? "1" : "0");
    for (const auto& [name, field] : kNames) {
      FieldSlot slot;
      ASSERT_TRUE(order.fields().FindField(field, &slot));
      // BindLike takes the slot's type, so a number field yields a number variable. SetFromField
      // then copies that field's value from the record.
      form.BindLike(name, slot);
      ASSERT_TRUE(form.SetFromField(name, slot, order.image()));
    }
    // Trace for "101" (top and rear required): C is 0.01 tonne short and D 0.01 volume short,
    // while E and F cannot load from the top. Only A and B pass, giving "110000".
    EXPECT_EQ(Matches(MustCompile(c.filter, units[0].fields(), form), units), c.matches);
  }
  // "ВСЕ": the empty filter lists every unit.
  const Filter all = MustCompile("", units[0].fields(), form);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(Matches(all, units), "111111");
}

// Field and variable names match in any letter case, while string values compare with case.
TEST(FilterTest, NamesInAnyCaseAndTheOtherOperators) {
  std::vector<Record> units;
  units.push_back(Record(TableId::kPerevoz).Set("PER:NUMFIRMA", "3").Set("PER:SOST", "В пути").Set("PER:GRUZ", "7.5"));
  units.push_back(Record(TableId::kPerevoz).Set("PER:NUMFIRMA", "4").Set("PER:SOST", "Ждет").Set("PER:GRUZ", "-2"));
  // This unit leaves GRUZ unset, so it is zero, and SOST is blank. The doubled quote in the
  // 'O''Neil' literal matches the single apostrophe stored here.
  units.push_back(Record(TableId::kPerevoz).Set("PER:NUMFIRMA", "5").Set("PER:SOST", "").Set("PER:NOM", "O'Neil"));
  FilterBindings b;
  // BindNumber returns the variable so its value can be set directly. "NumG" and "SOSTG" reach the
  // variables used as numg and sostg in the filters.
  b.BindNumber("NumG").number = 4;
  b.BindText("sostg");
  // SetText drops trailing spaces, as the nomfirmag check in a later test shows, so sostg equals
  // the stored "Ждет".
  ASSERT_TRUE(b.SetText("SOSTG", "Ждет   "));
  const TableFields& f = units[0].fields();
  struct Case {
    const char* filter;
    const char* matches;
  } cases[] = {
      {"(per:NUMFIRMA=NUMG)", "010"},
      {"PER:numfirma <> numg", "101"},
      {"PER:numfirma < numg or PER:numfirma > numg", "101"},
      {"not (PER:numfirma <= numg)", "001"},
      {"PER:numfirma>=numg AND PER:numfirma<5", "010"},
      {"((PER:numfirma=3) or (PER:numfirma=5)) and PER:sost=''", "001"},
      {"PER:sost='В пути'", "100"},
      {"PER:sost='В пути   '", "100"},        // trailing spaces do not count
      {"PER:sost='в пути'", "000"},           // letter case does
      {"PER:sost=sostg", "010"},
      {"PER:sost>'Ждет'", "000"},
      {"PER:sost<'Ждет'", "101"},             // В before Ж; blank first
      {"PER:gruz>=7.5", "100"},
      {"PER:gruz>7.49 and PER:gruz<7.51", "100"},
      {"PER:gruz=-2", "010"},
      {"PER:gruz<-1.999", "010"},
      {"PER:gruz=0", "001"},
      {"PER:nom='O''Neil'", "001"},
  };
  // Each filter compiles against the first unit's field table and the same bindings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Matches(MustCompile(c.filter, f, b), units), c.matches);
  }
}

// The column is 1-based and marks where the fault lies. For example, the unclosed '(' case reports
// 17, one past the 16 characters of its text, where a ')' was expected.
TEST(FilterTest, MalformedExpressionsNameTheColumnAndTheFault) {
  FilterBindings b;
  b.BindNumber("numg");
  const TableFields fields(Decl(TableId::kKlient));
  const TableFields orders(Decl(TableId::kRabota));
  struct Case {
    const char* text;
    const TableFields* fields;
    size_t column;
    const char* message;
  } cases[] = {
      {"(KLI:numgor=numg", &fields, 17, "the '(' at column 1 is not closed"},
      {"KLI:numgor=numg)", &fields, 16, "')' without its '('"},
      {"(KLI:numgorr=numg)", &fields, 2, "unknown field 'KLI:numgorr'"},
      {"(PER:numfirma=numg)", &fields, 2, "unknown field 'PER:numfirma'"},
      {"(KLI:numgor=numgg)", &fields, 13, "unknown name 'numgg'"},
      {"(KLI:numgor numg)", &fields, 13, "expected a comparison"},
      {"(KLI:numgor=)", &fields, 13, "expected a field, a variable or a value, found ')'"},
      {"(KLI:numgor=numg and)", &fields, 21, "expected a field, a variable or a value, found ')'"},
      {"KLI:numgor=numg and", &fields, 20, "the expression ends where"},
      {"(KLI:nom=1)", &fields, 2, "cannot compare 'KLI:nom' (text) with '1' (number)"},
      {"(KLI:numgor=numg and KLI:nom=numg)", &fields, 22, "(text) with 'numg' (number)"},
      {"(KLI:numgor='')", &fields, 13, "cannot compare a number with the string ''"},
      {"(RAB:data_kf='31.02.2024')", &orders, 14, "neither '' nor a date"},
      {"(RAB:data_kf=0)", &orders, 2, "(date) with '0' (number)"},
      {"(KLI:nom='abc)", &fields, 10, "not closed by a quote"},
      {"(KLI:numgor=numg) xyz", &fields, 19, "expected 'and', 'or' or the end, found 'xyz'"},
      {"(KLI:numgor # 1)", &fields, 13, "unexpected character '#'"},
      {"(KLI:numgor=12ab)", &fields, 13, "'12a' is not a number"},
      {"(KLI:nom='Тверь') ?", &fields, 19, "unexpected character '?'"},
      {"(KLI:nom='a☺')", &fields, 12, "code page 1251 lacks"},
      {"KLI:numgor=123456789012345678", &fields, 12, "too long"},
      {"KLI:numgor", &fields, 11, "the expression ends where a comparison"},
      {"=numg", &fields, 1, "found '='"},
      {"KLI:numgor=-.", &fields, 12, "'-.' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterError error;
    EXPECT_FALSE(Filter::Compile(c.text, *c.fields, b, &error).has_value());
    EXPECT_EQ(error.position, c.column) << error.message;
    // Only part of each message is checked, so the wording around it can change without breaking
    // the case.
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    // Describe() always puts the column before the message in the same fixed form.
    EXPECT_EQ(error.Describe(), "column " + std::to_string(c.column) + ": " + error.message);
  }
}

// Variable names match in any case, a variable's type is fixed when it is bound, and only bound
// names can be set.
TEST(FilterTest, BindingsKeepTheirTypesAndValues) {
  FilterBindings b;
  FilterVariable& numg = b.BindNumber("numg");
  EXPECT_EQ(&b.BindNumber("NUMG"), &numg);  // bound once, any letter case
  EXPECT_EQ(b.FindVariable("Numg"), &numg);
  EXPECT_EQ(b.FindVariable("numfirmag"), nullptr);
  EXPECT_FALSE(b.SetText("numg", "x"));   // a number stays a number
  EXPECT_FALSE(b.SetNumber("tng", 1));    // not bound
  b.BindText("nomfirmag");
  // Text that code page 1251 cannot hold is refused.
  EXPECT_FALSE(b.SetText("nomfirmag", "☺"));
  EXPECT_TRUE(b.SetText("nomfirmag", "Фирма  "));
  // The value is kept in code page 1251 with its trailing spaces dropped, five bytes for five
  // letters.
  EXPECT_EQ(b.FindVariable("nomfirmag")->text, "\xD4\xE8\xF0\xEC\xE0");
  // tng bound like RAB:TN (no places) still holds a capacity of 7.50 exactly.
  b.BindNumber("tng", 0);
  const FieldSlot gruz{FieldType::kDecimal, 0, 4, 2};
  uint8_t image[4];
  ASSERT_TRUE(PutNumber(gruz, image, 750));
  ASSERT_TRUE(b.SetFromField("tng", gruz, image));
  EXPECT_EQ(b.FindVariable("tng")->number, 750);
  EXPECT_EQ(b.FindVariable("tng")->places, 2);
}

}  // namespace
}  // namespace kel
