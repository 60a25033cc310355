/*
 * Builds a spin box whose typed text is read leniently and clamped rather than rejected. Parse is
 * the one reader behind validate, valueFromText, fixup and TypedValue. It drops the prefix, the
 * suffix and group separators, then reads the number in the widget's locale or, failing that, with
 * a point as the decimal separator.
 */
#include "ui/widgets/number_box.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "ui/widgets/theme.h"

namespace lq::studio {

NumberBox::NumberBox(double min, double max, int decimals, QWidget* parent) : QDoubleSpinBox(parent) {
  setDecimals(decimals);
  setRange(min, max);
  setButtonSymbols(QAbstractSpinBox::NoButtons);
  // Typing settles through the panel's own timer or Enter, not per keystroke.
  setKeyboardTracking(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  setAccelerated(false);
  setFont(theme::UiFont(14));
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QString("QDoubleSpinBox { background: %1; color: white; border: 1px solid #4B5563;"
                        " border-radius: 8px; padding: 2px 6px; selection-background-color: %2; }"
                        "QDoubleSpinBox:focus { border: 1px solid %2; }"
                        "QDoubleSpinBox:disabled { color: %3; }")
                    .arg(theme::Argb(theme::kWorkspace).name(), theme::Argb(theme::kAccent).name(),
                         theme::Argb(theme::kTextDim).name()));
  connect(lineEdit(), &QLineEdit::textEdited, this, &NumberBox::textTyped);
}

bool NumberBox::Parse(const QString& text, double* value) const {
  QString t = text;
  if (!prefix().isEmpty() && t.startsWith(prefix())) t.remove(0, prefix().size());
  if (!suffix().isEmpty() && t.endsWith(suffix())) t.chop(suffix().size());
  t = t.trimmed();
  t.remove(locale().groupSeparator());
  if (t.isEmpty()) return false;
  bool ok = false;
  double v = locale().toDouble(t, &ok);
  // A point is a decimal separator whatever the language.
  if (!ok) v = QLocale::c().toDouble(QString(t).replace(',', '.'), &ok);
  if (!ok || !std::isfinite(v)) return false;
  *value = std::clamp(v, minimum(), maximum());
  return true;
}

bool NumberBox::TypedValue(double* value) const { return Parse(lineEdit()->text(), value); }

void NumberBox::CommitText() {
  double v;
  if (TypedValue(&v)) {
    setValue(v);
    // setValue keeps the text when the value did not change; show the clamp.
    lineEdit()->setText(textFromValue(value()) + suffix());
  } else {
    // Unreadable text, such as a lone "-", is replaced by the current value.
    lineEdit()->setText(textFromValue(value()) + suffix());
  }
}

QValidator::State NumberBox::validate(QString& input, int&) const {
  double v;
  // Any readable number is Acceptable even when out of range, since Parse has already clamped it.
  if (Parse(input, &v)) return QValidator::Acceptable;
  QString t = input;
  if (!suffix().isEmpty() && t.endsWith(suffix())) t.chop(suffix().size());
  t = t.trimmed();
  // Room to type: an empty box, a sign, a separator, digits to come.
  static const QRegularExpression partial("^[-+]?[0-9]*[.,]?[0-9]*$");
  // Invalid makes the spin box refuse the keystroke; Intermediate lets an empty box or a lone "-"
  // stand until it is committed or fixed up.
  return partial.match(t).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

double NumberBox::valueFromText(const QString& text) const {
  // Starts from the current value, so text that Parse rejects leaves the value unchanged.
  double v = value();
  Parse(text, &v);
  return v;
}

void NumberBox::fixup(QString& input) const {
  double v;
  // A readable number is rewritten in the box's own format; anything else falls back to the
  // current value.
  input = Parse(input, &v) ? textFromValue(v) : textFromValue(value());
}

}  // namespace lq::studio
