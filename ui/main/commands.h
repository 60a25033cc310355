// The main window's commands and the ways to reach them: the main menu's
// entries and the keyboard's table.
#pragma once

#include <Qt>
#include <optional>
#include <vector>

namespace lq::studio {

enum class Command {
  Open, Save, Quit,
  Undo, Redo, Copy, Paste, SplitView, Swap, Combine, Batch, ScriptEditor,
  Language,
  ZoomIn, ZoomOut, Zoom100, Fit, RotateLeft, RotateRight, Resize, MainMenu,
  Print, OnlineHelp, About, CheckUpdate, Donation,
};

// One row of the main menu: a section heading (no command) or an entry with
// the shortcut text shown in the right-hand column.
struct MenuEntry {
  const char* text;
  const char* keys;  // null for a heading
  Command command;
  bool marquee;      // scrolls when its translated text does not fit
};
const std::vector<MenuEntry>& MenuEntries();

// The command a key press asks for, after the character mapping; nothing
// when the key is not in the table or belongs to the edit that has the focus
// (`editing`). Escape and Enter are handled by the window itself.
std::optional<Command> CommandForKey(int key, Qt::KeyboardModifiers modifiers, bool editing);

// A key code from a typed character, for presses that carry no key code:
// letters as upper-case letter keys, "+"/"=" as plus, "-"/"_" as minus.
int KeyForCharacter(QChar c);

}  // namespace lq::studio
