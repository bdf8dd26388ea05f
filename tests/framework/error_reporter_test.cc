/*
 * Checks the shared ErrorReporter: placeholder formatting, the message table, the kind, default
 * answer and text built for each message, what Show does with the presenter's answer and with
 * fatal messages, the procedure-name stack kept per window context, and the Qt message box built
 * for each kind. Before every test the fixture calls Init and then points Shared() at a recording
 * presenter owned by the fixture, so no window opens and each answer is chosen by the test.
 * Release runs after every test, so each test starts from its own Init.
 */
#include "framework/core/error_reporter.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "framework/core/window_context.h"
#include "framework/message_box_presenter.h"

namespace kel {
namespace {

// Records what would be shown and answers as told.
class RecordingPresenter : public MessagePresenter {
 public:
  // Records each message and returns the answer set beforehand, so a test picks the user's choice
  // without any window.
  Answer Present(const Message& m) override {
    shown.push_back(m);
    return answer;
  }
  std::vector<Message> shown;
  Answer answer = Answer::kOk;
};

class ErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorReporter::Init();
    // The presenter is a fixture member, so it lives as long as every Show call in the test.
    ErrorReporter::Shared()->SetPresenter(&presenter_);
  }
  void TearDown() override { ErrorReporter::Release(); }
  RecordingPresenter presenter_;
};

TEST_F(ErrorReporterTest, PlaceholdersAndLineBreaks) {
  // The arguments fill %File, %Field, %Message and %ErrorText in that order, and each '|' becomes
  // a line break.
  MessageArgs args{"gorod", "PER:sost", "'a','b'", "File Not Found"};
  EXPECT_EQ(ErrorReporter::Format("%File|%Field|%Message|%ErrorText", args),
            "gorod\nPER:sost\n'a','b'\nFile Not Found");
  // Replacements are not scanned again; unknown placeholders stay as they are.
  MessageArgs tricky{"%Field", "F", "", ""};
  // %File is replaced by the text "%Field", which is not replaced again. "%Other" and the '%' at
  // the end have no value and are left as they are.
  EXPECT_EQ(ErrorReporter::Format("%File %Other 100%", tricky), "%Field %Other 100%");
}

TEST_F(ErrorReporterTest, MessageTableIsCompleteAndInOrder) {
  const auto& table = MessageTable();
  // Each entry's id equals its index, so a message can be looked up by its id. The last id is
  // kHistoryNotWritten, so the table's size shows that none is missing.
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(size_t(table[i].id), i);
  EXPECT_EQ(table.size(), size_t(MessageId::kHistoryNotWritten) + 1);
}

TEST_F(ErrorReporterTest, KindsAndDefaults) {
  struct Case {
    MessageId id;
    MessageArgs args;
    MessageKind kind;
    Answer def;
    const char* title;
    const char* text;
  } cases[] = {
      {MessageId::kValueError, {"", "PER:sost", "'Ждет'", ""}, MessageKind::kNotice, Answer::kOk,
       "Value Error", "The value of PER:sost must be in the list : 'Ждет'."},
      {MessageId::kAutoIncrementError, {"rabota", "", "", "Access Denied"}, MessageKind::kYesNo,
       Answer::kYes, "Auto Increment Error",
       "Attempts to automatically number this record have failed.\nFile: rabota\nError: Access "
       "Denied.\nTry Again?"},
      {MessageId::kRecordUpdateError, {}, MessageKind::kYesNoCancel, Answer::kCancel,
       "Record Update Error",
       "An error was experienced changing this record. Do you want to try to save again?"},
      {MessageId::kDuplicateKeyError, {"", "", "GOR:nom_key", ""}, MessageKind::kNotice, Answer::kOk,
       "Duplicate Key Error", "Adding this record creates a duplicate entry for the key: GOR:nom_key"},
      {MessageId::kFileAccessError, {"klient", "", "", "Access Denied"}, MessageKind::kFatal,
       Answer::kOk, "File Access Error",
       "File klient could not be opened.  Error: Access Denied.  Press OK to end this application"},
  };
  // The kind sets the default answer: Ok for a notice or a fatal message, Yes for yes/no, Cancel
  // for yes/no/cancel.
  for (const Case& c : cases) {
    Message m = ErrorReporter::Build(c.id, c.args);
    EXPECT_EQ(m.kind, c.kind) << c.title;
    EXPECT_EQ(m.default_answer, c.def) << c.title;
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.text, c.text);
  }
}

// Show returns the presenter's answer. After a fatal message it calls the fatal exit hook, here a
// counter, so the process goes on and the recorded text can be checked.
TEST_F(ErrorReporterTest, ShowAnswersThePresentersChoiceAndFatalEnds) {
  presenter_.answer = Answer::kNo;
  EXPECT_EQ(ErrorReporter::Shared()->Show(MessageId::kRecordDeleteError), Answer::kNo);
  int ended = 0;
  ErrorReporter::Shared()->SetFatalExit([&] { ++ended; });
  presenter_.answer = Answer::kOk;
  ErrorReporter::Shared()->Show(MessageId::kKeyNotBuilt, {"avto", "", "", "x"});
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(presenter_.shown.size(), 2u);
  EXPECT_EQ(presenter_.shown[1].text,
            "Error: (x) repairing key for avto.  Press OK to end this application");
  // A notice does not end anything.
  ErrorReporter::Shared()->Show(MessageId::kInvalidKey, {"avto", "", "", ""});
  EXPECT_EQ(ended, 1);
}

// With no presenter and no fatal exit hook set, a fatal message must end the process with code 1
// and write its text to stderr. Reaching std::exit(0) would make the test fail.
TEST_F(ErrorReporterTest, FatalMessageEndsTheProcess) {
  EXPECT_EXIT(
      {
        ErrorReporter::Shared()->SetPresenter(nullptr);
        ErrorReporter::Shared()->Show(MessageId::kFileCreationError, {"gorod", "", "", "e"});
        std::exit(0);  // not reached
      },
      ::testing::ExitedWithCode(1), "Press OK to end this application");
}

// ProcedureName pushes onto the stack of the window context in effect. Inside the Scope the child
// starts empty, and after it ends the top is "Main" again. `name` is declared after `scope`, so it
// is destroyed first and pops from the child's stack while the child is still current. That leaves
// the child's stack empty before End.
TEST_F(ErrorReporterTest, NameStackIsPerWindowContext) {
  ErrorReporter& r = *ErrorReporter::Shared();
  WindowContexts& all = WindowContexts::Instance();
  ProcedureName main_name("Main");
  WindowContext* child = all.Start("Browsegorod", 50000);
  ASSERT_NE(child, nullptr);
  {
    WindowContexts::Scope scope(*child);
    EXPECT_EQ(r.TopName(), "");
    ProcedureName name("Browsegorod");
    {
      ProcedureName form("UpdateGorod");
      EXPECT_EQ(r.TopName(), "UpdateGorod");
    }
    EXPECT_EQ(r.TopName(), "Browsegorod");
  }
  EXPECT_EQ(r.TopName(), "Main");
  EXPECT_TRUE(child->names().empty());
  all.End(child);
}

TEST_F(ErrorReporterTest, MessageBoxesHaveTheKindsButtons) {
  struct Case {
    MessageId id;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton def;
  } cases[] = {
      {MessageId::kInvalidKey, QMessageBox::Ok, QMessageBox::Ok},
      {MessageId::kConfirmDelete, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
      {MessageId::kRecordUpdateError, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Cancel},
      {MessageId::kFileAccessError, QMessageBox::Ok, QMessageBox::Ok},
  };
  for (const Case& c : cases) {
    Message m = ErrorReporter::Build(c.id, {"gorod", "", "", "e"});
    // The box is owned by the test through unique_ptr. The kind maps to standard buttons and a
    // default button, and the title and text are taken from the message unchanged.
    std::unique_ptr<QMessageBox> box(BuildMessageBox(m));
    EXPECT_EQ(box->standardButtons(), c.buttons);
    EXPECT_EQ(box->defaultButton(), box->button(c.def));
    EXPECT_EQ(box->windowTitle().toStdString(), m.title);
    EXPECT_EQ(box->text().toStdString(), m.text);
  }
}

}  // namespace
}  // namespace kel
