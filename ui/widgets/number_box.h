// A number box for side-tool panels. Whatever is typed is taken as a number
// and clamped to the box's range -- typing never stops at a digit that would
// overshoot -- so the value the box holds, shows and hands on is always the
// same number.
#pragma once

#include <QDoubleSpinBox>
#include <QLineEdit>

namespace lq::studio {

class NumberBox : public QDoubleSpinBox {
  Q_OBJECT

 public:
  // `decimals` digits after the point; the box neither wraps nor steps by
  // buttons (the panels' boxes are typed into or linked).
  NumberBox(double min, double max, int decimals, QWidget* parent = nullptr);

  QLineEdit* edit() const { return lineEdit(); }
  // The number the text shows now, clamped to the range; false when the text
  // is no number (empty, a lone sign).
  bool TypedValue(double* value) const;
  // Takes the typed text as the value (clamped), as Enter would.
  void CommitText();

  QValidator::State validate(QString& input, int& pos) const override;
  double valueFromText(const QString& text) const override;
  void fixup(QString& input) const override;

 signals:
  // The user changed the text (not the program).
  void textTyped();

 private:
  bool Parse(const QString& text, double* value) const;
};

}  // namespace lq::studio
