// The file dialogs of pictures: their filters and the save dialog set up with
// the suggested name, folder and format.
#pragma once

#include <QFileDialog>
#include <QStringList>

#include "ui/widgets/file_filters.h"

namespace lq::studio {

// A non-blocking save dialog titled "Save image file": the source's folder,
// its name + "_LQ" + extension (or "Lumaquill_image.png"), the matching
// format filter, and "jpg" added to names typed without an extension.
QFileDialog* MakeSaveDialog(QWidget* parent, const QString& sourceFileName);

}  // namespace lq::studio
