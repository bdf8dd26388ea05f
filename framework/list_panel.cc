/*
 * Builds a list widget from a ListDecl and keeps it in step with its table. Build runs once: it
 * binds the window's variables, turns columns, tabs, locators and filters into model columns and
 * Tab records, and lays out the shown values, tab bar, search display, ListView and buttons. Names
 * in the declaration that cannot be resolved are collected in problem_, and the item is dropped or
 * falls back. Each read (Reload, Refresh, ShowRecord, a step locator) first notes the table's
 * change count, then ApplyOrder builds a PagedListModel::Order from the current tab, range and
 * search text. A timer calls Follow, which reads the count again and refreshes when it has moved.
 */
#include "framework/list_panel.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/dictionary/handles.h"
#include "framework/dialog_units.h"
#include "framework/ansi_qstring.h"
#include "framework/list_view.h"
#include "framework/picture_validator.h"
#include "framework/paged_list_model.h"
#include "framework/row_editor.h"
#include "framework/window.h"

namespace kel {
namespace {

// kDefault aligns like kLeft, and kDecimal like kRight; the return after the switch covers values
// outside the enumeration.
Qt::Alignment AlignmentOf(Align a) {
  switch (a) {
    case Align::kLeft:
    case Align::kDefault: return Qt::AlignLeft | Qt::AlignVCenter;
    case Align::kCenter: return Qt::AlignCenter;
    case Align::kRight:
    case Align::kDecimal: return Qt::AlignRight | Qt::AlignVCenter;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

// A record image with every field blank: strings spaces, the rest zero.
dict::RecordImage BlankImage(const TableDecl& decl) {
  // The loop starts at field 1; elsewhere the panel treats a field index of 0 or less as no field.
  dict::RecordImage image(decl.record_length(), 0);
  for (size_t i = 1; i < decl.fields.size(); ++i) {
    const FieldDecl& f = decl.fields[i];
    if (f.type == FieldType::kString) std::memset(image.data() + f.offset, ' ', f.size());
  }
  return image;
}

// A caller's variable into the window's own of the same name (numbers
// scaled to the places of the window's).
void TakeValue(FilterVariable* to, const FilterVariable& from) {
  // Variables of different types leave the target unchanged. Only one of the two loops runs: from
  // places 1 to places 2, 205 (20.5) becomes 2050; from places 3 to 1, 20500 becomes 205. The
  // division truncates any digits dropped.
  if (to->type != from.type) return;
  switch (to->type) {
    case FilterType::kNumber: {
      int64_t v = from.number;
      for (int p = from.places; p < to->places; ++p) v *= 10;
      for (int p = to->places; p < from.places; ++p) v /= 10;
      to->number = v;
      break;
    }
    case FilterType::kText: to->text = from.text; break;
    case FilterType::kDate: to->date = from.date; break;
  }
}

// A variable's value as a picture shows it.
QString VariableText(const FilterVariable& v, const Picture& picture) {
  // An 8-byte scratch image holds the one field at offset 0: a number as an 8-byte decimal with
  // the variable's places, or a date as 4 bytes.
  uint8_t image[8] = {};
  switch (v.type) {
    case FilterType::kNumber: {
      // A requirement shows as the form took it (a volume of 20.50 as
      // "20,5" where the picture's width allows), not rounded.
      const FieldSlot slot{FieldType::kDecimal, 0, 8, uint8_t(v.places)};
      // If PutNumber refuses the value, the scaled integer is shown as bare digits, without
      // places.
      if (!PutNumber(slot, image, v.number)) return QString::number(v.number);
      return QString::fromStdString(EntryText(picture, slot, image));
    }
    case FilterType::kDate: {
      const FieldSlot slot{FieldType::kDate, 0, 4, 0};
      PutDateValue(slot, image, v.date);
      return DisplayString(picture, slot, image);
    }
    case FilterType::kText: return QStringFromAnsi(v.text);
  }
  return QString();
}

// How often a list on screen looks whether its table changed: often
// enough that another station's commit shows within about two seconds, one
// short read of the file's header each time.
int g_follow_interval = 1000;
// Counts every NoteChangeCount call across all panels, for change_count_reads.
uint64_t g_change_count_reads = 0;

// With autoDefault off, a focused button does not become the dialog's default, so Enter is not
// taken from the list. The object name lets the button be found by name.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// decl_ is held by reference, and Build stores pointers and lambda references into it, so the
// declaration must outlive the panel.
ListPanel::ListPanel(Window& window, const ListDecl& decl, QWidget* parent)
    : QWidget(parent), window_(window), decl_(decl) {
  Build();
}

ListPanel::~ListPanel() = default;

// Problems accumulate one per line, each prefixed with the procedure name, and the whole text so
// far is logged each time.
void ListPanel::Problem(const QString& text) {
  if (!problem_.isEmpty()) problem_ += '\n';
  problem_ += QString::fromUtf8(decl_.procedure) + ": " + text;
  qWarning("%s", qPrintable(problem_));
}

void ListPanel::Build() {
  const TableDecl& table = dict::Decl(decl_.table);
  fields_ = std::make_unique<TableFields>(table);
  // Bindings come first: the tab filters compiled below and the shown values look these variables
  // up. A from_caller binding takes the caller window's variable of the same name; with no caller
  // or no such variable it keeps its fresh value.
  for (const BindingDecl& b : decl_.bindings) {
    FilterVariable* v = nullptr;
    switch (b.type) {
      case FilterType::kNumber: v = &window_.bindings().BindNumber(b.name, b.places); break;
      case FilterType::kText: v = &window_.bindings().BindText(b.name); break;
      case FilterType::kDate: v = &window_.bindings().BindDate(b.name); break;
    }
    if (b.from_caller && window_.caller())
      if (const FilterVariable* from = window_.caller()->bindings().FindVariable(b.name)) TakeValue(v, *from);
  }

  // The model has the panel as its Qt parent and is destroyed with it.
  model_ = new PagedListModel(window_.context(), decl_.table, this);
  std::vector<PagedListModel::Column> columns;
  std::vector<int> widths, indents;
  std::vector<Picture> pictures;
  std::vector<QString> headers, groups;
  for (const ColumnDecl& c : decl_.columns) {
    int index = table.FieldIndex(c.field);
    std::string error;
    auto picture = Picture::Parse(c.picture, &error);
    // A column is skipped on either error, and the five vectors are pushed together, so index i in
    // each refers to the same kept column.
    if (index <= 0) {
      Problem(QStringLiteral("unknown field %1").arg(QString::fromUtf8(c.field)));
      continue;
    }
    if (!picture) {
      Problem(QString::fromStdString(error));
      continue;
    }
    PagedListModel::Column col;
    col.header = QString::fromUtf8(c.header);
    col.group = QString::fromUtf8(c.group);
    col.slot = SlotOf(table.fields[size_t(index)]);
    col.picture = *picture;
    col.align = AlignmentOf(c.align);
    col.header_align = AlignmentOf(c.header_align);
    columns.push_back(col);
    pictures.push_back(col.picture);
    headers.push_back(col.header);
    groups.push_back(col.group);
    // Declared widths and indents are in dialog units, converted to pixels with the panel's font.
    widths.push_back(DialogUnitsToPixelsX(c.width, font()));
    indents.push_back(DialogUnitsToPixelsX(c.indent, font()));
  }
  model_->SetColumns(std::move(columns));
  // Picked fields are only checked here, not used.
  for (const PickDecl& pick : decl_.on_pick)
    if (table.FieldIndex(pick.field) <= 0)
      Problem(QStringLiteral("unknown picked field %1").arg(QString::fromUtf8(pick.field)));

  std::vector<TabDecl> tabs = decl_.tabs;
  // A declaration without tabs gets one default tab, so tab_state_ is never empty; key() and the
  // tabStep modulo rely on that.
  if (tabs.empty()) tabs.push_back(TabDecl{});
  for (const TabDecl& t : tabs) {
    Tab tab;
    // An empty key name means key 0; an unknown name is reported and also falls back to key 0.
    tab.key = *t.key ? table.KeyIndex(t.key) : 0;
    if (tab.key < 0) {
      Problem(QStringLiteral("unknown key %1").arg(QString::fromUtf8(t.key)));
      tab.key = 0;
    }
    const KeyDecl& key = table.keys[size_t(tab.key)];
    tab.locator = t.locator;
    if (t.locator != Locator::kNone) {
      // Without a named field the locator uses the key's first component; a key with no components
      // gives -1, which is reported and turns the locator off.
      int field = *t.locator_field ? table.FieldIndex(t.locator_field)
                                   : int(key.components.empty() ? -1 : int(key.components[0].field));
      if (field <= 0) {
        Problem(QStringLiteral("unknown locator field %1").arg(QString::fromUtf8(t.locator_field)));
        tab.locator = Locator::kNone;
      } else {
        tab.locator_slot = SlotOf(table.fields[size_t(field)]);
        // locator_leads lets the step locator and the starts-with search seek to the typed text
        // instead of scanning.
        tab.locator_leads = !key.components.empty() && int(key.components[0].field) == field;
      }
    }
    // A filter that does not compile leaves the tab unfiltered, with filter_text empty.
    if (*t.filter) {
      FilterError error;
      auto f = Filter::Compile(t.filter, *fields_, window_.bindings(), &error);
      if (f) {
        tab.filter = std::move(*f);
        tab.filter_text = t.filter;
      }
      else Problem(QStringLiteral("filter \"%1\": %2").arg(QString::fromUtf8(t.filter),
                                                          QString::fromStdString(error.Describe())));
    }
    tab_state_.push_back(std::move(tab));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!decl_.shown.empty()) {
    auto* box = new QGroupBox(QString::fromUtf8(decl_.shown_group), this);
    box->setObjectName(QStringLiteral("?SHOWN"));
    auto* line = new QHBoxLayout(box);
    for (const ShownValueDecl& v : decl_.shown) {
      auto picture = Picture::Parse(v.picture);
      // A shown value needs a parsable picture and an existing binding; otherwise it is reported
      // and left out.
      if (!picture || !window_.bindings().FindVariable(v.binding)) {
        Problem(QStringLiteral("shown value %1 \"%2\"").arg(QString::fromUtf8(v.binding), QString::fromUtf8(v.picture)));
        continue;
      }
      auto* label = new QLabel(QString::fromUtf8(v.label), box);
      auto* value = new QLineEdit(box);
      value->setObjectName(QStringLiteral("?") + QString::fromUtf8(v.binding));
      value->setReadOnly(true);
      value->setFocusPolicy(Qt::NoFocus);
      value->setAlignment(picture->kind() == Picture::Kind::kNumber ? Qt::AlignRight : Qt::AlignLeft);
      // The read-only field takes the window's background colour as its base.
      QPalette p = value->palette();
      p.setColor(QPalette::Base, p.color(QPalette::Window));
      value->setPalette(p);
      // Room for picture width (at least 1) plus 2 digit advances, plus 12 pixels: width 6 with a
      // 7-pixel '0' gives 7 * 8 + 12 = 68.
      value->setMaximumWidth(value->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                 (std::max(picture->width(), 1) + 2) + 12);
      label->setBuddy(value);
      line->addWidget(label);
      line->addWidget(value);
      line->addSpacing(8);
      shown_.push_back({&v, *picture, value});
    }
    line->addStretch(1);
    layout->addWidget(box);
    // The fields are filled at once with the variables' current values.
    ShowValues();
  }
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("?CURRENTTAB"));
  tabs_->setFocusPolicy(Qt::NoFocus);
  bool any_text = false;
  for (const TabDecl& t : tabs) {
    tabs_->addTab(QString::fromUtf8(t.text));
    any_text = any_text || *t.text;
  }
  // The tab bar is always created, because SetTab uses it, but it is hidden when there is one tab
  // and no tab text.
  tabs_->setVisible(tabs.size() > 1 || any_text);
  layout->addWidget(tabs_);
  if (decl_.search_display) {
    search_display_ = new QLineEdit(this);
    search_display_->setObjectName(QStringLiteral("?SEARCH"));
    search_display_->setReadOnly(true);
    search_display_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(search_display_);
  }
  view_ = new ListView(model_, this);
  // Every value a number or date column can hold is shown whole, and no
  // header is cut: the widths stand for a font whose digits are narrower
  // than those of most screen fonts, where a four-digit order number showed
  // as "4..." and a date lost its year at the width given. A text column
  // keeps its width; its cells show the whole text as a tooltip.
  const int margin = view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
  const QFontMetrics cells = view_->fontMetrics();
  const QFontMetrics heads = view_->horizontalHeader()->fontMetrics();
  // The style keeps a margin on each side of a header's label, and more
  // around it for the section's frame.
  const int head_margin = 2 * view_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view_) + 2;
  // Dates are measured with a ten-character sample, and numbers with the picture's width in zeros.
  // The cell needs value + 2 margins + 2 + indent: a width-5 number with an 8-pixel '0' and a
  // margin of 3 needs 40 + 6 + 2 = 48 plus the indent. Text columns get only the header check.
  for (size_t i = 0; i < widths.size(); ++i) {
    int value = 0;
    if (pictures[i].kind() == Picture::Kind::kDate)
      value = cells.horizontalAdvance(QStringLiteral("00.00.0000"));
    else if (pictures[i].kind() == Picture::Kind::kNumber)
      value = cells.horizontalAdvance(QString(std::max(pictures[i].width(), 1), QLatin1Char('0')));
    if (value > 0) widths[i] = std::max(widths[i], value + 2 * margin + 2 + indents[i]);
    widths[i] = std::max(widths[i], heads.horizontalAdvance(headers[i]) + 2 * head_margin + 2);
  }
  // A group's title spans its neighbouring columns: the last of them takes
  // what the title needs beyond their widths.
  for (size_t first = 0; first < widths.size();) {
    // Runs are of neighbouring columns with equal group names: a run spanning 100 pixels whose
    // title needs 130 gives its last column 30 more.
    size_t end = first + 1;
    while (end < widths.size() && groups[end] == groups[first]) ++end;
    if (!groups[first].isEmpty()) {
      int span = 0;
      for (size_t i = first; i < end; ++i) span += widths[i];
      const int need = heads.horizontalAdvance(groups[first]) + 2 * head_margin + 2;
      if (span < need) widths[end - 1] += need - span;
    }
    first = end;
  }
  view_->SetColumnLayout(widths, indents);
  // The last column takes what is left of the width.
  view_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(view_, 1);

  auto* buttons = button_row_ = new QHBoxLayout;
  select_ = Button("&Выбрать", "?SELECT", this);
  insert_ = Button("&Добавить", "?INSERT", this);
  change_ = Button("&Изменить", "?CHANGE", this);
  delete_ = Button("&Удалить", "?DELETE", this);
  if (const int n = decl_.control_number; n > 0) {
    // With a control number n, the view is n and select is n + 1. The three update buttons share
    // m, which is n + 2 for a picker and n + 1 otherwise; a use_name set below renames the view
    // again.
    const int m = n + (decl_.picker ? 2 : 1);
    view_->setObjectName(QStringLiteral("?BROWSE:%1").arg(n));
    select_->setObjectName(QStringLiteral("?SELECT:%1").arg(n + 1));
    insert_->setObjectName(QStringLiteral("?INSERT:%1").arg(m));
    change_->setObjectName(QStringLiteral("?CHANGE:%1").arg(m));
    delete_->setObjectName(QStringLiteral("?DELETE:%1").arg(m));
  }
  if (*decl_.use_name) view_->setObjectName(QString::fromUtf8(decl_.use_name));
  if (*decl_.hint) view_->setStatusTip(QString::fromUtf8(decl_.hint));
  buttons->addWidget(select_);
  for (const ListButtonDecl& b : decl_.buttons) {
    QPushButton* button = Button(b.text, b.use_name, this);
    buttons->addWidget(button);
    extra_.push_back(button);
  }
  buttons->addStretch(1);
  buttons->addWidget(insert_);
  buttons->addWidget(change_);
  buttons->addWidget(delete_);
  layout->addLayout(buttons);
  select_->setVisible(false);
  // Updates need the declaration's flag and either a form or in-place editing. update_buttons only
  // decides whether the buttons show; the keys still act when they are hidden.
  const bool updates = decl_.updates && (*decl_.form || decl_.in_place);
  insert_->setVisible(updates && decl_.update_buttons);
  change_->setVisible(updates && decl_.update_buttons);
  delete_->setVisible(updates && decl_.update_buttons);
  insert_->setEnabled(decl_.insert);
  updates_ = updates;

  // The lambdas test updates_ and select_mode_ when called, so SetUpdatesOffered and SetSelectMode
  // take effect without reconnecting. Change, delete and select also need a highlighted row.
  auto insert = [this] {
    if (updates_ && decl_.insert) emit insertRequested();
  };
  auto change = [this] {
    if (updates_ && CurrentRow() >= 0) emit changeRequested();
  };
  auto remove = [this] {
    if (updates_ && CurrentRow() >= 0) emit deleteRequested();
  };
  auto select = [this] {
    if (select_mode_ && CurrentRow() >= 0) emit selectRequested();
  };
  window_.Connect(insert_, &QPushButton::clicked, insert);
  window_.Connect(change_, &QPushButton::clicked, change);
  window_.Connect(delete_, &QPushButton::clicked, remove);
  window_.Connect(select_, &QPushButton::clicked, select);
  window_.Connect(view_, &ListView::insertKey, insert);
  window_.Connect(view_, &ListView::changeKey, change);
  window_.Connect(view_, &ListView::deleteKey, remove);
  window_.Connect(view_, &ListView::enterKey, [this, select, change] {
    if (select_mode_) select();
    else change();
  });
  window_.Connect(view_, &ListView::rowActivated, [this, select, change](int) {
    if (select_mode_) select();
    else change();
  });
  window_.Connect(view_, &ListView::typed, [this](const QString& text) { Type(text); });
  window_.Connect(view_, &ListView::backspace, [this] { Backspace(); });
  window_.Connect(view_, &ListView::currentRowChanged, [this](int row) { emit currentChanged(row); });
  window_.Connect(tabs_, &QTabBar::currentChanged, [this](int t) { SetTab(t); });
  window_.Connect(view_, &ListView::tabStep, [this](int step) {
    const int n = int(tab_state_.size());
    // The step wraps both ways: with 3 tabs, tab 0 and step -1 give ((-1 % 3) + 3) % 3 = 2.
    SetTab(((tab_ + step) % n + n) % n);
  });
  BuildButtons();
  setFocusProxy(view_);

  // F5 and the context menu's "Обновить": the list read again, its
  // highlighted record kept.
  auto* refresh = new QAction(QStringLiteral("Обновить"), view_);
  refresh->setObjectName(QStringLiteral("?REFRESH"));
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  refresh->setShortcutContext(Qt::WidgetShortcut);  // this list's, not the window's other lists'
  view_->addAction(refresh);
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);
  window_.Connect(refresh, &QAction::triggered, [this] {
    // No re-read while a row is edited in place.
    if (!EditingRow()) Refresh();
  });
  // The interval is read only here, so a later SetFollowInterval affects only panels built
  // afterwards.
  if (g_follow_interval > 0) {
    follow_ = new QTimer(this);
    follow_->setInterval(g_follow_interval);
    connect(follow_, &QTimer::timeout, this, [this] { Follow(); });
    follow_->start();
  }
}

void ListPanel::SetFollowInterval(int ms) { g_follow_interval = ms; }
int ListPanel::follow_interval() { return g_follow_interval; }
uint64_t ListPanel::change_count_reads() { return g_change_count_reads; }

bool ListPanel::EditingRow() const {
  // findChild searches all descendants and takes the first RowEditor it finds.
  const RowEditor* editor = findChild<RowEditor*>();
  return editor && editor->editing();
}

void ListPanel::NoteChangeCount() {
  WindowContexts::Scope scope(window_.context());
  dict::StoredTable* stored = dict::File(decl_.table).Stored();
  uint64_t count = 0;
  ++g_change_count_reads;
  // seen_known_ is false when the table has no stored file or ChangeCount fails, and seen_count_
  // then holds 0.
  seen_known_ = stored && stored->ChangeCount(&count) == dict::kStoreOk;
  seen_count_ = count;
}

void ListPanel::Follow() {
  // Not under a window this one waits for, a message or a menu, nor over a
  // row being edited: the list is read again when they end.
  if (!isVisible() || !window_.isEnabled() || QApplication::activeModalWidget() ||
      QApplication::activePopupWidget() || EditingRow())
    return;
  // The previous count is saved, then read anew. A refresh follows when the new count is known and
  // the old one was unknown or differs: 41 then 42 refreshes, 42 then 42 does not. An unknown new
  // count never refreshes.
  window_.InContext([&] {
    const bool known = seen_known_;
    const uint64_t seen = seen_count_;
    NoteChangeCount();
    if (!seen_known_ || (known && seen == seen_count_)) return;
    Refresh();
  });
}

void ListPanel::BuildButtons() {
  // extra_ was filled in the order of decl_.buttons, so index i is the same button in both; the
  // lambda keeps a reference into the declaration.
  for (size_t i = 0; i < extra_.size(); ++i) {
    const ListButtonDecl& b = decl_.buttons[i];
    QPushButton* button = extra_[i];
    button->installEventFilter(this);
    window_.Connect(button, &QPushButton::clicked, [this, &b] {
      // The button's filter goes on first (and reloads), then the action runs. With no window to
      // call, only an action prompts a Refresh. After a called window returns, the list is
      // reloaded from its first page.
      PutButtonFilter(b);
      if (b.action) b.action(*this);
      if (!*b.calls) {
        // A button without a window to call did its work: the list shows
        // what it made of the records.
        if (b.action) {
          Refresh();
          view_->setFocus();
        }
        return;
      }
      CallWindow(&window_, b.calls, b.request, [this](uint8_t) {
        Reload();
        view_->setFocus();
      });
    });
  }
  ShowTabButtons();
}

void ListPanel::ShowValues() {
  for (const Shown& s : shown_)
    if (const FilterVariable* v = window_.bindings().FindVariable(s.decl->binding))
      s.edit->setText(VariableText(*v, s.picture));
}

void ListPanel::ShowTabButtons() {
  for (size_t i = 0; i < extra_.size(); ++i)
    if (decl_.buttons[i].tab >= 0) extra_[i]->setVisible(decl_.buttons[i].tab == tab_);
}

void ListPanel::PutButtonFilter(const ListButtonDecl& button) {
  // The filter replaces the current tab's filter and stays on that tab afterwards; a filter that
  // fails to compile is reported and the tab keeps its old one.
  if (!*button.filter) return;
  QString error;
  if (!SetFilter(tab_, button.filter, &error)) {
    Problem(QStringLiteral("filter \"%1\": %2").arg(QString::fromUtf8(button.filter), error));
    return;
  }
  Reload();
}

bool ListPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (size_t i = 0; i < extra_.size(); ++i)
      if (extra_[i] == watched) window_.InContext([&] { PutButtonFilter(decl_.buttons[i]); });
  }
  return QWidget::eventFilter(watched, event);
}

// tab_ indexes tab_state_, which always has at least one entry.
int ListPanel::key() const { return tab_state_[size_t(tab_)].key; }

void ListPanel::SetTab(int tab) {
  // QSignalBlocker keeps the tab bar's currentChanged from calling SetTab again.
  if (tab < 0 || tab >= int(tab_state_.size())) return;
  if (tabs_->currentIndex() != tab) {
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(tab);
  }
  // Choosing the current tab does nothing unless the model holds no rows, which lets the first
  // SetTab read the list.
  if (tab == tab_ && model_->count() > 0) return;
  const dict::Row* current = Current();
  dict::RecordId keep = current ? current->id : dict::RecordId();
  tab_ = tab;
  ShowTabButtons();
  // The search text is cleared because each tab has its own locator. The highlighted record is
  // looked for again in the new order.
  search_.Clear();
  if (search_display_) search_display_->clear();
  if (keep.empty()) Reload();
  else ShowRecord(keep);
}

dict::KeyRange ListPanel::Range() const {
  dict::KeyRange range;
  // An inactive range returns a default KeyRange; ApplyOrder uses its component count to choose
  // whether to seek.
  if (!decl_.range.active()) return range;
  const TableDecl& table = dict::Decl(decl_.table);
  // The components are the link field plus each extra pair, and their values are the link fields
  // copied into a blank record.
  range.components = 1 + int(decl_.range.more.size());
  range.values = BlankImage(table);
  SetLink(range.values.data());
  return range;
}

void ListPanel::SetLink(uint8_t* record) const {
  if (!decl_.range.active()) return;
  const TableDecl& table = dict::Decl(decl_.table);
  const TableDecl& parent = dict::Decl(decl_.range.parent);
  std::vector<RangeFieldDecl> fields = {{decl_.range.link_field, decl_.range.parent_field}};
  fields.insert(fields.end(), decl_.range.more.begin(), decl_.range.more.end());
  WindowContexts::Scope scope(window_.context());
  const uint8_t* parent_record = nullptr;
  // The parent record comes from the master's highlighted row or from the parent table's buffer;
  // with neither, the record is left as it was.
  if (master_) {
    if (const dict::Row* row = master_->Current()) parent_record = row->record.data();
  } else {
    parent_record = dict::File(decl_.range.parent).Buffer();
  }
  if (!parent_record) return;
  for (const RangeFieldDecl& f : fields) {
    int link = table.FieldIndex(f.link_field);
    int from = parent.FieldIndex(f.parent_field);
    // An unknown field stops the copy, keeping pairs already copied. Bytes are copied raw, the
    // smaller of the two sizes: a 4-byte link from a 6-byte parent field takes 4.
    if (link <= 0 || from <= 0) return;
    const FieldDecl& lf = table.fields[size_t(link)];
    const FieldDecl& pf = parent.fields[size_t(from)];
    std::memcpy(record + lf.offset, parent_record + pf.offset, std::min(lf.size(), pf.size()));
  }
}

bool ListPanel::NothingToList() const { return master_ && !master_->Current(); }

void ListPanel::ApplyOrder() {
  // The lambdas capture &t, a tab_state_ element; that vector is filled only in Build, so the
  // reference stays valid. search is copied, so later typing does not change an order the model
  // already holds.
  const Tab& t = tab_state_[size_t(tab_)];
  PagedListModel::Order o;
  o.key = t.key;
  o.range = Range();
  const bool filtered = !t.filter.empty();
  const bool searching = !search_.empty() && t.locator_slot &&
                         (t.locator == Locator::kFilterStartsWith || t.locator == Locator::kFilterContains);
  const FieldSlot slot = t.locator_slot.value_or(FieldSlot{});
  const SearchText search = search_;
  // Seeking is possible only when the locator field leads the key and no range limits the read.
  if (searching && t.locator == Locator::kFilterStartsWith && t.locator_leads && !o.range.components) {
    // Names beginning with the text lie together in the key: read from the
    // text on and stop at the first name that does not begin with it.
    o.start_value = BlankImage(dict::Decl(decl_.table));
    // If StepTarget refuses the text, reading starts at the beginning, but within still limits the
    // rows.
    if (!StepTarget(slot, search.utf8(), o.start_value.data())) o.start_value.clear();
    o.within = [slot, search](const uint8_t* r) {
      return LocatorMatches(LocatorMatch::kStartsWith, slot, r, search);
    };
    if (filtered) o.accept = [&t](const uint8_t* r) { return t.filter.Matches(r); };
  } else if (searching) {
    const LocatorMatch how =
        t.locator == Locator::kFilterContains ? LocatorMatch::kContains : LocatorMatch::kStartsWith;
    o.accept = [&t, slot, search, how, filtered](const uint8_t* r) {
      return (!filtered || t.filter.Matches(r)) && LocatorMatches(how, slot, r, search);
    };
  } else if (filtered) {
    o.accept = [&t](const uint8_t* r) { return t.filter.Matches(r); };
    // A tab marked few also passes its filter text as gather.
    if (size_t(tab_) < decl_.tabs.size() && decl_.tabs[size_t(tab_)].few) o.gather = t.filter_text;
  }
  model_->SetOrder(std::move(o));
}

void ListPanel::Reload() {
  // The count is noted first, so Follow compares against the state this read saw.
  NoteChangeCount();
  if (NothingToList()) {
    model_->Clear();
    Select(-1);
    return;
  }
  ApplyOrder();
  model_->LoadFirst();
  Select(model_->count() > 0 ? 0 : -1);
}

void ListPanel::Refresh() {
  if (NothingToList()) return Reload();
  NoteChangeCount();
  const int row = CurrentRow();
  // Where the highlighted row stands on the screen, so that it stays there.
  const int offset = row >= 0 ? row - view_->TopRow() : -1;
  ApplyOrder();
  // model_->Refresh returns the row to highlight.
  Select(model_->Refresh(row));
  if (offset >= 0 && CurrentRow() >= 0) view_->SetTopRow(CurrentRow() - offset);
}

void ListPanel::ShowRecord(const dict::RecordId& id) {
  if (NothingToList()) return Reload();
  NoteChangeCount();
  ApplyOrder();
  int at = model_->LoadAround(id);
  // LoadAround returning a negative row highlights the first row, or nothing when the list is
  // empty.
  Select(at >= 0 ? at : (model_->count() > 0 ? 0 : -1));
}

int ListPanel::CurrentRow() const { return view_->CurrentRow(); }

const dict::Row* ListPanel::Current() const {
  int row = CurrentRow();
  // The bounds check covers an empty model and a view row beyond the loaded rows.
  return row >= 0 && row < model_->count() ? &model_->RowAt(row) : nullptr;
}

void ListPanel::Select(int row) { view_->SelectRow(row); }

// SetFilter does not read the list again; PutButtonFilter reloads after it. An invalid tab returns
// false without setting *error.
bool ListPanel::SetFilter(int tab, const std::string& text, QString* error) {
  if (tab < 0 || tab >= int(tab_state_.size())) return false;
  FilterError e;
  auto f = Filter::Compile(text, *fields_, window_.bindings(), &e);
  if (!f) {
    if (error) *error = QString::fromStdString(e.Describe());
    return false;
  }
  tab_state_[size_t(tab)].filter = std::move(*f);
  tab_state_[size_t(tab)].filter_text = text;
  return true;
}

void ListPanel::Type(const QString& text) {
  const Tab& t = tab_state_[size_t(tab_)];
  if (!t.locator_slot) return;
  // A step locator needs a leading field. It positions at the typed text without keeping it, so
  // each character seeks on its own.
  if (t.locator == Locator::kStep) {
    if (!t.locator_leads) return;
    dict::RecordImage target = BlankImage(dict::Decl(decl_.table));
    if (!StepTarget(*t.locator_slot, text.toStdString(), target.data())) return;
    NoteChangeCount();
    ApplyOrder();
    Select(model_->LoadAtValue(target));
    return;
  }
  std::string message;
  // Text that Append refuses beeps and leaves the search as it was.
  if (!search_.Append(text.toStdString(), &message)) {
    QApplication::beep();
    return;
  }
  if (search_display_) search_display_->setText(QString::fromStdString(search_.utf8()));
  Reload();
}

void ListPanel::Backspace() {
  const Tab& t = tab_state_[size_t(tab_)];
  // Only the filter locators keep text to shorten; an empty search makes Backspace do nothing.
  if (t.locator != Locator::kFilterStartsWith && t.locator != Locator::kFilterContains) return;
  if (!search_.Backspace()) return;
  if (search_display_) search_display_->setText(QString::fromStdString(search_.utf8()));
  Reload();
}

void ListPanel::SetSelectMode(bool on) {
  select_mode_ = on;
  select_->setVisible(on);
}

// Updates can only be narrowed from what the declaration allows; button visibility is not changed
// here.
void ListPanel::SetUpdatesOffered(bool on) { updates_ = on && decl_.updates && (*decl_.form || decl_.in_place); }

}  // namespace kel
