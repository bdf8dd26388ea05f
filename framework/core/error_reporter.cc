/*
 * Builds and shows messages from a fixed table indexed by MessageId, and keeps a
 * per-window-context stack of procedure names. Show calls Build, which looks up the entry and runs
 * Format over its text, then hands the result to the presenter or to stderr. A fatal kind then
 * runs the cleanup hook once and ends the process. The shared reporter lives in a file-local
 * unique_ptr set by Init and cleared by Release, and ProcedureName pushes and pops through it only
 * while it exists.
 */
#include "framework/core/error_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/core/window_context.h"

namespace kel {
namespace {

// Null before Init and after Release; Shared returns exactly this pointer.
std::unique_ptr<ErrorReporter> g_shared;

}  // namespace

const std::vector<MessageDef>& MessageTable() {
  using K = MessageKind;
  using A = Answer;
  // Built on the first call. Build indexes it by the numeric value of a MessageId, so entries must
  // stay in enum order: one out of place shows the wrong message, and a missing one makes at()
  // throw.
  static const std::vector<MessageDef> table = {
      {MessageId::kFileCreationError, "File Creation Error", "Error: (%ErrorText) creating %File.",
       K::kFatal, A::kOk},
      {MessageId::kInvalidKey, "Invalid Key", "%File key file is invalid. Key must be rebuilt.",
       K::kNotice, A::kOk},
      {MessageId::kKeyNotBuilt, "Key was not built", "Error: (%ErrorText) repairing key for %File.",
       K::kFatal, A::kOk},
      {MessageId::kAccessDenied, "Access Denied",
       "Could not get write access to %File so trying read-only.", K::kNotice, A::kOk},
      {MessageId::kFileAccessError, "File Access Error",
       "File %File could not be opened.  Error: %ErrorText.", K::kFatal, A::kOk},
      {MessageId::kAutoIncrementError, "Auto Increment Error",
       "Attempts to automatically number this record have failed.|File: %File|Error: "
       "%ErrorText.|Try Again?",
       K::kYesNo, A::kYes},
      {MessageId::kDuplicateKeyError, "Duplicate Key Error",
       "Adding this record creates a duplicate entry for the key: %Message", K::kNotice, A::kOk},
      {MessageId::kRecordInsertError, "Record Insert Error",
       "An error was experienced during the creation of a record.|File: %File|Error: %ErrorText.",
       K::kNotice, A::kOk},
      {MessageId::kValueError, "Value Error", "The value of %Field must be in the list : %Message.",
       K::kNotice, A::kOk},
      {MessageId::kRecordChangedNotice, "Record Was Not Updated",
       "This record was changed by another station.", K::kNotice, A::kOk},
      {MessageId::kRecordChangedRedisplay, "Record Was Not Updated",
       "This record was changed by another station. Those changes will now be displayed. Use the "
       "Ditto Button or Ctrl+' to recall your changes.",
       K::kNotice, A::kOk},
      {MessageId::kRecordNotUpdated, "Record was not updated",
       "An error (%ErrorText) was experienced when making changes to the %File file.", K::kNotice,
       A::kOk},
      {MessageId::kTransactionCancelled, "Transaction cancelled",
       "Error: (%ErrorText) attempting to frame the transaction on %File.", K::kNotice, A::kOk},
      {MessageId::kRecordNotDeleted, "Record was not deleted",
       "An error (%ErrorText) was experienced when deleting a record from the %File file.",
       K::kNotice, A::kOk},
      {MessageId::kRecordDeleteError, "Record Delete Error",
       "An error was experienced deleting this record. Do you want to try to delete it again?",
       K::kYesNo, A::kYes},
      {MessageId::kRecordUpdateError, "Record Update Error",
       "An error was experienced changing this record. Do you want to try to save again?",
       K::kYesNoCancel, A::kCancel},
      {MessageId::kConfirmDelete, "Удаление записи", "Вы уверены, что хотите удалить эту запись?",
       K::kYesNo, A::kYes},
      {MessageId::kTooManyWindows, "Слишком много окон",
       "Одновременно может быть открыто не более 63 окон.|Закройте одно из окон и повторите.",
       K::kNotice, A::kOk},
      {MessageId::kNoNumberLeft, "Нет свободного номера",
       "Новую запись в %File добавить нельзя: у последней записи номер %Message, больше номеров "
       "нет.|Удалите эту запись или дайте ей меньший номер.",
       K::kNotice, A::kOk},
      {MessageId::kUnitsNotUpdated, "Состояние транспорта",
       "Состояние не уточнено у транспортных единиц: %Message.|Их изменила другая станция, или "
       "запись не удалась. Уточните состояние еще раз.",
       K::kNotice, A::kOk},
      {MessageId::kStatusReadFailed, "Состояние транспорта",
       "Файл %File прочитать не удалось: %ErrorText.|Состояние транспорта уточнено не полностью.",
       K::kNotice, A::kOk},
      {MessageId::kPickedRecordGone, "Запись удалена",
       "Эту запись удалила другая станция, выбрать ее нельзя.|Список прочитан заново.", K::kNotice,
       A::kOk},
      {MessageId::kPickedRecordChanged, "Запись изменена",
       "Эту запись изменила другая станция.|В списке теперь ее новые данные: проверьте их и "
       "выберите снова.",
       K::kNotice, A::kOk},
      {MessageId::kRemoveBlankOrders, "Пустые заявки",
       "Пустые заявки, которые не заполняются ни в одной открытой форме: %Message.|Их оставила "
       "станция, закрытая аварийно. Удалить их?",
       K::kYesNo, A::kNo},
      {MessageId::kNoBlankOrders, "Пустые заявки",
       "Удалять нечего: пустых заявок, брошенных станциями, нет.|Пустые заявки, которые "
       "заполняются сейчас в открытых формах, не удаляются.",
       K::kNotice, A::kOk},
      {MessageId::kHistoryNotWritten, "Изменение не сделано",
       "Изменение в файле %File не сделано: его не удалось записать в историю изменений "
       "(%ErrorText).|Файл остался как был.",
       K::kNotice, A::kOk},
  };
  return table;
}

// Calling Init again replaces the earlier reporter, dropping its presenter and hooks.
void ErrorReporter::Init() { g_shared = std::make_unique<ErrorReporter>(); }
void ErrorReporter::Release() { g_shared.reset(); }
ErrorReporter* ErrorReporter::Shared() { return g_shared.get(); }

std::string ErrorReporter::Format(std::string_view text, const MessageArgs& args) {
  // Tried in this order at each '%'. No name is a prefix of another, so the order does not change
  // the result.
  struct Placeholder {
    std::string_view name;
    const std::string* value;
  } placeholders[] = {{"%File", &args.file},
                      {"%Field", &args.field},
                      {"%Message", &args.message},
                      {"%ErrorText", &args.error_text}};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '|') {
      out += '\n';
      ++i;
      continue;
    }
    bool replaced = false;
    // A single left-to-right pass: "File %File|Error" with file "A" gives "File A\nError".
    if (text[i] == '%') {
      for (const Placeholder& p : placeholders) {
        if (text.substr(i, p.name.size()) == p.name) {
          out += *p.value;
          i += p.name.size();
          replaced = true;
          break;
        }
      }
    }
    // A '%' that starts no known name, as in "%Other", is copied literally and the scan goes on
    // after it.
    if (!replaced) out += text[i++];
  }
  return out;
}

Message ErrorReporter::Build(MessageId id, const MessageArgs& args) {
  const MessageDef& def = MessageTable().at(size_t(id));
  Message m{id, def.kind, def.title, Format(def.text, args), def.default_answer};
  // The suffix is added after formatting, so the presenter already receives it.
  if (def.kind == MessageKind::kFatal) m.text += kFatalSuffix;
  return m;
}

Answer ErrorReporter::Show(MessageId id, const MessageArgs& args) {
  Message m = Build(id, args);
  // Without a presenter this table default is what Show returns, e.g. kYes for
  // kAutoIncrementError.
  Answer answer = m.default_answer;
  if (presenter_) {
    answer = presenter_->Present(m);
  } else {
    std::fprintf(stderr, "%s: %s\n", m.title.c_str(), m.text.c_str());
  }
  if (m.kind == MessageKind::kFatal) {
    // A fatal message shown by the cleanup itself does not start it again.
    if (fatal_cleanup_ && !in_cleanup_) {
      in_cleanup_ = true;
      fatal_cleanup_();
      in_cleanup_ = false;
    }
    // If the exit hook returns, Show returns the answer as it does for any other message.
    if (fatal_exit_) {
      fatal_exit_();
    } else {
      // _Exit skips normal exit processing, including stream flushing, so the C streams are
      // flushed first to keep the message just printed.
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  return answer;
}

void ErrorReporter::PushName(std::string_view name) {
  // The name goes to whichever window context is current at the call, so a push and its pop need
  // the same context current.
  WindowContexts::Instance().Current().names().emplace_back(name);
}

void ErrorReporter::PopName() {
  auto& names = WindowContexts::Instance().Current().names();
  // Popping an empty stack does nothing.
  if (!names.empty()) names.pop_back();
}

std::string ErrorReporter::TopName() const {
  const auto& names = WindowContexts::Instance().Current().names();
  return names.empty() ? std::string() : names.back();
}

ProcedureName::ProcedureName(std::string_view name) {
  // Does nothing outside the Init–Release span; the destructor checks Shared() again on its own.
  if (ErrorReporter* r = ErrorReporter::Shared()) r->PushName(name);
}

ProcedureName::~ProcedureName() {
  if (ErrorReporter* r = ErrorReporter::Shared()) r->PopName();
}

}  // namespace kel
