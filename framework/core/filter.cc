/*
 * Compiles a filter expression into a flat vector of nodes and tests record images against it. The
 * Lexer turns the text into tokens that carry 1-based character columns. FilterParser reads those
 * tokens by recursive descent: Expression handles 'or', Term handles 'and', Factor handles 'not'
 * and parentheses, and Comparison handles the rest. It resolves each name to a field slot or a
 * bound variable, settles the type of each comparison and appends nodes to the Filter. Matches
 * walks those nodes from root_. FilterBindings owns the variables, keyed by upper-cased name; a
 * compiled filter keeps pointers to them, so values set after compiling are the ones used when
 * matching.
 */
#include "framework/core/filter.h"

#include "framework/core/picture.h"
#include "framework/core/text_1251.h"
#include "platform/ascii.h"
#include "storage/collation.h"

namespace kel {
namespace {

// Upper-cases ASCII letters only. Keywords and variable names go through it, so 'and', 'And' and
// 'AND' are the same.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = platform::AsciiUpper(c);
  return out;
}

// Strings compare as if padded with spaces, so dropping trailing spaces up front lets plain byte
// equality treat "AB " and "AB" as equal.
std::string_view TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

const char* TypeName(FilterType t) {
  switch (t) {
    case FilterType::kNumber: return "number";
    case FilterType::kText: return "text";
    case FilterType::kDate: return "date";
  }
  return "?";
}

// ---- tokens ----

struct Token {
  // kEnd is also what the lexer yields at the end of the text, and the parser checks for it to
  // stop.
  enum class Kind { kEnd, kOpen, kClose, kName, kNumber, kString, kOp, kAnd, kOr, kNot } kind = Kind::kEnd;
  std::string text;     // names: as written; strings: the value (UTF-8); numbers: the digits
  Filter::Op op = Filter::Op::kEq;
  // Counts UTF-8 characters, not bytes, so error columns match what the user sees.
  size_t position = 0;  // 1-based character
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// The colon is a name character so that PREFIX:NAME lexes as one name token; ReadOperand then uses
// the colon to tell a field from a variable.
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == ':'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // The next token; false with *error at a character that starts none.
  bool Next(Token* t, FilterError* error) {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    *t = Token{};
    // The column is taken after skipping white space and before the token is consumed, so errors
    // point at the token's first character.
    t->position = Position(i_);
    // Past the last character the token stays kEnd, with the column one past the end.
    if (i_ >= s_.size()) return true;
    const char c = s_[i_];
    // One character of lookahead. It is '\0' past the end, so a trailing '<' or '>' lexes as a
    // one-character operator.
    const char d = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    auto op = [&](Filter::Op o, size_t n) {
      t->kind = Token::Kind::kOp;
      t->op = o;
      t->text = std::string(s_.substr(i_, n));
      i_ += n;
      return true;
    };
    if (c == '(') return Single(t, Token::Kind::kOpen);
    if (c == ')') return Single(t, Token::Kind::kClose);
    if (c == '=') return op(Filter::Op::kEq, 1);
    // Two-character operators are tested before the bare '<' and '>'; otherwise "<=" would lex as
    // '<' followed by '='.
    if (c == '~' && d == '=') return op(Filter::Op::kNe, 2);
    if (c == '<' && d == '>') return op(Filter::Op::kNe, 2);
    if (c == '<' && d == '=') return op(Filter::Op::kLe, 2);
    if (c == '>' && d == '=') return op(Filter::Op::kGe, 2);
    if (c == '<') return op(Filter::Op::kLt, 1);
    if (c == '>') return op(Filter::Op::kGt, 1);
    if (c == '\'') return String(t, error);
    // A '-' starts a number only when a digit or a point follows ("-5", "-.5"), and a '.' only
    // when a digit follows (".5"); a lone '-' falls through to the error below.
    if (IsDigit(c) || (c == '-' && (IsDigit(d) || d == '.')) || (c == '.' && IsDigit(d))) return Number(t, error);
    if (IsNameStart(c)) {
      size_t start = i_;
      while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
      t->text = std::string(s_.substr(start, i_ - start));
      const std::string upper = Upper(t->text);
      t->kind = upper == "AND" ? Token::Kind::kAnd
                : upper == "OR" ? Token::Kind::kOr
                : upper == "NOT" ? Token::Kind::kNot
                                 : Token::Kind::kName;
      return true;
    }
    char32_t u = 0;
    // DecodeUtf8At returns 0 for an invalid sequence; otherwise n is the byte length of the
    // character, so the message quotes the whole character and not a single byte.
    size_t n = DecodeUtf8At(s_, i_, &u);
    error->position = t->position;
    error->message = n == 0 ? "the text is not valid UTF-8"
                            : "unexpected character '" + std::string(s_.substr(i_, n)) + "'";
    return false;
  }

  // Converts a byte offset to a 1-based character column: in "é=1" the '=' sits at byte 2 but gets
  // column 2, since 'é' is two bytes but one character.
  size_t Position(size_t byte) const { return Utf8Length(s_.substr(0, byte)) + 1; }

 private:
  bool Single(Token* t, Token::Kind kind) {
    t->kind = kind;
    t->text = std::string(1, s_[i_++]);
    return true;
  }

  // Collects a quoted string. Two quotes in a row stand for one, so 'it''s' yields it's. An
  // unclosed string reports the column of its opening quote. Bytes are copied as they are; only
  // SettleString checks them later.
  bool String(Token* t, FilterError* error) {
    const size_t start = i_++;
    t->kind = Token::Kind::kString;
    for (;;) {
      if (i_ >= s_.size()) {
        error->position = Position(start);
        error->message = "the string is not closed by a quote";
        return false;
      }
      if (s_[i_] == '\'') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
          t->text += '\'';
          i_ += 2;
          continue;
        }
        ++i_;
        return true;
      }
      t->text += s_[i_++];
    }
  }

  // Reads at most one decimal point; a second point ends the token. The token must contain at
  // least one digit, so "-." is refused.
  bool Number(Token* t, FilterError* error) {
    const size_t start = i_;
    t->kind = Token::Kind::kNumber;
    if (s_[i_] == '-') ++i_;
    bool point = false;
    while (i_ < s_.size() && (IsDigit(s_[i_]) || (s_[i_] == '.' && !point))) {
      if (s_[i_] == '.') point = true;
      ++i_;
    }
    t->text = std::string(s_.substr(start, i_ - start));
    if (t->text.find_first_of("0123456789") == std::string::npos) {
      error->position = Position(start);
      error->message = "'" + t->text + "' is not a number";
      return false;
    }
    // A number running straight into a name character is refused, and the message quotes one
    // character past it: "12abc" reports '12a'.
    if (i_ < s_.size() && IsNameChar(s_[i_])) {
      error->position = Position(start);
      error->message = "'" + std::string(s_.substr(start, i_ - start + 1)) + "' is not a number";
      return false;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// ---- compiling ----

class FilterParser {
 public:
  FilterParser(std::string_view text, const FilterFieldResolver& fields, const FilterBindingResolver& bindings,
               Filter* out, FilterError* error)
      : lexer_(text), fields_(fields), bindings_(bindings), out_(out), error_(error) {}

  // The first Advance primes tok_, the one-token lookahead that every rule below reads before
  // consuming anything.
  bool Parse() {
    if (!Advance()) return false;
    if (tok_.kind == Token::Kind::kEnd) return true;  // empty: every record
    int root;
    if (!Expression(&root)) return false;
    // Whatever is left after a complete expression is an error; a stray ')' gets its own message.
    if (tok_.kind != Token::Kind::kEnd) {
      return Fail(tok_.kind == Token::Kind::kClose ? "')' without its '('"
                                                   : "expected 'and', 'or' or the end, found '" + tok_.text + "'");
    }
    out_->root_ = root;
    return true;
  }

 private:
  using Node = Filter::Node;
  using Operand = Filter::Operand;

  bool Advance() { return lexer_.Next(&tok_, error_); }

  // A position of 0 means the current token's column. Real columns start at 1, so 0 is never a
  // real column.
  bool Fail(std::string message, size_t position = 0) {
    error_->position = position ? position : tok_.position;
    error_->message = std::move(message);
    return false;
  }

  // Returns the new node's index. Children are always added before their parent, so the root is
  // the last node added.
  int Add(Node node) {
    out_->nodes_.push_back(std::move(node));
    return int(out_->nodes_.size()) - 1;
  }

  // 'or' binds loosest and chains to the left: "a or b or c" builds (a or b) or c.
  bool Expression(int* node) {
    if (!Term(node)) return false;
    while (tok_.kind == Token::Kind::kOr) {
      int right;
      if (!Advance() || !Term(&right)) return false;
      Node n;
      n.kind = Node::Kind::kOr;
      n.left = *node;
      n.right = right;
      *node = Add(std::move(n));
    }
    return true;
  }

  // 'and' binds tighter than 'or': "x or y and z" builds x or (y and z).
  bool Term(int* node) {
    if (!Factor(node)) return false;
    while (tok_.kind == Token::Kind::kAnd) {
      int right;
      if (!Advance() || !Factor(&right)) return false;
      Node n;
      n.kind = Node::Kind::kAnd;
      n.left = *node;
      n.right = right;
      *node = Add(std::move(n));
    }
    return true;
  }

  // 'not' applies only to the factor that follows it: "not a and b" is (not a) and b.
  bool Factor(int* node) {
    if (tok_.kind == Token::Kind::kNot) {
      int inner;
      if (!Advance() || !Factor(&inner)) return false;
      Node n;
      n.kind = Node::Kind::kNot;
      n.left = inner;
      *node = Add(std::move(n));
      return true;
    }
    if (tok_.kind == Token::Kind::kOpen) {
      // The column of '(' is kept so the message for an unclosed parenthesis can name it.
      const size_t open = tok_.position;
      if (!Advance() || !Expression(node)) return false;
      if (tok_.kind != Token::Kind::kClose) {
        return Fail(tok_.kind == Token::Kind::kEnd
                        ? "the '(' at column " + std::to_string(open) + " is not closed"
                        : "expected ')' or 'and', 'or', found '" + tok_.text + "'");
      }
      return Advance();
    }
    return Comparison(node);
  }

  // An operand as written; its type is settled against the other side.
  struct Side {
    // For a string literal, the constant's type stays unset until SettleString gives it the other
    // side's type.
    Operand operand;
    bool is_string = false;  // a string literal: text, or a date against a date
    std::string literal;     // the string's value (UTF-8)
    std::string written;     // for messages
    size_t position = 0;
  };

  // A name containing ':' must be a field; any other name must be a bound variable. A field's
  // filter type comes from its slot. Whole numbers and DECIMALs become numbers, a DECIMAL keeping
  // its places and the others 0. STRING becomes text, and DATE of at least 4 bytes becomes a date.
  // Every other type is refused at compile time.
  bool ReadOperand(Side* side) {
    side->position = tok_.position;
    side->written = tok_.text;
    Operand& o = side->operand;
    switch (tok_.kind) {
      case Token::Kind::kName: {
        if (tok_.text.find(':') != std::string::npos) {
          FieldSlot slot;
          if (!fields_.FindField(tok_.text, &slot)) return Fail("unknown field '" + tok_.text + "'");
          o.kind = Operand::Kind::kField;
          o.slot = slot;
          if (IsWholeOrDecimal(slot)) {
            o.constant.type = FilterType::kNumber;
            o.constant.places = slot.type == FieldType::kDecimal ? slot.places : 0;
          } else if (slot.type == FieldType::kString) {
            o.constant.type = FilterType::kText;
          } else if (slot.type == FieldType::kDate && slot.size >= 4) {
            o.constant.type = FilterType::kDate;
          } else {
            return Fail("field '" + tok_.text + "' is of a type filters cannot compare");
          }
        } else {
          const FilterVariable* v = bindings_.FindVariable(tok_.text);
          if (!v) return Fail("unknown name '" + tok_.text + "': no field (PREFIX:NAME) and no bound variable");
          o.kind = Operand::Kind::kVariable;
          o.variable = v;
          o.constant.type = v->type;
          o.constant.places = v->places;
        }
        break;
      }
      // Turns the literal into a scaled value. For "-012.50", digits are "12" and frac is "5"
      // after trimming, so v = 125 with 1 place, and the constant is -125.
      case Token::Kind::kNumber: {
        o.kind = Operand::Kind::kConstant;
        o.constant.type = FilterType::kNumber;
        std::string_view s = tok_.text;
        bool negative = false;
        if (!s.empty() && s[0] == '-') {
          negative = true;
          s.remove_prefix(1);
        }
        const size_t point = s.find('.');
        std::string digits(s.substr(0, point));
        std::string frac = point == std::string_view::npos ? "" : std::string(s.substr(point + 1));
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        const size_t nz = digits.find_first_not_of('0');
        digits = nz == std::string::npos ? "" : digits.substr(nz);
        // Capping the significant digits at 17 keeps v well inside int64, since 10^17 is far below
        // its limit.
        if (digits.size() + frac.size() > 17) return Fail("the number '" + tok_.text + "' is too long");
        int64_t v = 0;
        for (char c : digits + frac) v = v * 10 + (c - '0');
        o.constant.number = negative ? -v : v;
        o.constant.places = int(frac.size());
        break;
      }
      case Token::Kind::kString:
        o.kind = Operand::Kind::kConstant;
        side->is_string = true;
        side->literal = tok_.text;
        side->written = "'" + tok_.text + "'";
        break;
      case Token::Kind::kEnd:
        return Fail("the expression ends where a field, a variable or a value is expected");
      default:
        return Fail("expected a field, a variable or a value, found '" + tok_.text + "'");
    }
    // Consumes the operand, so Comparison finds the operator or the end in tok_.
    return Advance();
  }

  // Settles a string literal against the type of the other side.
  bool SettleString(Side* side, FilterType type) {
    FilterVariable& c = side->operand.constant;
    c.type = type;
    if (type == FilterType::kText) {
      AnsiRefusal why;
      std::string ansi;
      if (!Utf8ToAnsi(side->literal, &ansi, &why))
        return Fail("the string " + side->written + " has a character code page 1251 lacks",
                    side->position + 1 + why.character);
      c.text = std::string(TrimTrailingSpaces(ansi));
      return true;
    }
    if (type == FilterType::kDate) {
      std::string message;
      if (!ParseShortDate(side->literal, &c.date, &message))
        return Fail("the string " + side->written + " is neither '' nor a date dd.MM.yyyy", side->position);
      return true;
    }
    return Fail("cannot compare a number with the string " + side->written, side->position);
  }

  // A string literal takes the type of the other side, and two literals compare as text. After
  // that both sides must share a type, or the comparison is refused at the first operand's column.
  bool Comparison(int* node) {
    Side a, b;
    if (!ReadOperand(&a)) return false;
    if (tok_.kind != Token::Kind::kOp) {
      if (tok_.kind == Token::Kind::kEnd) return Fail("the expression ends where a comparison ('=', '~=', '>=', ...) is expected");
      return Fail("expected a comparison ('=', '~=', '>=', ...) after '" + a.written + "', found '" + tok_.text + "'");
    }
    const Filter::Op op = tok_.op;
    if (!Advance() || !ReadOperand(&b)) return false;
    if (a.is_string && b.is_string) {
      if (!SettleString(&a, FilterType::kText) || !SettleString(&b, FilterType::kText)) return false;
    } else if (a.is_string) {
      if (!SettleString(&a, b.operand.constant.type)) return false;
    } else if (b.is_string) {
      if (!SettleString(&b, a.operand.constant.type)) return false;
    }
    const FilterType ta = a.operand.constant.type, tb = b.operand.constant.type;
    if (ta != tb) {
      return Fail("cannot compare '" + a.written + "' (" + TypeName(ta) + ") with '" + b.written + "' (" +
                      TypeName(tb) + ")",
                  a.position);
    }
    Node n;
    n.kind = Node::Kind::kCompare;
    n.op = op;
    n.type = ta;
    n.a = std::move(a.operand);
    n.b = std::move(b.operand);
    *node = Add(std::move(n));
    return true;
  }

  Lexer lexer_;
  const FilterFieldResolver& fields_;
  const FilterBindingResolver& bindings_;
  Filter* out_;
  FilterError* error_;
  Token tok_;
};

// The caller may pass a null error; a local one takes its place so the parser can always write
// one. On failure the partly built nodes are discarded with the Filter.
std::optional<Filter> Filter::Compile(std::string_view text, const FilterFieldResolver& fields,
                                      const FilterBindingResolver& bindings, FilterError* error) {
  Filter filter;
  filter.text_ = std::string(text);
  FilterError local;
  FilterParser parser(text, fields, bindings, &filter, error ? error : &local);
  if (!parser.Parse()) return std::nullopt;
  return filter;
}

// Gives the message with its 1-based column.
std::string FilterError::Describe() const { return "column " + std::to_string(position) + ": " + message; }

// ---- evaluation ----

namespace {

// a <=> b as -1, 0, 1.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Aligns the places before comparing by scaling the side with fewer places, in 128 bits to leave
// headroom. 12.5 (125, 1 place) against 12.50 (1250, 2 places) gives 1250 against 1250, so they
// are equal.
int CompareNumbers(int64_t a, int pa, int64_t b, int pb) {
  __int128 x = a, y = b;
  for (int i = pa; i < pb; ++i) x *= 10;
  for (int i = pb; i < pa; ++i) y *= 10;
  return Order(x, y);
}

// Text as if both were padded with spaces to the same length.
int CompareText(std::string_view a, std::string_view b, Filter::Op op) {
  if (op == Filter::Op::kEq || op == Filter::Op::kNe) return a == b ? 0 : 1;
  const Collation& c = Collation::Default();
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = i < a.size() ? uint8_t(a[i]) : ' ';
    const uint8_t y = i < b.size() ? uint8_t(b[i]) : ' ';
    if (x != y) return Order(c.AnsiWeight(x), c.AnsiWeight(y));
  }
  return 0;
}

bool Holds(Filter::Op op, int order) {
  switch (op) {
    case Filter::Op::kEq: return order == 0;
    case Filter::Op::kNe: return order != 0;
    case Filter::Op::kLt: return order < 0;
    case Filter::Op::kLe: return order <= 0;
    case Filter::Op::kGt: return order > 0;
    case Filter::Op::kGe: return order >= 0;
  }
  return false;
}

// A field's places were fixed at compile time from its slot. A variable's places are read at each
// call, because SetFromField may raise them after compiling.
void NumberOf(const Filter::Operand& o, const uint8_t* record, int64_t* v, int* places) {
  switch (o.kind) {
    case Filter::Operand::Kind::kField:
      *v = GetNumber(o.slot, record);
      *places = o.constant.places;
      return;
    case Filter::Operand::Kind::kVariable:
      *v = o.variable->number;
      *places = o.variable->places;
      return;
    case Filter::Operand::Kind::kConstant:
      *v = o.constant.number;
      *places = o.constant.places;
      return;
  }
}

// All three sources come without trailing spaces, so CompareText's equality test holds for padded
// fields.
std::string_view TextOf(const Filter::Operand& o, const uint8_t* record) {
  switch (o.kind) {
    case Filter::Operand::Kind::kField: return StringBytes(o.slot, record);
    case Filter::Operand::Kind::kVariable: return TrimTrailingSpaces(o.variable->text);
    case Filter::Operand::Kind::kConstant: return o.constant.text;
  }
  return {};
}

uint32_t DateOf(const Filter::Operand& o, const uint8_t* record) {
  switch (o.kind) {
    case Filter::Operand::Kind::kField: return GetDateValue(o.slot, record);
    case Filter::Operand::Kind::kVariable: return o.variable->date;
    case Filter::Operand::Kind::kConstant: return o.constant.date;
  }
  return 0;
}

}  // namespace

// A negative root_ means there are no nodes, which is what empty filter text leaves; it matches
// every record.
bool Filter::Matches(const uint8_t* record) const { return root_ < 0 || Eval(root_, record); }

// 'and' and 'or' short-circuit, so the right side is not evaluated once the left side decides the
// result.
bool Filter::Eval(int index, const uint8_t* record) const {
  const Node& n = nodes_[size_t(index)];
  switch (n.kind) {
    case Node::Kind::kAnd: return Eval(n.left, record) && Eval(n.right, record);
    case Node::Kind::kOr: return Eval(n.left, record) || Eval(n.right, record);
    case Node::Kind::kNot: return !Eval(n.left, record);
    case Node::Kind::kCompare: break;
  }
  switch (n.type) {
    case FilterType::kNumber: {
      int64_t a, b;
      int pa, pb;
      NumberOf(n.a, record, &a, &pa);
      NumberOf(n.b, record, &b, &pb);
      return Holds(n.op, CompareNumbers(a, pa, b, pb));
    }
    case FilterType::kText:
      return Holds(n.op, CompareText(TextOf(n.a, record), TextOf(n.b, record), n.op));
    case FilterType::kDate:
      // The stored form orders by year, then month, then day; 0 (no date)
      // comes first.
      return Holds(n.op, Order(DateOf(n.a, record), DateOf(n.b, record)));
  }
  return false;
}

// ---- resolvers ----

bool TableFields::FindField(std::string_view name, FieldSlot* slot) const {
  // An index of 0 is the record group itself, so only positive indices name real fields. Groups
  // and arrays (element_count other than 1) are refused, because a slot describes one element.
  const int i = decl_.FieldIndex(name);
  if (i <= 0) return false;  // none, or the record group itself
  const FieldDecl& f = decl_.fields[size_t(i)];
  if (f.type == FieldType::kGroup || f.element_count != 1) return false;
  *slot = SlotOf(f);
  return true;
}

// Names are case-insensitive. Binding a name that already exists returns the existing variable
// unchanged, keeping its first type and places even if a different type is asked for. Each
// variable sits behind a unique_ptr, so its address stays fixed when the map grows; compiled
// filters rely on that pointer.
FilterVariable& FilterBindings::Bind(std::string_view name, FilterType type, int places) {
  auto& cell = vars_[Upper(name)];
  if (!cell) {
    cell = std::make_unique<FilterVariable>();
    cell->type = type;
    cell->places = type == FilterType::kNumber ? places : 0;
  }
  return *cell;
}

FilterVariable& FilterBindings::BindNumber(std::string_view name, int places) {
  return Bind(name, FilterType::kNumber, places);
}
FilterVariable& FilterBindings::BindText(std::string_view name) { return Bind(name, FilterType::kText, 0); }
FilterVariable& FilterBindings::BindDate(std::string_view name) { return Bind(name, FilterType::kDate, 0); }

// Any slot that is neither STRING nor DATE binds a number variable, with the DECIMAL places or 0.
FilterVariable& FilterBindings::BindLike(std::string_view name, const FieldSlot& slot) {
  if (slot.type == FieldType::kString) return BindText(name);
  if (slot.type == FieldType::kDate) return BindDate(name);
  return BindNumber(name, slot.type == FieldType::kDecimal ? slot.places : 0);
}

FilterVariable* FilterBindings::Mutable(std::string_view name) {
  auto it = vars_.find(Upper(name));
  return it == vars_.end() ? nullptr : it->second.get();
}

const FilterVariable* FilterBindings::FindVariable(std::string_view name) const {
  auto it = vars_.find(Upper(name));
  return it == vars_.end() ? nullptr : it->second.get();
}

// The value must already be scaled to the variable's places. Returns false for an unknown name or
// a variable that is not a number.
bool FilterBindings::SetNumber(std::string_view name, int64_t scaled) {
  FilterVariable* v = Mutable(name);
  if (!v || v->type != FilterType::kNumber) return false;
  v->number = scaled;
  return true;
}

// Returns false, leaving the variable unchanged, for an unknown name, a non-text variable or a
// character with no code page 1251 form.
bool FilterBindings::SetText(std::string_view name, std::string_view utf8) {
  FilterVariable* v = Mutable(name);
  std::string ansi;
  AnsiRefusal why;
  if (!v || v->type != FilterType::kText || !Utf8ToAnsi(utf8, &ansi, &why)) return false;
  v->text = std::string(TrimTrailingSpaces(ansi));
  return true;
}

bool FilterBindings::SetDate(std::string_view name, uint32_t value) {
  FilterVariable* v = Mutable(name);
  if (!v || v->type != FilterType::kDate) return false;
  v->date = value;
  return true;
}

// The slot must suit the variable's type, or nothing changes and the call returns false. Text is
// copied as the field's 1251 bytes, without their trailing spaces.
bool FilterBindings::SetFromField(std::string_view name, const FieldSlot& slot, const uint8_t* image) {
  FilterVariable* v = Mutable(name);
  if (!v) return false;
  switch (v->type) {
    case FilterType::kNumber: {
      if (!IsWholeOrDecimal(slot)) return false;
      const int places = slot.type == FieldType::kDecimal ? slot.places : 0;
      const int64_t value = GetNumber(slot, image);
      // The variable keeps the finer of its own places and the field's, so
      // the value is held exactly.
      if (places >= v->places) {
        v->places = places;
        v->number = value;
      } else {
        // Example: a variable with 2 places takes a DECIMAL with 0 places holding 7 as 700. A
        // field with 3 places holding 1.234 instead raises the variable to 3 places, and later
        // SetNumber calls must be scaled to that.
        v->number = value * PowerOfTen(v->places - places);
      }
      return true;
    }
    case FilterType::kText:
      if (slot.type != FieldType::kString) return false;
      v->text = std::string(StringBytes(slot, image));
      return true;
    case FilterType::kDate:
      if (slot.type != FieldType::kDate) return false;
      v->date = GetDateValue(slot, image);
      return true;
  }
  return false;
}

}  // namespace kel
