// Printing, the about window, the update check, the help and donation links
// and the full-screen view.
#include "ui/main/main_window.h"

namespace lq::studio {

void MainWindow::BuildPeriphery() {}

}  // namespace lq::studio
