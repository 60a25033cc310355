// Interface texts: English literals translated just before display.
#pragma once

#include <QString>
#include <QStringList>

#include "i18n/translate.h"

namespace lq::studio {

inline QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }
inline QString Tr(const std::string& english) { return QString::fromStdString(Translate(english)); }

// A stored caption as shown: "&&" is one ampersand; the leading spaces that
// made room for an icon are dropped because the icon is laid out beside it.
inline QString Caption(const char* english) { return Tr(english).replace("&&", "&").trimmed(); }

// Fills "%d" and "%s" of a (translated) text in order, in one pass: the
// values are never read as a format themselves, since they may carry user
// text such as file or slot names.
inline QString FillText(const QString& format, const QStringList& values) {
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's') &&
        next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace lq::studio
