// The pictures of the windows: one PNG per declared window and tab, and
// the frame, from a fixture of their own.
#include "app/main/screenshots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <filesystem>

#include "app/windows/behaviour.h"
#include "storage/support/process.h"

namespace kel {
namespace {

TEST(ScreenshotsTest, EveryWindowGetsItsPictureAndNoTableOfTheCurrentDirectoryIsTouched) {
  kel::test::TempDir out, cwd;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  int status = RunScreenshots(*qApp, QString::fromStdString(out.path()));
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  std::vector<std::string> expected = {"Main.png"};
  for (const DeclaredWindow& w : DeclaredWindows()) expected.push_back(std::string(w.procedure()) + ".png");
  expected.push_back("FixtureCityForm-2.png");  // the form's second tab
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    QImage image(QString::fromStdString(out.File(name)));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    EXPECT_GT(image.height(), 100);
  }
}

}  // namespace
}  // namespace kel
