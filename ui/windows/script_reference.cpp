// The command reference shown beside the script editor.
#include "ui/windows/script_editor.h"

namespace lq::studio {

// Rebuilds the whole reference from one fixed UTF-8 literal on every call; ReferenceLineColor
// colours this text one line at a time.
QString ScriptEditor::ReferenceText() {
  // A raw literal keeps the column layout exactly as written. ReferenceLineColor depends on its
  // shape: headings underlined with "--" or "==", descriptions and "Example:" lines indented,
  // command lines starting at column 0 with an uppercase word.
  static const char* const kText = R"(LUMAQUILL SCRIPT REFERENCE
==========================

A script is a list of commands, one per line. They run from top to
bottom on the current picture; each command works on the working
image, which starts as the result shown in the main window.

COMMENTS
--------
# This is a comment
  Lines starting with # are ignored, as are empty lines.
  Example: # Soft watercolour with a frame

IMAGE PIPELINE
--------------
RESET
  The working image becomes the source photo again.
  Example: RESET

CLEAR
  Effects after this line start from a white page.
  Example: CLEAR

NOCLEAR
  Effects after this line paint over the picture they start from.
  Example: NOCLEAR

EFFECTS
-------
EFFECT <id> <P1> <P2> <P3> <P4> <P5>
  Runs an effect on the working image. <id> is the number or the
  name below; P1..P5 are the five sliders, 0..100.
  Example: EFFECT Watercolor 30 40 40 100 20
  Example: EFFECT 401 55 52 55 15 52

  100 PencilSketch1             300 Watercolor
  101 PencilSketch2             301 Watercolor2
  102 PencilSketch3             302 OilPastel
  200 BlackAndWhite             303 WatercolorSplashes
  201 Stippling                 304 ImpastoBrushstrokes
  202 FeltTipPen                305 Brushstrokes2
                                306 SmoothPainting
                                307 StochasticPainting
  400 OrtonFilter               402 VintageSepia
  401 Adjustments               403 RetroFilm

SLOTS (save/load intermediate results)
--------------------------------------
SAVE <slot>
  Keeps the working image under a name.
  Example: SAVE myslot

LOAD <slot>
  The working image becomes the image kept under that name.
  Example: LOAD myslot

SWAP [<slot>]
  Exchanges the working image and the slot (src when no name).
  Example: SWAP src

  Reserved slots:
    src   the source photo (RESET loads it)
    dst   the working image when the script started

BLENDING
--------
BLEND <slot> <opacity> [<mode>]
  Lays the slot's image over the working image.
  <opacity> 0..100; a slot of another size is scaled first.
  Modes: normal (default), multiply, screen, overlay, darken,
         lighten, softlight, hardlight, difference
  Example: BLEND myslot 50
  Example: BLEND myslot 70 multiply

TEXTURE
-------
TEXTURE [#N] [<strength> <scale>]
  Lays a texture over the working image. #0 is the texture chosen
  in the studio (or the first built-in one), then the built-in list.
  Without numbers the studio's strength and scale are used.
  Example: TEXTURE #2 30 1

FRAMES
------
FRAME [#N] [<margin> [<color>]]
  Puts the picture in a frame with a margin of <margin> pixels.
  #0 is the frame chosen in the studio, then the built-in frames.
  Example: FRAME #1 20 #FFFFFFFF

FRAME brushstrokes <width> [<color>] [brush=<N>]
  Paints a border of brushstrokes <width> pixels wide.
  brush size (default 40, range 10-200)
  Example: FRAME brushstrokes 60 #FFFFFFFF brush=40

TEXT
----
FONT <name> <size> [<style>] [<color>]
  Sets the type for the TEXT lines that follow.
  Styles: regular, bold, italic, bolditalic
  Example: FONT Georgia 24 italic #AAFFFFFF

TEXT <x> <y> '<string>' [options]
  Writes text at a position in pixels or percent.
  Options: size=<N> color=<#AARRGGBB> font=<name>
           style=<style> shadow=on|off
  Positioning: percentages push text inward.
    1% 1%     top left corner
    99% 99%   bottom right corner
    50% 50%   centred
  Example: TEXT 50% 50% 'Lumaquill' size=48 shadow=on

RESIZE
------
RESIZE <width> <height>
  Scales the working image (and src) to a size in pixels or percent.
  Example: RESIZE 1920 1080
  Example: RESIZE 50% 50%

COLORS
------
  All colours are written #AARRGGBB (alpha, red, green, blue):
    #FFFFFFFF   opaque white
    #FF000000   opaque black
    #80FF0000   50% transparent red
    #AAFFFFFF   semi-transparent white

FULL EXAMPLE
------------
# Two watercolours blended, with text and a frame
RESET
EFFECT Watercolor 30 40 40 100 20
SAVE myslot
RESET
EFFECT Watercolor2 90 20 55 20 55
BLEND myslot 50
FONT Georgia 24 italic #AAFFFFFF
TEXT 99% 99% 'Lumaquill' shadow=on
FRAME brushstrokes 20 #FFFFFFFF
TEXTURE #2 30 1
)";
  // Converts the literal into a new QString each time, so callers never share a buffer.
  return QString::fromUtf8(kText);
}

// Tests the rules in order and the first match wins. `index` must be in 0..lines.size()-1 because
// lines[index] is not checked. `bold` must not be null: it is always written, false unless a
// heading or command rule matches.
QColor ScriptEditor::ReferenceLineColor(const QStringList& lines, int index, bool* bold) {
  // A line counts as an underline if it contains "--" or "==" anywhere, so the underline row
  // itself is coloured as a heading too.
  auto underline = [](const QString& l) { return l.contains("--") || l.contains("=="); };
  const QString& line = lines[index];
  *bold = false;
  // A non-blank line directly above an underline is a heading. For example, "COMMENTS" followed by
  // "--------" becomes bold coral. The index + 1 < size check keeps the last line from reading
  // past the list.
  if (underline(line) || (index + 1 < lines.size() && underline(lines[index + 1]) && !line.trimmed().isEmpty())) {
    *bold = true;
    return QColor::fromRgba(0xFFFF7F50);
  }
  const QString trimmed = line.trimmed();
  // Only "# " or a lone "#" marks a comment. "#FFFFFFFF   opaque white" trims to "#F…" and falls
  // through to a later rule.
  if (trimmed.startsWith("# ") || trimmed == "#") return QColor::fromRgba(0xFF98FB98);
  // An example must be indented. An "Example:" starting at column 0 would reach the command rule
  // and be tested as a command word.
  if (line.startsWith(' ') && trimmed.startsWith("Example:")) return QColor::fromRgba(0xFFBBBBBB);
  // This is the text before the first space, which is empty for any indented line, so indented
  // lines never match the command rule. "RESET" and "EFFECT" give bold blue; "A script is…" fails
  // because "A" is only one character.
  const QString word = line.section(' ', 0, 0);
  if (word.size() > 1 && word[0].isLetter() && word == word.toUpper()) {
    *bold = true;
    return QColor::fromRgba(0xFF44BBFF);
  }
  // Indented descriptions, the effect table and ordinary prose end up here in plain white.
  return Qt::white;
}

}  // namespace lq::studio
