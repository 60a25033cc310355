// "May the picture change now?" -- one answer for the whole studio.
//
// The main window's result and source change only as a pair, and only while
// no work holds them: a full effect run, a tool worker (frame, manual brush),
// a script run or a batch. Every command that changes the result or the source
// starts with `if (PictureBusy()) return;` inside the command itself (undo,
// redo, open, paste, drop, rotate, swap, crop, resize, combine, apply effect,
// ...), so buttons, menu items, keys, drops and gallery picks are all covered.
//
// Holding the picture:
//  - a full run holds it through the driver's claim; nothing to do;
//  - a tool that works on a worker calls MainWindow::StartToolRun: it holds
//    BusyToolWorker for the run, gives the run its own cancel request (Escape
//    reaches it, panning the preview does not) and installs the result only
//    onto the very images it started from;
//  - other long work (a script run, a batch) calls ClaimBusy(kind, name)
//    before it starts and ReleaseBusy(kind) on every way out. A claim is
//    refused while anything else holds the picture. Add a kind below for a
//    new sort of work.
// MainWindow::busyChanged() tells the window's controls to re-check.
#pragma once

namespace lq::studio {

enum BusyKind : unsigned {
  BusyNone = 0,
  BusyFullRun = 1u << 0,
  BusyToolWorker = 1u << 1,
  BusyScript = 1u << 2,
  BusyBatch = 1u << 3,
};

}  // namespace lq::studio
