#include "framework/form_window.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dictionary/handles.h"
#include "framework/list_panel.h"
#include "framework/picture_validator.h"

namespace kel {
namespace {

// The history record of each form, by procedure, for the whole run.
std::map<std::string, dict::RecordImage>& Histories() {
  static std::map<std::string, dict::RecordImage> histories;
  return histories;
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
      auto* layout = new QFormLayout(page);
      for (const FormFieldDecl& f : tab.fields) {
        if (f.kind == FieldKind::kButton) {
          auto* button = new QPushButton(QString::fromUtf8(f.text), page);
          button->setObjectName(QString::fromUtf8(f.use_name));
          button->setAutoDefault(false);
          button->setEnabled(!view && f.action);
          Connect(button, &QPushButton::clicked, [this, &f] {
            if (f.action) f.action(*this);
          });
          layout->addRow(QString::fromUtf8(f.prompt), button);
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
        const QString name = QStringLiteral("?") + QString::fromUtf8(f.field);
        if (f.kind == FieldKind::kCheck) {
          auto* box = new QCheckBox(QString::fromUtf8(f.text), page);
          box->setEnabled(!f.read_only && !view);
          field.widget = box;
        } else {
          auto* edit = new QLineEdit(page);
          std::string error;
          auto picture = Picture::Parse(f.picture, &error);
          if (!picture) {
            problem_ += QString::fromStdString(error) + '\n';
            picture = Picture::Parse("@s50");
          }
          field.validator = AttachPicture(edit, *picture, field.slot);
          if (f.read_only || f.kind == FieldKind::kDisplay || view) MarkReadOnly(edit);
          edit->installEventFilter(this);
          field.widget = edit;
        }
        field.widget->setObjectName(name);
        auto* prompt = new QLabel(QString::fromUtf8(f.prompt), page);
        prompt->setObjectName(name + QStringLiteral(":PROMPT"));
        prompt->setBuddy(field.widget);
        layout->addRow(prompt, field.widget);
        fields_.push_back(field);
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
      if (auto* box = qobject_cast<QCheckBox*>(f.widget)) {
        box->setChecked(GetNumber(f.slot, buffer) != 0);
      } else if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) {
        edit->setText(f.validator->Text(buffer));
        edit->setCursorPosition(0);
      }
    }
  });
}

bool FormWindow::Take() {
  bool ok = true;
  InContext([&] {
    uint8_t* buffer = dict::File(decl_.table).Buffer();
    dict::RecordImage taken(buffer, buffer + dict::File(decl_.table).record_size());
    for (Field& f : fields_) {
      if (f.decl->read_only || f.decl->kind == FieldKind::kDisplay) continue;
      if (auto* box = qobject_cast<QCheckBox*>(f.widget)) {
        PutNumber(f.slot, taken.data(), box->isChecked() ? 1 : 0);
      } else if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) {
        // A text as shown keeps the stored value exactly.
        if (edit->text() == f.validator->Text(taken.data())) continue;
        QString message;
        bool stored = f.validator->StoreText(edit->text(), taken.data(), &message);
        if (stored && f.decl->high > f.decl->low) {
          const int64_t value = GetNumber(f.slot, taken.data());
          if (value < f.decl->low || value > f.decl->high) {
            stored = false;
            message = QStringLiteral("Число должно быть от %1 до %2").arg(f.decl->low).arg(f.decl->high);
          }
        }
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

void FormWindow::FocusFirstField() {
  for (const Field& f : fields_) {
    auto* edit = qobject_cast<QLineEdit*>(f.widget);
    if ((edit && !edit->isReadOnly()) || (!edit && f.widget->isEnabled())) {
      for (int t = 0; t < tabs_->count(); ++t)
        if (tabs_->widget(t)->isAncestorOf(f.widget)) tabs_->setCurrentIndex(t);
      f.widget->setFocus();
      return;
    }
  }
  ok_->setFocus();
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
      for (const Field& f : fields_) {
        if (f.widget == watched) {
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
