#include "framework/form_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/dictionary/handles.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"
#include "framework/list_panel.h"
#include "framework/picture_validator.h"

namespace kel {
namespace {

// The history record of each form, by procedure, for the whole run.
std::map<std::string, dict::RecordImage>& Histories() {
  static std::map<std::string, dict::RecordImage> histories;
  return histories;
}

Qt::Alignment EntryAlignment(Align a) {
  switch (a) {
    case Align::kCenter: return Qt::AlignCenter;
    case Align::kRight:
    case Align::kDecimal: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The table whose fields carry `field`'s prefix ("AVT:NOM": AVTO).
std::optional<dict::TableId> TableOfField(const char* field) {
  const std::string_view name(field);
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  for (dict::TableId id : dict::AllTables())
    if (dict::Decl(id).prefix == name.substr(0, colon) && dict::Decl(id).FieldIndex(field) > 0) return id;
  return std::nullopt;
}

// Copies field `from` of `source` (of table `from_table`) into field `to` of
// the record `target` (of table `to_table`); false when either is unknown
// or the value does not fit.
bool CopyField(dict::TableId from_table, const char* from, const uint8_t* source, dict::TableId to_table,
               const char* to, uint8_t* target) {
  const TableDecl& fd = dict::Decl(from_table);
  const TableDecl& td = dict::Decl(to_table);
  const int fi = fd.FieldIndex(from), ti = td.FieldIndex(to);
  if (fi <= 0 || ti <= 0) return false;
  const FieldSlot fs = SlotOf(fd.fields[size_t(fi)]), ts = SlotOf(td.fields[size_t(ti)]);
  if (fs.type == FieldType::kString && ts.type == FieldType::kString) {
    std::string_view bytes = StringBytes(fs, source);
    // A longer name is cut to the field rather than lost.
    return PutStringBytes(ts, target, bytes.substr(0, ts.size));
  }
  if (IsWholeOrDecimal(fs) && IsWholeOrDecimal(ts)) {
    int64_t v = GetNumber(fs, source);
    if (fs.places > ts.places) v /= PowerOfTen(fs.places - ts.places);
    else if (ts.places > fs.places) v *= PowerOfTen(ts.places - fs.places);
    return PutNumber(ts, target, v);
  }
  return false;
}

// A caption without its "&" marks ("&&" is one "&").
QString PlainCaption(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

void MarkReadOnly(QLineEdit* edit) {
  edit->setReadOnly(true);
  QPalette p = edit->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Window));
  edit->setPalette(p);
}

}  // namespace

QString CaptionForRequest(uint8_t request) {
  switch (request) {
    case kRequestInsert: return QStringLiteral("Добавить запись");
    case kRequestChange: return QStringLiteral("Изменить запись");
    case kRequestView: return QStringLiteral("View Record");
    default: return QString();
  }
}

FormWindow::FormWindow(WindowContext& context, const FormDecl& decl, QWidget* parent)
    : Window(context, decl.procedure, parent), decl_(decl) {
  QString caption = CaptionForRequest(request());
  if (request() == kRequestInsert && *decl.insert_caption) caption = QString::fromUtf8(decl.insert_caption);
  if (request() == kRequestChange && *decl.change_caption) caption = QString::fromUtf8(decl.change_caption);
  setWindowTitle(caption.isEmpty() ? QString::fromUtf8(decl.caption) : caption);
  if (request() == kRequestDelete) setProperty("kelHidden", true);
  Build();
  SetDesignedSize(decl.width, decl.height);
}

void FormWindow::Build() {
  const TableDecl& table = dict::Decl(decl_.table);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("?CURRENTTAB"));
  const bool view = request() == kRequestView;
  for (const FormTabDecl& tab : decl_.tabs) {
    auto* page = new QWidget(tabs_);
    if (tab.child_list) {
      auto* layout = new QVBoxLayout(page);
      auto* panel = new ListPanel(*this, *tab.child_list, page);
      panel->SetUpdatesOffered(!view);
      layout->addWidget(panel);
      child_lists_.push_back(panel);
      if (!panel->problem().isEmpty()) problem_ += panel->problem() + '\n';
    } else {
      auto* page_layout = new QFormLayout(page);
      // Rows go to the page, or to the box of their group (neighbouring
      // fields with the same group).
      QFormLayout* layout = page_layout;
      std::string current_group;
      // The controls of the current row, for the fields put beside it.
      QHBoxLayout* row = nullptr;
      std::vector<QHBoxLayout*> rows;
      auto place = [&](const FormFieldDecl& f, QWidget* widget, QLabel* prompt) {
        if (f.beside && row) {
          if (prompt) row->addWidget(prompt);
          row->addWidget(widget, widget->sizePolicy().horizontalStretch());
          return;
        }
        if (current_group != f.group) {
          current_group = f.group;
          layout = page_layout;
          if (!current_group.empty()) {
            auto* box = new QGroupBox(QString::fromUtf8(f.group), page);
            layout = new QFormLayout(box);
            page_layout->addRow(box);
          }
        }
        // The row is a layout, not a widget of its own: a field and its
        // prompt stay children of one widget, so that the prompt, the
        // field's buddy, names it to assistive technology.
        row = new QHBoxLayout;
        row->addWidget(widget, widget->sizePolicy().horizontalStretch());
        if (prompt) layout->addRow(prompt, row);
        else layout->addRow(QString(), row);
        rows.push_back(row);
      };
      for (const FormFieldDecl& f : tab.fields) {
        if (f.kind == FieldKind::kButton) {
          auto* button = new QPushButton(QString::fromUtf8(f.text), page);
          button->setObjectName(QString::fromUtf8(f.use_name));
          button->setAutoDefault(false);
          button->setEnabled(!view && f.action);
          // A button beside a field ("...") takes no more room than its text.
          if (f.beside)
            button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
          Connect(button, &QPushButton::clicked, [this, &f] {
            if (f.action) f.action(*this);
          });
          place(f, button, *f.prompt ? new QLabel(QString::fromUtf8(f.prompt), page) : nullptr);
          continue;
        }
        int index = table.FieldIndex(f.field);
        if (index <= 0) {
          problem_ += QStringLiteral("%1: unknown field %2\n").arg(QString::fromUtf8(decl_.procedure),
                                                                  QString::fromUtf8(f.field));
          continue;
        }
        Field field;
        field.decl = &f;
        field.slot = SlotOf(table.fields[size_t(index)]);
        if (*f.clears) {
          const int cleared = table.FieldIndex(f.clears);
          if (cleared > 0) field.clears = SlotOf(table.fields[size_t(cleared)]);
          else problem_ += QStringLiteral("%1: unknown field %2\n").arg(QString::fromUtf8(decl_.procedure),
                                                                       QString::fromUtf8(f.clears));
        }
        const QString name = QStringLiteral("?") + QString::fromUtf8(f.field);
        if (f.kind == FieldKind::kCheck) {
          auto* box = new QCheckBox(QString::fromUtf8(f.text), page);
          box->setEnabled(!f.read_only && !view);
          box->installEventFilter(this);
          field.widget = box;
        } else if (f.kind == FieldKind::kRadio) {
          auto* group = new QWidget(page);
          auto* radios = new QHBoxLayout(group);
          radios->setContentsMargins(0, 0, 0, 0);
          field.radios = new QButtonGroup(group);
          field.radios->setExclusive(false);  // none on for a blank value
          for (size_t i = 0; i < f.values.size(); ++i) {
            auto* radio = new QRadioButton(QString::fromUtf8(f.values[i]), group);
            radio->setObjectName(name + QStringLiteral(":%1").arg(i + 1));
            radio->setEnabled(!f.read_only && !view);
            radio->installEventFilter(this);
            field.radios->addButton(radio, int(i));
            radios->addWidget(radio);
          }
          // One on at most: choosing a radio puts the others off.
          connect(field.radios, &QButtonGroup::idClicked, group, [group = field.radios](int id) {
            for (QAbstractButton* b : group->buttons())
              if (group->id(b) != id) b->setChecked(false);
            if (QAbstractButton* b = group->button(id)) b->setChecked(true);
          });
          field.widget = group;
        } else {
          auto* edit = new QLineEdit(page);
          std::string error;
          auto picture = Picture::Parse(f.picture, &error);
          if (!picture) {
            problem_ += QString::fromStdString(error) + '\n';
            picture = Picture::Parse("@s50");
          }
          field.validator = AttachPicture(edit, *picture, field.slot);
          if (f.align != Align::kDefault) edit->setAlignment(EntryAlignment(f.align));
          if (f.read_only || f.kind == FieldKind::kDisplay || view) MarkReadOnly(edit);
          // A display-only field is never a stop of the keyboard; a field
          // that cannot be typed into takes none by Tab (its text can still
          // be selected with the mouse) unless the whole form is for viewing.
          if (f.kind == FieldKind::kDisplay) edit->setFocusPolicy(Qt::NoFocus);
          else if (f.read_only && !view) edit->setFocusPolicy(Qt::ClickFocus);
          edit->installEventFilter(this);
          // A keystroke the picture refuses says why under the fields (a
          // letter in a number, a digit too many); typing on clears it.
          auto refused = std::make_shared<QString>();
          connect(field.validator, &PictureValidator::problemChanged, edit,
                  [refused](const QString& m) { *refused = m; });
          connect(edit, &QLineEdit::inputRejected, this, [this, refused] {
            if (!refused->isEmpty()) ShowMessage(*refused);
          });
          // A text that stands but will never be stored ("7.5" in a field of
          // whole numbers) says so as soon as it is typed.
          connect(edit, &QLineEdit::textEdited, this,
                  [this, v = field.validator](const QString& text) { ShowMessage(v->Refusal(text)); });
          // Long texts take the width of the row.
          QSizePolicy policy = edit->sizePolicy();
          policy.setHorizontalStretch(picture->width() > 12 ? 1 : 0);
          edit->setSizePolicy(policy);
          if (picture->width() <= 12)
            edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                      (picture->width() + 2) + 12);
          field.widget = edit;
        }
        field.widget->setObjectName(name);
        QLabel* prompt = nullptr;
        if (*f.prompt) {
          prompt = new QLabel(QString::fromUtf8(f.prompt), page);
          prompt->setObjectName(name + QStringLiteral(":PROMPT"));
          // The prompt names the field (an underlined letter moves there).
          prompt->setBuddy(field.radios && !field.radios->buttons().isEmpty() ? field.radios->buttons().first()
                                                                               : field.widget);
          // A check box keeps its own text as its name; the prompt is its label.
          if (!qobject_cast<QCheckBox*>(field.widget))
            field.widget->setAccessibleName(PlainCaption(QString::fromUtf8(f.prompt)));
        } else if (*f.name) {
          field.widget->setAccessibleName(QString::fromUtf8(f.name));
        }
        place(f, field.widget, prompt);
        if (f.lookup.active()) {
          auto* button = new QPushButton(QStringLiteral("..."), page);
          button->setObjectName(QString::fromUtf8(f.lookup.use_name));
          button->setAutoDefault(false);
          button->setEnabled(!view);
          button->setMaximumWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
          Connect(button, &QPushButton::clicked, [this, &f] { Lookup(f); });
          row->addWidget(button);
        }
        fields_.push_back(field);
      }
      // A row without a control that takes the width keeps its controls
      // together on the left.
      for (QHBoxLayout* r : rows) {
        bool stretches = false;
        for (int i = 0; i < r->count(); ++i)
          if (r->stretch(i) > 0) stretches = true;
        if (!stretches) r->addStretch(1);
      }
    }
    tabs_->addTab(page, QString::fromUtf8(tab.text));
  }
  if (!problem_.isEmpty()) qWarning("%s", qPrintable(problem_));

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("?MESSAGE"));
  message_->setStyleSheet(QStringLiteral("color: #b00000"));
  message_->setWordWrap(true);
  message_->hide();
  ok_ = new QPushButton(QStringLiteral("Ввод"), this);
  ok_->setObjectName(QStringLiteral("?OK"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_->setObjectName(QStringLiteral("?CANCEL"));
  cancel_->setAutoDefault(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  Connect(ok_, &QPushButton::clicked, [this] {
    if (ok_action_) ok_action_();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { CloseWindow(); });
}

void FormWindow::Load() {
  InContext([&] {
    const uint8_t* buffer = dict::File(decl_.table).Buffer();
    for (Field& f : fields_) {
      if (f.radios) {
        ShowRadio(f, buffer);
      } else if (auto* box = qobject_cast<QCheckBox*>(f.widget)) {
        box->setChecked(GetNumber(f.slot, buffer) != 0);
      } else if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) {
        edit->setText(f.validator->Text(buffer));
        edit->setCursorPosition(0);
      }
    }
  });
}

void FormWindow::ShowRadio(Field& f, const uint8_t* record) {
  // The radio whose text the field holds is on; none for any other value.
  const std::string value = AnsiToUtf8(StringBytes(f.slot, record));
  for (QAbstractButton* b : f.radios->buttons()) {
    const int id = f.radios->id(b);
    b->setChecked(id >= 0 && size_t(id) < f.decl->values.size() && value == f.decl->values[size_t(id)]);
  }
}

void FormWindow::Lookup(const FormFieldDecl& f) {
  const std::optional<dict::TableId> source = TableOfField(f.lookup.field);
  if (!source) {
    qWarning("%s: unknown field %s", decl_.procedure, f.lookup.field);
    return;
  }
  if (!Take()) return;
  const dict::TableId table = decl_.table;
  const char* to = f.field;
  const char* from = f.lookup.field;
  CallWindow(this, f.lookup.calls, kRequestSelect, [this, source, table, to, from](uint8_t response) {
    if (response == kResponseCompleted)
      CopyField(*source, from, dict::File(*source).Buffer(), table, to, dict::File(table).Buffer());
    Load();
    if (QWidget* w = FieldWidget(to)) w->setFocus();
  });
}

void FormWindow::TakeFromCaller() {
  auto* caller_form = qobject_cast<FormWindow*>(caller());
  if (!caller_form || decl_.from_caller.empty()) return;
  InContext([&] {
    const dict::TableId from_table = caller_form->decl().table;
    // The caller's record as stored, for the fields taken as saved.
    dict::Row saved;
    dict::FileHandle& from = dict::File(from_table);
    dict::StoredTable* stored = from.Stored();
    const bool have_saved =
        stored && !from.current().empty() && stored->Get(from.current(), 0, &saved) == dict::kStoreOk;
    for (const CopyDecl& c : decl_.from_caller) {
      if (TableOfField(c.from) != from_table) continue;
      if (c.insert_only && request() != kRequestInsert) continue;
      if (c.as_saved && !have_saved) continue;
      CopyField(from_table, c.from, c.as_saved ? saved.record.data() : from.Buffer(), decl_.table, c.field,
                dict::File(decl_.table).Buffer());
    }
  });
}

void FormWindow::NoteChildSaved(const FormDecl& by, const dict::RecordId& id) {
  for (const CopyDecl& c : by.from_caller)
    if (c.as_saved && TableOfField(c.from) == decl_.table) {
      saved_children_.push_back({&by, id});
      return;
    }
}

void FormWindow::TakeIntoSavedChildren() {
  InContext([&] {
    const uint8_t* record = dict::File(decl_.table).Buffer();  // as just saved
    for (const SavedChild& child : saved_children_) {
      dict::RelationHandle& relation = dict::Relation(child.by->table);
      dict::FileHandle& file = relation.file();
      // Gone meanwhile (deleted from the list): nothing to take.
      if (file.Fetch(child.id) != dict::kStoreOk) continue;
      for (const CopyDecl& c : child.by->from_caller)
        if (c.as_saved && TableOfField(c.from) == decl_.table)
          CopyField(decl_.table, c.from, record, child.by->table, c.field, file.Buffer());
      // A write that fails leaves the name saved before: never one unsaved.
      if (file.BufferChanged()) relation.Update();
    }
    saved_children_.clear();
  });
}

bool FormWindow::Take() {
  bool ok = true;
  InContext([&] {
    uint8_t* buffer = dict::File(decl_.table).Buffer();
    dict::RecordImage taken(buffer, buffer + dict::File(decl_.table).record_size());
    for (Field& f : fields_) {
      if (f.decl->read_only || f.decl->kind == FieldKind::kDisplay) continue;
      if (f.radios) {
        // The radio on stores its text; with none on the field keeps what
        // it holds (blank, or a value no radio stands for).
        QAbstractButton* on = nullptr;
        for (QAbstractButton* b : f.radios->buttons())
          if (b->isChecked()) on = b;
        const int id = on ? f.radios->id(on) : -1;
        if (id >= 0 && size_t(id) < f.decl->values.size()) {
          std::string ansi, error;
          if (Utf8ToAnsi(f.decl->values[size_t(id)], &ansi, &error)) PutStringBytes(f.slot, taken.data(), ansi);
        }
      } else if (auto* box = qobject_cast<QCheckBox*>(f.widget)) {
        PutNumber(f.slot, taken.data(), box->isChecked() ? 1 : 0);
      } else if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) {
        // A text as shown keeps the stored value exactly.
        if (edit->text() == f.validator->Text(taken.data())) continue;
        QString message;
        bool stored = f.validator->StoreText(edit->text(), taken.data(), &message);
        if (stored && f.decl->high > f.decl->low) {
          message = RangeRefusal(GetNumber(f.slot, taken.data()), f.decl->low, f.decl->high, f.slot.places);
          stored = message.isEmpty();
        }
        if (stored && f.clears) ClearField(*f.clears, taken.data());
        if (!stored) {
          for (int t = 0; t < tabs_->count(); ++t)
            if (tabs_->widget(t)->isAncestorOf(edit)) tabs_->setCurrentIndex(t);
          edit->setFocus();
          ShowMessage(message);
          ok = false;
          return;
        }
      }
    }
    std::copy(taken.begin(), taken.end(), buffer);
  });
  if (ok) ShowMessage(QString());
  return ok;
}

QWidget* FormWindow::FieldWidget(const std::string& field) const {
  for (const Field& f : fields_)
    if (field == f.decl->field) return f.widget;
  return nullptr;
}

void FormWindow::ShowMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

QWidget* FormWindow::KeyboardHome() {
  for (const Field& f : fields_) {
    auto* edit = qobject_cast<QLineEdit*>(f.widget);
    if ((edit && !edit->isReadOnly()) || (!edit && f.widget->isEnabled() && f.widget->focusPolicy() != Qt::NoFocus)) {
      for (int t = 0; t < tabs_->count(); ++t)
        if (tabs_->widget(t)->isAncestorOf(f.widget)) tabs_->setCurrentIndex(t);
      // A radio field's group takes the keyboard on its first radio.
      if (f.radios && !f.radios->buttons().isEmpty()) return f.radios->buttons().first();
      return f.widget;
    }
  }
  return ok_;
}

void FormWindow::FocusFirstField() {
  if (QWidget* w = KeyboardHome()) w->setFocus();
}

void FormWindow::SetHistory(const dict::RecordImage& record) { Histories()[decl_.procedure] = record; }

const dict::RecordImage* FormWindow::history() const {
  auto it = Histories().find(decl_.procedure);
  return it == Histories().end() ? nullptr : &it->second;
}

void FormWindow::Recall(const std::string& field) {
  const dict::RecordImage* h = history();
  if (!h) return;
  if (!decl_.history.empty() &&
      std::none_of(decl_.history.begin(), decl_.history.end(),
                   [&](const char* name) { return field == name; }))
    return;
  for (Field& f : fields_) {
    if (field != f.decl->field) continue;
    if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) {
      if (edit->isReadOnly()) return;
      edit->setText(f.validator->Text(h->data()));
    } else if (f.radios) {
      ShowRadio(f, h->data());
    } else if (auto* box = qobject_cast<QCheckBox*>(f.widget)) {
      box->setChecked(GetNumber(f.slot, h->data()) != 0);
    }
  }
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      // Enter in a field is "Ввод", as the default button of a dialog.
      ok_->click();
      return true;
    }
    if (key->key() == Qt::Key_Apostrophe && (key->modifiers() & Qt::ControlModifier)) {
      // The field of the control (a radio stands for its group's field).
      for (const Field& f : fields_) {
        if (f.widget == watched || (f.radios && watched->parent() == f.widget)) {
          InContext([&] { Recall(f.decl->field); });
          return true;
        }
      }
    }
  }
  return Window::eventFilter(watched, event);
}

bool FormWindow::CloseBox() {
  bool closes = cancel_action_ ? cancel_action_() : true;
  if (closes) Window::CloseBox();
  return closes;
}

}  // namespace kel
