/*
 * Turns raw font-database family names into one entry per family. NormaliseFamilyName strips
 * trailing style words, NormalisedFamilies drops vertical "@" names and blank results and gathers
 * the rest in a std::set, which sorts them and removes duplicates. InstalledFamilyList feeds it
 * the installed families.
 */
#include "ui/tools/text/font_names.h"

#include <QFontDatabase>

#include <set>

namespace lq::studio {

QString NormaliseFamilyName(const QString& name) {
  static const char* const kEndings[] = {
      " Extra Condensed", " Semi Condensed", " Ultra Condensed", " Ultra Expanded", " Extra Expanded",
      " Semi Expanded",   " Ultra Compressed", " Medium Cond",   " Demi Cond",      " Bold Cond",
      " Light Cond",      " Black Cond",       " ExtraBold",     " SemiBold",       " DemiBold",
      " UltraBold",       " Extra Bold",       " SuperBold",     " ExtraLight",     " UltraLight",
      " SemiLight",       " Extra Light",      " Condensed",     " Expanded",       " Compressed",
      " Narrow",          " Wide",             " Medium",        " Black",          " Heavy",
      " Thin",            " Regular",          " Normal",        " Book",           " Ret",
      " Bold",            " Italic",           " Oblique"};
  QString s = name.trimmed();
  if (s.startsWith("Segoe UI Variable", Qt::CaseInsensitive)) return "Segoe UI Variable";
  // The scan restarts after every cut, so stacked endings go one per pass: "Arial Bold Italic"
  // loses " Italic", then " Bold". Multi-word endings such as " Extra Bold" are listed before "
  // Bold" because the first match wins, and cutting only " Bold" would leave " Extra", which no
  // ending removes.
  for (bool cut = true; cut;) {
    cut = false;
    for (const char* e : kEndings) {
      const QLatin1StringView ending(e);
      if (s.endsWith(ending, Qt::CaseInsensitive)) {
        s = s.left(s.size() - ending.size()).trimmed();
        cut = true;
        break;
      }
    }
  }
  return s;
}

QStringList NormalisedFamilies(const QStringList& raw) {
  std::set<QString> seen;
  for (const QString& f : raw) {
    if (f.startsWith('@')) continue;
    QString n = NormaliseFamilyName(f);
    // A blank or all-space name normalises to empty and is skipped.
    if (!n.isEmpty()) seen.insert(n);
  }
  return QStringList(seen.begin(), seen.end());
}

QStringList InstalledFamilyList() { return NormalisedFamilies(QFontDatabase::families()); }

}  // namespace lq::studio
