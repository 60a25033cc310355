/*
 * Builds a save dialog from the suggestion made for the source file's name: its folder (the home
 * folder when empty), format filter and file name.
 */
#include "ui/main/save_dialog.h"

#include <QDir>
#include <QFile>

#include "document/imagefile.h"
#include "ui/widgets/ui_text.h"

namespace lq::studio {

QFileDialog* MakeSaveDialog(QWidget* parent, const QString& sourceFileName) {
  // encodeName and decodeName convert between QString and the platform's file-name bytes.
  SaveSuggestion s = SuggestSaveName(QFile::encodeName(sourceFileName).toStdString());
  auto* dlg = new QFileDialog(parent, Tr("Save image file"));
  dlg->setObjectName("saveDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  QStringList filters = QtFilters(kSaveFilter);
  dlg->setNameFilters(filters);
  dlg->setDefaultSuffix("jpg");
  QString folder = QFile::decodeName(s.folder.c_str());
  if (folder.isEmpty()) folder = QDir::homePath();
  dlg->setDirectory(folder);
  // The filter first: choosing one rewrites the extension of the name shown.
  int index = std::clamp(s.filterIndex, 1, int(filters.size()));
  dlg->selectNameFilter(filters[index - 1]);
  dlg->selectFile(QFile::decodeName(s.fileName.c_str()));
  return dlg;
}

}  // namespace lq::studio
