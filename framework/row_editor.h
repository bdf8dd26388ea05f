// The in-place editor of a list (ListDecl::in_place): entry fields over the
// cells of one row, one per column with the column's picture. Tab and
// Shift+Tab go to the next and the previous column, Enter asks to save the
// row, Esc to abandon it, Down and Up to save it and go on editing the next
// or the previous row in the same column. Read-only columns are shown, never
// typed into.
//
// The editor only edits: what saving and abandoning do (insert, update,
// which row comes next) is the list behaviour's (app/windows/behaviour.h).
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <vector>

#include "framework/core/field_values.h"
#include "framework/window_decl.h"

class QLineEdit;

namespace kel {

class ListPanel;
class PictureValidator;

class RowEditor : public QWidget {
  Q_OBJECT

 public:
  explicit RowEditor(ListPanel& panel);

  // Edits `record` over model row `row` (over the first row when the record
  // is not listed, -1), the focus in column `column` (or the first column
  // that can be typed into after it).
  void Begin(int row, const uint8_t* record, int column);
  // Shows `record` again in the open editor (another station's version).
  void Show(const uint8_t* record);
  // Puts the typed values into `record`; false (nothing stored, the focus
  // on the column and its message shown) when one is not acceptable. A
  // value typed over in a column with `clears` blanks that field.
  bool Take(uint8_t* record);
  void End();
  // The keyboard to column `column` of the open row, its text selected.
  void Focus(int column);
  bool editing() const { return isVisible(); }
  int column() const { return column_; }
  // The entry of column `column`, and the message of a refused value.
  QLineEdit* edit(int column) const;
  const QString& message() const { return message_; }

 signals:
  // 0: Enter, +1: Down, -1: Up.
  void saveRequested(int step);
  void abandonRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Cell {
    const ColumnDecl* decl = nullptr;
    FieldSlot slot;
    std::optional<FieldSlot> clears;
    QLineEdit* edit = nullptr;
    PictureValidator* validator = nullptr;
  };
  void Place();
  int Step(int from, int step) const;

  ListPanel& panel_;
  std::vector<Cell> cells_;
  int row_ = -1;
  int column_ = 0;
  QString message_;
};

}  // namespace kel
