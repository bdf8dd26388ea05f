// The export as a list window runs it: a progress dialog that cancels, and
// failures told in a message.
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "framework/export/export_dialog.h"
#include "framework/export/support/order_list.h"

namespace kel::exporting::test {
namespace {

namespace fs = std::filesystem;

// Rows that take their time, as a long list does.
class SlowRows : public ExportRows {
 public:
  explicit SlowRows(int n) {
    for (int i = 1; i <= n; ++i) rows_.push_back(FixtureOrder(i));
  }
  // Each row costs 0.5 ms, so 3000 rows take at least 1.5 s, long enough for the 100 ms timer to
  // find the dialog. The return is always 0, and the record is null once every row is read.
  int Next(const uint8_t** record) override {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    *record = next_ < rows_.size() ? rows_[next_++].data() : nullptr;
    return 0;
  }
  uint64_t Expected() const override { return rows_.size(); }
  std::string ErrorText(int) const override { return ""; }
  // How many rows were handed out, used to show that the cancel stopped the export early.
  size_t read() const { return next_; }

 private:
  std::vector<Rec> rows_;
  size_t next_ = 0;
};

class ExportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kel_export_XXXXXX";
    // mkdtemp creates a unique directory by rewriting the X's in the array.
    dir_ = ::mkdtemp(tmpl);
    // Failures are collected here instead of being shown, so the test can read their text.
    options_.notify = [this](const QString& title, const QString& text) { told_.push_back(text.toStdString()); };
    // 0 ms makes the progress dialog appear at once rather than after a delay.
    options_.show_progress_after_ms = 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  ExportDialogOptions options_;
  std::vector<std::string> told_;
};

TEST_F(ExportDialogTest, CancelInTheProgressDialogStopsTheExportAndLeavesNoFile) {
  SlowRows rows(3000);
  bool saw_dialog = false;
  QTimer timer;
  // The timer can only fire while ExportWithProgress processes events. It cancels whatever
  // progress dialog is the active modal widget.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
      saw_dialog = true;
      d->cancel();
    }
  });
  timer.start(100);
  const QString path = QString::fromStdString((dir_ / "list.xlsx").string());
  ExportResult r = ExportWithProgress(nullptr, path, "Список", OrderListColumns(), rows, options_);
  EXPECT_TRUE(saw_dialog);
  EXPECT_EQ(r.status, ExportResult::Status::kCancelled);
  EXPECT_LT(rows.read(), 3000u);
  EXPECT_TRUE(told_.empty());  // a cancel needs no message
  // The directory is empty, so neither the target nor any temporary file remains after a cancel.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ExportDialogTest, FailuresAreToldAndAnUnknownExtensionIsRefused) {
  SlowRows rows(3);
  // ".xls" is refused, and the message names ".xlsx" as the format to use.
  ExportResult bad = ExportWithProgress(nullptr, QString::fromStdString((dir_ / "list.xls").string()), "Список",
                                        OrderListColumns(), rows, options_);
  EXPECT_EQ(bad.status, ExportResult::Status::kFailed);
  ExportResult missing = ExportWithProgress(nullptr, QString::fromStdString((dir_ / "нет" / "list.csv").string()),
                                            "Список", OrderListColumns(), rows, options_);
  EXPECT_EQ(missing.status, ExportResult::Status::kFailed);
  ASSERT_EQ(told_.size(), 2u);
  EXPECT_NE(told_[0].find(".xlsx"), std::string::npos) << told_[0];
  EXPECT_NE(told_[1].find("не существует"), std::string::npos) << told_[1];

  // The same source is used again. A count of 3 shows that the two failed exports read no rows
  // from it.
  ExportResult ok = ExportWithProgress(nullptr, QString::fromStdString((dir_ / "list.csv").string()), "Список",
                                       OrderListColumns(), rows, options_);
  EXPECT_TRUE(ok.ok()) << ok.message;
  EXPECT_EQ(ok.rows, 3u);
  EXPECT_EQ(told_.size(), 2u);
}

TEST(ExportDialogNames, SuggestedNameFollowsTheCaption) {
  // ':' and '/' in the caption each become '_', and the name ends with the format's extension.
  const QString p = SuggestedExportPath(QString::fromUtf8("Архив: заявки/2024"), ExportFormat::kCsv);
  EXPECT_TRUE(p.endsWith(QString::fromUtf8("/Архив_ заявки_2024.csv"))) << p.toStdString();
}

}  // namespace
}  // namespace kel::exporting::test
