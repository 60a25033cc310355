/*
 * Implements the script's picture operations on raster surfaces: resizing, blending with opacity
 * and a blend mode, and drawing one line of text either onto a copy of an image or directly onto a
 * target surface. Text always goes through TextLayout, a Pango layout with hinting off and
 * unrounded glyph positions. Its ink box is placed, clipped to the part that can touch the picture
 * (plus shadow reach), filled as outlines into a small cairo layer, and composited with an
 * optional drop shadow. Font names are checked against a case-insensitive set of installed
 * families built once on first use, and failed surface creation becomes EImageOpError.
 */
#include "script/image_ops.h"

#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include "engine/gfx/surface.h"

namespace lq {

namespace {

std::string SurfaceMessage(int64_t w, int64_t h) {
  return "Could not create " + std::to_string(w) + "x" + std::to_string(h) + " surface";
}

// Returns a w x h raster surface or throws. Sizes that IsValidSize rejects are never cast to int,
// and the message shows the full 64-bit values.
std::unique_ptr<Surface> MakeSurfaceOrThrow(int64_t w, int64_t h) {
  std::unique_ptr<Surface> s;
  if (IsValidSize(w, h)) s = Surface::MakeRaster(int(w), int(h));
  if (!s) throw EImageOpError(SurfaceMessage(w, h));
  return s;
}

// Generic names fontconfig always answers, though no family carries them.
bool IsGenericFamily(const std::string& f) {
  // Compared case-insensitively, so "Serif" or "MONOSPACE" also count as generic.
  static const char* const kGeneric[] = {"sans",    "sans-serif", "serif",     "monospace", "mono",
                                         "cursive", "fantasy",    "system-ui", "emoji",     "math"};
  for (const char* g : kGeneric)
    if (strcasecmp(f.c_str(), g) == 0) return true;
  return false;
}

// Case-insensitive ordering lets the family set find "arial" when "Arial" is installed. Families
// differing only in case collapse into one entry.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// The installed families, listed once: the set does not change while we run.
const std::set<std::string, CaseLess>& InstalledFamilies() {
  static std::set<std::string, CaseLess> families;
  static std::once_flag once;
  // call_once fills the set exactly once even with concurrent callers. After that it is only read,
  // so later lookups need no lock.
  std::call_once(once, [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** list = nullptr;
    int n = 0;
    pango_font_map_list_families(map, &list, &n);
    for (int i = 0; i < n; ++i)
      if (const char* name = pango_font_family_get_name(list[i])) families.insert(name);
    // Only the array is freed; the family objects belong to the font map.
    g_free(list);
  });
  return families;
}

// Adapts a C free function to a unique_ptr deleter; a null pointer is skipped.
template <typename T, void (*Free)(T*)>
struct GDeleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using FontDescPtr = std::unique_ptr<PangoFontDescription, GDeleter<PangoFontDescription, pango_font_description_free>>;
using FontOptionsPtr =
    std::unique_ptr<cairo_font_options_t, GDeleter<cairo_font_options_t, cairo_font_options_destroy>>;
// Drops the one GObject reference that TextLayout holds on its context and layout.
template <typename T>
struct ObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};

// Larger than any picture needs; it also bounds the shadow's reach, and with
// it the layer the text is drawn into.
constexpr double kMaxTextSize = 10000.0;

// Where the glyph box starts along one axis.
double BoxStart(double value, bool percent, double extent, double box) {
  // Pixel positions pass through unchanged. Percent example with extent 400 and box 100: value 25
  // gives 100 (box starts there), 75 gives 300-100=200 (box ends there), and 50 gives 200-50=150
  // (centred).
  if (!percent) return value;
  const double p = extent * value / 100.0;
  if (value < 50) return p;
  if (value > 50) return p - box;
  return p - box / 2;
}

// One line laid out with unhinted outlines at fractional positions: the box
// we measure is the one we fill, so placement is exact at any scale.
struct TextLayout {
  // Declared before layout, so the layout is released first, in reverse declaration order.
  std::unique_ptr<PangoContext, ObjectDeleter<PangoContext>> ctx;
  std::unique_ptr<PangoLayout, ObjectDeleter<PangoLayout>> layout;

  TextLayout(const std::string& text, const std::string& family, double size, TFontStyle style);
};

}  // namespace

std::string ResolveFontFamily(const std::string& family);

TextLayout::TextLayout(const std::string& text, const std::string& family, double size, TFontStyle style) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  ctx.reset(pango_font_map_create_context(map));
  FontOptionsPtr options(cairo_font_options_create());
  // Hinting and metric hinting are off and positions are not rounded, so the extents measured
  // later match the outlines filled later.
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(ctx.get(), options.get());
  pango_context_set_round_glyph_positions(ctx.get(), FALSE);

  layout.reset(pango_layout_new(ctx.get()));
  // Newlines do not start new lines; the text stays one line.
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  // Pango needs valid UTF-8, so invalid bytes are replaced. The repaired copy is freed once
  // pango_layout_set_text has copied it.
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  pango_layout_set_text(layout.get(), valid, -1);
  g_free(valid);

  FontDescPtr desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), ResolveFontFamily(family).c_str());
  // Absolute size is in device units, so `size` means pixels. For example, 24 becomes 24 *
  // PANGO_SCALE.
  pango_font_description_set_absolute_size(desc.get(), size * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(), PangoWeight(std::clamp(style.Weight, 100, 1000)));
  pango_font_description_set_style(desc.get(), style.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // Width 1..9 maps to PangoStretch 0..8. For example, 5 becomes 4, PANGO_STRETCH_NORMAL.
  pango_font_description_set_stretch(desc.get(), PangoStretch(std::clamp(style.Width, 1, 9) - 1));
  pango_layout_set_font_description(layout.get(), desc.get());
}

Image ResizeImage(const Image& image, int width, int height) {
  auto s = MakeSurfaceOrThrow(width, height);
  // A missing image skips drawing, and the new surface is returned as is.
  if (image) s->GetCanvas()->DrawImageRect(image, RectF::MakeWH(width, height), SamplingOptions::High());
  return s->MakeImageSnapshot();
}

Image BlendImages(const Image& base, const Image& overlay, float opacity, BlendMode mode) {
  if (!base || !overlay) return base;
  const int w = base.width(), h = base.height();
  // Resampled only when the sizes differ, so both images are composited 1:1 at the origin.
  const Image top = (overlay.width() == w && overlay.height() == h) ? overlay : ResizeImage(overlay, w, h);
  auto s = MakeSurfaceOrThrow(w, h);
  Canvas* c = s->GetCanvas();
  c->DrawImage(base, 0, 0);
  Paint p;
  // NaN opacity counts as 0; anything else is clamped to 0..1.
  p.setAlphaf(std::clamp(std::isnan(opacity) ? 0.0f : opacity, 0.0f, 1.0f));
  p.blendMode = mode;
  c->DrawImage(top, 0, 0, SamplingOptions::Low(), &p);
  return s->MakeImageSnapshot();
}

std::string ResolveFontFamily(const std::string& family) {
  // An empty name always falls back. A found name is returned as the caller spelled it, not as
  // installed.
  if (!family.empty() && (IsGenericFamily(family) || InstalledFamilies().count(family))) return family;
  // fontconfig maps "Arial" to a metric-compatible face, or to its default one.
  return "Arial";
}

Image DrawTextOnImage(const Image& image, float X, float Y, bool XPercent, bool YPercent, const std::string& text,
                      const std::string& family, float size, TFontStyle style, TAlphaColor color, bool shadow) {
  if (!image || text.empty()) return image;
  if (!std::isfinite(size) || size <= 0) return image;
  // Caps the font size, and with it the shadow distance and the layer size derived from it.
  const double fontSize = std::min(double(size), kMaxTextSize);

  TextLayout tl(text, family, fontSize, style);
  PangoLayout* layout = tl.layout.get();
  PangoContext* ctxp = tl.ctx.get();

  PangoRectangle ink{}, logical{};
  pango_layout_get_extents(layout, &ink, &logical);
  const double inkX = double(ink.x) / PANGO_SCALE, inkY = double(ink.y) / PANGO_SCALE;
  const double inkW = double(ink.width) / PANGO_SCALE, inkH = double(ink.height) / PANGO_SCALE;
  // Text of only spaces has an empty ink box, so the image comes back unchanged.
  if (inkW <= 0 || inkH <= 0) return image;  // only spaces: nothing to draw

  const double W = image.width(), H = image.height();
  // left and top are where the ink box's top-left corner lands in image pixels.
  const double left = BoxStart(X, XPercent, W, inkW);
  const double top = BoxStart(Y, YPercent, H, inkH);

  // Draw only the part of the text that can reach the picture (its shadow
  // included) into a layer, then composite the layer.
  const double d = std::max(2.0, 0.05 * fontSize), sigma = std::max(2.0, 0.04 * fontSize);
  // How far outside the image a glyph can still cast shadow inside it. Example: fontSize 100 gives
  // d=5, sigma=4, reach=5+12+1=18.
  const double reach = shadow ? d + 3 * sigma + 1 : 0;
  // The layer is the ink box widened by 2 pixels for antialiasing, then clipped to the image grown
  // by reach on each side.
  const double lx0 = std::max(std::floor(left) - 2, -reach), ly0 = std::max(std::floor(top) - 2, -reach);
  const double lx1 = std::min(std::ceil(left + inkW) + 2, W + reach);
  const double ly1 = std::min(std::ceil(top + inkH) + 2, H + reach);
  // Written as a negated comparison so NaN coordinates from X or Y also return here.
  if (!(lx1 > lx0) || !(ly1 > ly0)) return image;  // entirely outside
  const int lx = int(lx0), ly = int(ly0);
  const int lw = int(lx1 - lx0), lh = int(ly1 - ly0);

  auto layerSurface = MakeSurfaceOrThrow(lw, lh);
  // The layout's origin sits inkX, inkY away from its ink box. Subtracting those and the layer's
  // corner puts the ink corner at (left, top), with its fractional part kept in the layer.
  const double originX = left - inkX - lx, originY = top - inkY - ly;
  const bool drawn = layerSurface->GetCanvas()->DrawWithCairo([&](cairo_t* cr) {
    cairo_translate(cr, originX, originY);
    // The context must follow the cairo target's transform, and the layout must be told of the
    // change before it is turned into a path.
    pango_cairo_update_context(cr, ctxp);
    pango_layout_context_changed(layout);
    // Outlines rather than cached glyph bitmaps: any size renders without
    // one huge mask per glyph.
    pango_cairo_layout_path(cr, layout);
    // Channels from 0..255 are scaled to cairo's 0..1 range.
    cairo_set_source_rgba(cr, GetR(color) / 255.0, GetG(color) / 255.0, GetB(color) / 255.0, GetA(color) / 255.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_fill(cr);
  });
  if (!drawn)
    throw EImageOpError("Could not draw text on a " + std::to_string(lw) + "x" + std::to_string(lh) + " area");

  auto out = MakeSurfaceOrThrow(image.width(), image.height());
  Canvas* c = out->GetCanvas();
  c->DrawImage(image, 0, 0);
  Paint p;
  p.color = 0xFFFFFFFF;
  // Shadow offset and blur grow with font size, through d and sigma.
  if (shadow) p.imageFilter = ImageFilter::MakeDropShadow(float(d), float(d), float(sigma), float(sigma), 0xDD000000);
  // The layer is placed at integer pixels; sub-pixel placement is already inside it from originX
  // and originY.
  c->DrawImage(layerSurface->MakeImageSnapshot(), lx, ly, SamplingOptions::Low(), &p);
  return out->MakeImageSnapshot();
}

namespace {

// Sizes the text tool offers stay far below this; it only keeps a stray
// value from asking for an unbounded layer.
constexpr double kMaxLineSize = 2000.0;

// NaN, infinite or non-positive sizes become 0, which callers treat as nothing to draw. Larger
// sizes are capped at kMaxLineSize.
double LineSize(double size) { return std::isfinite(size) && size > 0 ? std::min(size, kMaxLineSize) : 0; }

}  // namespace

TextLineMetrics MeasureTextLine(const std::string& text, const TextLineStyle& style) {
  TextLineMetrics m;
  const double size = LineSize(style.size);
  // Empty text or an unusable size returns all-zero metrics.
  if (text.empty() || size <= 0) return m;
  TextLayout tl(text, style.family, size, style.style);
  PangoRectangle logical{};
  pango_layout_get_extents(tl.layout.get(), nullptr, &logical);
  const double baseline = double(pango_layout_get_baseline(tl.layout.get())) / PANGO_SCALE;
  m.width = double(logical.width) / PANGO_SCALE;
  // Both values are relative to the baseline. Example: logical top 0, height 24, baseline 19 gives
  // ascent -19 and descent 5.
  m.ascent = double(logical.y) / PANGO_SCALE - baseline;
  m.descent = double(logical.y + logical.height) / PANGO_SCALE - baseline;
  return m;
}

void DrawTextLine(Surface& target, double x, double y, const std::string& text, const TextLineStyle& style,
                  double scale) {
  // Scaling happens before the cap, so a zoomed size above 2000 is clamped too.
  const double size = LineSize(style.size * scale);
  if (text.empty() || size <= 0 || !std::isfinite(x) || !std::isfinite(y)) return;
  TextLayout tl(text, style.family, size, style.style);
  PangoRectangle ink{};
  pango_layout_get_extents(tl.layout.get(), &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return;  // only spaces
  const double baseline = double(pango_layout_get_baseline(tl.layout.get())) / PANGO_SCALE;
  // Layout space has its top at 0; the baseline goes to (x, y).
  const double ox = x, oy = y - baseline;
  // The ink box in target coordinates, offset from the layout's top-left (ox, oy).
  const double inkL = ox + double(ink.x) / PANGO_SCALE, inkT = oy + double(ink.y) / PANGO_SCALE;
  const double inkR = inkL + double(ink.width) / PANGO_SCALE, inkB = inkT + double(ink.height) / PANGO_SCALE;

  // Shadow lengths follow the zoom. Example: scale 2 gives d=10, sigma=6 and reach 10+18+1=29.
  const double d = 5 * scale, sigma = 3 * scale;
  const double reach = style.shadow ? d + 3 * sigma + 1 : 0;
  const double W = target.width(), H = target.height();
  // The layer holds the glyphs that can cast onto the target, shadow included.
  const double lx0 = std::max(std::floor(inkL) - 2, -reach), ly0 = std::max(std::floor(inkT) - 2, -reach);
  const double lx1 = std::min(std::ceil(inkR) + 2, W + reach), ly1 = std::min(std::ceil(inkB) + 2, H + reach);
  // The negation also ends the call for NaN bounds.
  if (!(lx1 > lx0) || !(ly1 > ly0)) return;
  const int lx = int(lx0), ly = int(ly0), lw = int(lx1 - lx0), lh = int(ly1 - ly0);
  auto layer = MakeSurfaceOrThrow(lw, lh);
  PangoContext* ctxp = tl.ctx.get();
  PangoLayout* layout = tl.layout.get();
  const TAlphaColor color = style.color;
  const bool drawn = layer->GetCanvas()->DrawWithCairo([&](cairo_t* cr) {
    // Puts the layout's top-left at (ox, oy) relative to the layer corner (lx, ly).
    cairo_translate(cr, ox - lx, oy - ly);
    pango_cairo_update_context(cr, ctxp);
    pango_layout_context_changed(layout);
    pango_cairo_layout_path(cr, layout);
    cairo_set_source_rgba(cr, GetR(color) / 255.0, GetG(color) / 255.0, GetB(color) / 255.0, GetA(color) / 255.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_fill(cr);
  });
  if (!drawn)
    throw EImageOpError("Could not draw text on a " + std::to_string(lw) + "x" + std::to_string(lh) + " area");
  Paint p;
  p.color = 0xFFFFFFFF;
  if (style.shadow) p.imageFilter = ImageFilter::MakeDropShadow(float(d), float(d), float(sigma), float(sigma), 0xBF000000);
  // Composited straight onto the caller's surface, without copying it.
  target.GetCanvas()->DrawImage(layer->MakeImageSnapshot(), lx, ly, SamplingOptions::Low(), &p);
}

}  // namespace lq
