// Filter expressions: the condition a record must meet to be listed, such as
// "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g)" or "(RAB:data_kf='')".
//
// Grammar (keywords and names in any letter case, blanks between tokens):
//   expression  := term { "or" term }
//   term        := factor { "and" factor }
//   factor      := "not" factor | "(" expression ")" | comparison
//   comparison  := operand op operand
//   op          := "=" | "~=" | "<>" | "<" | "<=" | ">" | ">="   ("~=" and "<>": not equal)
//   operand     := field | variable | number | string
//   field       := PREFIX:NAME of the list's table ("PER:numfirma")
//   variable    := a name the window bound ("numg", "tng", "vid1g")
//   number      := [-]digits[.digits]
//   string      := '...' (a quote inside doubled: 'O''Neil')
// An empty expression lets every record through.
//
// Comparisons, by the operands' types:
//   numbers  (DECIMAL, BYTE, the whole types, number variables and
//            literals) by value, whatever their places: PER:GRUZ 10.50
//            (two places) >= tng 10 (none) holds
//   text     byte by byte in code page 1251, letter case significant,
//            trailing spaces insignificant; order by the collation's
//            weights
//   dates    by calendar order; '' is "no date": RAB:data_kf='' holds when
//            the date is empty. A string literal compared with a date is
//            '' or a date in the short format dd.MM.yyyy.
// Comparing operands of different types is an error at compile time.
//
// An expression is compiled once, against the fields of one table and the
// variables one window binds, into a small program that Matches() runs on a
// record image without allocating. Variables are read when Matches() runs:
// a window sets a new value (the firm its picker returned) and re-reads the
// list with the same compiled filter. The compiled filter keeps pointers to
// the window's variables: the bindings must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/field_values.h"

namespace kel {

enum class FilterType { kNumber, kText, kDate };

// A named value a window binds for its filters.
struct FilterVariable {
  FilterType type = FilterType::kNumber;
  int places = 0;        // numbers: decimal places of `number`
  int64_t number = 0;    // numbers: scaled by 10^places
  std::string text;      // text: code page 1251, without trailing spaces
  uint32_t date = 0;     // dates: stored form, 0 = no date
};

// Resolves the names of an expression.
class FilterFieldResolver {
 public:
  virtual ~FilterFieldResolver() = default;
  // The field named `name` (any letter case); false when there is none.
  virtual bool FindField(std::string_view name, FieldSlot* slot) const = 0;
};
class FilterBindingResolver {
 public:
  virtual ~FilterBindingResolver() = default;
  // The variable named `name` (any letter case), or null.
  virtual const FilterVariable* FindVariable(std::string_view name) const = 0;
};

// The fields of a declared table (no arrays, no groups).
class TableFields : public FilterFieldResolver {
 public:
  explicit TableFields(const TableDecl& decl) : decl_(decl) {}
  bool FindField(std::string_view name, FieldSlot* slot) const override;

 private:
  const TableDecl& decl_;
};

// A window's variables: each name is bound once with its type; its value
// changes as the window sets it. Names match without regard to letter case.
class FilterBindings : public FilterBindingResolver {
 public:
  // Binds a name (or answers the one already bound under it, whose type
  // then stays as it was).
  FilterVariable& BindNumber(std::string_view name, int places = 0);
  FilterVariable& BindText(std::string_view name);
  FilterVariable& BindDate(std::string_view name);
  // Binds a variable of the field's type (DECIMAL with its places, BYTE,
  // STRING, DATE), as `tng` takes the type of RAB:TN.
  FilterVariable& BindLike(std::string_view name, const FieldSlot& slot);

  // Setters; false when the name is not bound or its type differs (or the
  // text has a character code page 1251 lacks).
  bool SetNumber(std::string_view name, int64_t scaled);
  bool SetText(std::string_view name, std::string_view utf8);
  bool SetDate(std::string_view name, uint32_t value);
  // Copies a field's value from a record image (`vid1g` := RAB:VID1);
  // numbers keep the field's places.
  bool SetFromField(std::string_view name, const FieldSlot& slot, const uint8_t* image);

  const FilterVariable* FindVariable(std::string_view name) const override;

 private:
  FilterVariable& Bind(std::string_view name, FilterType type, int places);
  FilterVariable* Mutable(std::string_view name);
  std::map<std::string, std::unique_ptr<FilterVariable>> vars_;  // by upper-case name
};

// Why an expression did not compile: the 1-based character position in the
// text and what is wrong there.
struct FilterError {
  size_t position = 0;
  std::string message;
  // "column 12: unknown field 'PER:NUMFIRM'"
  std::string Describe() const;
};

class Filter {
 public:
  // Matches every record.
  Filter() = default;

  static std::optional<Filter> Compile(std::string_view text, const FilterFieldResolver& fields,
                                       const FilterBindingResolver& bindings, FilterError* error);

  // True when the record image satisfies the expression.
  bool Matches(const uint8_t* record) const;
  bool empty() const { return nodes_.empty(); }
  const std::string& text() const { return text_; }

  enum class Op : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };
  struct Operand {
    enum class Kind : uint8_t { kField, kVariable, kConstant } kind = Kind::kConstant;
    FieldSlot slot;                          // kField
    const FilterVariable* variable = nullptr;  // kVariable
    FilterVariable constant;                 // kConstant (and the type of all three)
  };
  struct Node {
    enum class Kind : uint8_t { kAnd, kOr, kNot, kCompare } kind = Kind::kCompare;
    int left = -1, right = -1;  // kAnd, kOr, kNot (left only)
    Op op = Op::kEq;
    FilterType type = FilterType::kNumber;
    Operand a, b;
  };

 private:
  friend class FilterParser;
  bool Eval(int node, const uint8_t* record) const;
  std::string text_;
  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace kel
