#include "ui/widgets/file_filters.h"

#include "ui/widgets/ui_text.h"

namespace lq::studio {

QStringList QtFilters(const char* filter) {
  QStringList parts = QString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList pats = parts[i + 1].split(';');
    for (QString& p : pats)
      if (p == "*.*") p = "*";
    // A name that already shows its patterns ("All Files (*.*)") keeps only its words.
    QString name = parts[i].section('(', 0, 0).trimmed();
    out << Tr(name.toStdString()) + " (" + pats.join(' ') + ")";
  }
  return out;
}

QStringList ImageOpenFilters(const char* imagesCaption, const char* allCaption) {
  return {Tr(imagesCaption) + " (" + QString(LQ_IMAGE_PATTERNS).replace(';', ' ') + ")", Tr(allCaption) + " (*)"};
}

}  // namespace lq::studio
