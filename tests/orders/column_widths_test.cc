// Every value a number or date column can hold, and every header, is
// readable at the width a list gives it, whatever font the screen has; a
// text column keeps its width and shows its whole text as a tooltip.
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

#include "framework/list_panel.h"
#include "framework/list_view.h"
#include "framework/list_window.h"
#include "framework/paged_list_model.h"
#include "support/orders_testing.h"

namespace kel {
namespace {

using ColumnWidthTest = test::OrdersTest;

TEST_F(ColumnWidthTest, NumbersDatesAndHeadersFitTheirColumns) {
  for (const char* procedure : {"Zayavka", "Archiv", "Browsegorod", "Browseklientnumg", "Perevozshiki", "Transport",
                                "PerevozTransp"}) {
    SCOPED_TRACE(procedure);
    auto* window = Start<ListWindow>(procedure);
    ASSERT_NE(window, nullptr);
    ListView* view = window->panel()->view();
    const PagedListModel* model = window->panel()->model();
    const QFontMetrics cells = view->fontMetrics();
    const QFontMetrics heads = view->horizontalHeader()->fontMetrics();
    const auto& columns = model->columns();
    // The last column stretches to what is left; the others keep theirs.
    for (size_t i = 0; i + 1 < columns.size(); ++i) {
      const PagedListModel::Column& c = columns[i];
      SCOPED_TRACE(c.header.toStdString());
      const int width = view->columnWidth(int(i));
      EXPECT_GT(width, heads.horizontalAdvance(c.header)) << "header cut";
      if (c.picture.kind() == Picture::Kind::kNumber)
        EXPECT_GT(width, cells.horizontalAdvance(QString(c.picture.width(), QLatin1Char('9')))) << "number cut";
      if (c.picture.kind() == Picture::Kind::kDate)
        EXPECT_GT(width, cells.horizontalAdvance(QStringLiteral("31.12.2026"))) << "date cut";
    }
    // A text cell's tooltip is its whole text.
    if (model->count() > 0) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].picture.kind() != Picture::Kind::kText) continue;
        const QModelIndex at = model->index(0, int(i));
        const QString shown = model->data(at, Qt::DisplayRole).toString().trimmed();
        if (shown.isEmpty()) continue;
        EXPECT_EQ(model->data(at, Qt::ToolTipRole).toString(), shown);
      }
    }
    window->close();
  }
}

}  // namespace
}  // namespace kel
