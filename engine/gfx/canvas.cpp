// Canvas on top of pixman (image compositing, resampling) and cairo (paths).
//
// Compositing follows the usual coverage model: the blend mode applies where
// the geometry covers the pixel and partial coverage interpolates between the
// old and the blended value. pixman and cairo already behave so for the
// "bounded" operators; the others (SrcIn, DstIn, Src, Clear, ...) are composited
// into a copy and interpolated by coverage explicitly.
#include <cairo.h>
#include <pixman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// Defined only on x86-64. LQ_AVX2 compiles a single function for AVX2; such functions are entered
// only behind the runtime check in HaveAvx2.
#define LQ_AVX2_PATHS 1
#define LQ_AVX2 __attribute__((target("avx2")))
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/cpu.h"
#include "engine/gfx/filters.h"
#include "engine/gfx/parallel_range.h"
#include "engine/gfx/resample.h"
#include "engine/gfx/surface.h"

namespace lq {

// ---------------------------------------------------------------------------
// Matrix

Matrix Matrix::RotateRad(double rad) {
  // Columns (c, s) and (-s, c): with y pointing down, a positive angle turns +x toward +y.
  // Example: 90 degrees maps (1, 0) to (0, 1).
  double c = std::cos(rad), s = std::sin(rad);
  return {c, s, -s, c, 0, 0};
}

// Composition with m applied first: (this * m)(p) = this(m(p)), where x' = a*x + c*y + e and y' =
// b*x + d*y + f. Example: {1,0,0,1,5,0} * {2,0,0,2,0,0} maps (1, 1) to (2, 2) and then to (7, 2).
Matrix Matrix::operator*(const Matrix& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
          b * m.e + d * m.f + f};
}

// Fails, leaving *out untouched, when the determinant is zero, infinite or NaN. Example:
// {2,0,0,2,6,4} has det 4 and inverts to {0.5,0,0,0.5,-3,-2}.
bool Matrix::Invert(Matrix* out) const {
  double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return false;
  double id = 1.0 / det;
  *out = {d * id, -b * id, -c * id, a * id, (c * f - d * e) * id, (b * e - a * f) * id};
  return true;
}

namespace {

// Largest width or height handed to cairo. Larger canvases get no cairo context, larger masks make
// MakeMask fail, and larger shader images fall back to the paint colour.
constexpr int kCairoMaxSize = 32767;

// False for Clear, Src, SrcIn, DstIn, SrcOut, DstATop and Modulate. Callers treat these modes as
// able to change pixels the geometry does not cover, and confine them by interpolating with
// coverage.
bool IsBounded(BlendMode m) {
  switch (m) {
    case BlendMode::Clear: case BlendMode::Src: case BlendMode::SrcIn: case BlendMode::DstIn:
    case BlendMode::SrcOut: case BlendMode::DstATop: case BlendMode::Modulate:
      return false;
    default: return true;
  }
}

// Modulate has no pixman operator. Composite handles it in software and never asks for one, so the
// OVER fallback is not used for it there.
pixman_op_t PixmanOp(BlendMode m) {
  switch (m) {
    case BlendMode::Clear: return PIXMAN_OP_CLEAR;
    case BlendMode::Src: return PIXMAN_OP_SRC;
    case BlendMode::Dst: return PIXMAN_OP_DST;
    case BlendMode::SrcOver: return PIXMAN_OP_OVER;
    case BlendMode::DstOver: return PIXMAN_OP_OVER_REVERSE;
    case BlendMode::SrcIn: return PIXMAN_OP_IN;
    case BlendMode::DstIn: return PIXMAN_OP_IN_REVERSE;
    case BlendMode::SrcOut: return PIXMAN_OP_OUT;
    case BlendMode::DstOut: return PIXMAN_OP_OUT_REVERSE;
    case BlendMode::SrcATop: return PIXMAN_OP_ATOP;
    case BlendMode::DstATop: return PIXMAN_OP_ATOP_REVERSE;
    case BlendMode::Xor: return PIXMAN_OP_XOR;
    case BlendMode::Plus: return PIXMAN_OP_ADD;
    case BlendMode::Screen: return PIXMAN_OP_SCREEN;
    case BlendMode::Overlay: return PIXMAN_OP_OVERLAY;
    case BlendMode::Darken: return PIXMAN_OP_DARKEN;
    case BlendMode::Lighten: return PIXMAN_OP_LIGHTEN;
    case BlendMode::ColorDodge: return PIXMAN_OP_COLOR_DODGE;
    case BlendMode::ColorBurn: return PIXMAN_OP_COLOR_BURN;
    case BlendMode::HardLight: return PIXMAN_OP_HARD_LIGHT;
    case BlendMode::SoftLight: return PIXMAN_OP_SOFT_LIGHT;
    case BlendMode::Difference: return PIXMAN_OP_DIFFERENCE;
    case BlendMode::Exclusion: return PIXMAN_OP_EXCLUSION;
    case BlendMode::Multiply: return PIXMAN_OP_MULTIPLY;
    case BlendMode::Hue: return PIXMAN_OP_HSL_HUE;
    case BlendMode::Saturation: return PIXMAN_OP_HSL_SATURATION;
    case BlendMode::Color: return PIXMAN_OP_HSL_COLOR;
    case BlendMode::Luminosity: return PIXMAN_OP_HSL_LUMINOSITY;
    case BlendMode::Modulate: break;
  }
  return PIXMAN_OP_OVER;
}

// DrawPath sends Modulate paints through a layer that Composite blends, so the fallback below is
// not reached for Modulate by the drawing code in this file.
cairo_operator_t CairoOp(BlendMode m) {
  switch (m) {
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Src: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::Dst: return CAIRO_OPERATOR_DEST;
    case BlendMode::SrcOver: return CAIRO_OPERATOR_OVER;
    case BlendMode::DstOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::SrcIn: return CAIRO_OPERATOR_IN;
    case BlendMode::DstIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::SrcOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::DstOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::SrcATop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DstATop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::Xor: return CAIRO_OPERATOR_XOR;
    case BlendMode::Plus: return CAIRO_OPERATOR_ADD;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::Modulate: break;
  }
  return CAIRO_OPERATOR_OVER;
}

// A cairo pattern has one extend mode for both axes, and the caller passes the shader's x tiling.
// Clamp pads with the edge pixel; Decal leaves the outside transparent.
cairo_extend_t CairoExtend(TileMode t) {
  switch (t) {
    case TileMode::Clamp: return CAIRO_EXTEND_PAD;
    case TileMode::Repeat: return CAIRO_EXTEND_REPEAT;
    case TileMode::Mirror: return CAIRO_EXTEND_REFLECT;
    case TileMode::Decal: return CAIRO_EXTEND_NONE;
  }
  return CAIRO_EXTEND_NONE;
}

// cairo_matrix_init takes xx, yx, xy, yy, x0, y0, the same layout as Matrix's a to f, so the
// fields pass straight through.
cairo_matrix_t ToCairo(const Matrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.a, m.b, m.c, m.d, m.e, m.f);
  return c;
}

// Replays the verbs into cairo's current path. Move and Line consume one point, Quad two, Cubic
// three and Close none, so the point array must hold exactly what the verbs use. `last` is the
// previous end point, which a Quad needs for degree elevation; it is (0, 0) if nothing came
// before.
void AppendPath(cairo_t* cr, const Path& p) {
  const auto& pts = p.points();
  size_t i = 0;
  Path::Point last{0, 0};
  for (Path::Verb v : p.verbs()) {
    switch (v) {
      case Path::Verb::Move:
        cairo_move_to(cr, pts[i].x, pts[i].y);
        last = pts[i++];
        break;
      case Path::Verb::Line:
        cairo_line_to(cr, pts[i].x, pts[i].y);
        last = pts[i++];
        break;
      case Path::Verb::Quad: {
        // Degree elevation: the cubic with these control points is the same curve.
        const Path::Point& q = pts[i];
        const Path::Point& e = pts[i + 1];
        // Example: from (0,0) with control (3,3) to (6,0), the cubic's control points are (2,2)
        // and (4,2).
        cairo_curve_to(cr, last.x + 2.0 / 3.0 * (q.x - last.x), last.y + 2.0 / 3.0 * (q.y - last.y),
                       e.x + 2.0 / 3.0 * (q.x - e.x), e.y + 2.0 / 3.0 * (q.y - e.y), e.x, e.y);
        last = e;
        i += 2;
        break;
      }
      case Path::Verb::Cubic:
        cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
        last = pts[i + 2];
        i += 3;
        break;
      case Path::Verb::Close: cairo_close_path(cr); break;
    }
  }
  // Cairo keeps the fill rule in the context, not in the path. It is set here and holds for the
  // next fill or clip, so when several paths are appended the last one's rule wins.
  cairo_set_fill_rule(cr, p.fillType == Path::FillType::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

// Maps every point through m, rebuilds the same verbs and keeps the fill type. A Bézier curve
// under an affine map is the curve of its mapped control points, so the device-space path is
// exact.
Path TransformPath(const Path& p, const Matrix& m) {
  Path out;
  out.fillType = p.fillType;
  const auto& pts = p.points();
  size_t i = 0;
  auto mp = [&](size_t k) {
    double x, y;
    m.MapPoint(pts[k].x, pts[k].y, &x, &y);
    return Path::Point{x, y};
  };
  for (Path::Verb v : p.verbs()) {
    switch (v) {
      case Path::Verb::Move: { auto a = mp(i++); out.MoveTo(a.x, a.y); break; }
      case Path::Verb::Line: { auto a = mp(i++); out.LineTo(a.x, a.y); break; }
      case Path::Verb::Quad: { auto a = mp(i), b = mp(i + 1); i += 2; out.QuadTo(a.x, a.y, b.x, b.y); break; }
      case Path::Verb::Cubic: {
        auto a = mp(i), b = mp(i + 1), c = mp(i + 2);
        i += 3;
        out.CubicTo(a.x, a.y, b.x, b.y, c.x, c.y);
        break;
      }
      case Path::Verb::Close: out.Close(); break;
    }
  }
  return out;
}

// Smallest integer rectangle that contains the real one: floor for left and top, ceil for right
// and bottom. Values are clamped to ±1e9 before the int conversion so huge or infinite coordinates
// cannot overflow. Example: (1.2, 3.7, 5.1, 8.0) becomes (1, 3, 6, 8).
IRect RoundOut(double l, double t, double r, double b) {
  auto clampi = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
  return {clampi(std::floor(l)), clampi(std::floor(t)), clampi(std::ceil(r)), clampi(std::ceil(b))};
}

// Tolerance for coordinates that should be whole pixels but carry floating-point error, such as
// 9.9999999 after a scale. Such edges are treated as exact.
bool NearInt(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

// One recorded clip in device space. Rectangles are integer pixel rectangles applied without
// anti-aliasing; any other shape keeps its transformed path and its anti-alias flag. The effective
// clip is the intersection of all entries.
struct ClipEntry {
  bool isRect = true;
  IRect rect;
  Path devPath;  // device space, when !isRect
  bool aa = false;
};

// Pixels outside the image drawn by an image filter that may still matter.
int FilterOutset(const ImageFilter* f) {
  // Walks the chain through `input` and adds up each stage's reach. A drop shadow adds its blur
  // radius plus its larger offset rounded up, so dx 3.2 and dy -5 add 5 beyond the blur. A matrix
  // convolution adds 2, and the kinds not listed add nothing.
  int o = 0;
  for (; f; f = f->input.get()) {
    switch (f->kind) {
      case ImageFilter::Kind::Blur: o += std::max(BlurRadius(f->sigmaX), BlurRadius(f->sigmaY)); break;
      case ImageFilter::Kind::DropShadow:
        o += std::max(BlurRadius(f->sigmaX), BlurRadius(f->sigmaY)) +
             int(std::ceil(std::max(std::fabs(f->dx), std::fabs(f->dy))));
        break;
      case ImageFilter::Kind::MatrixConvolution: o += 2; break;
      default: break;
    }
  }
  return o;
}

}  // namespace


// ---------------------------------------------------------------------------

struct Canvas::State {
  // Maps user space to device space. Concat multiplies on the right, so new transforms act before
  // the existing ones.
  Matrix ctm;
  // Save copies the whole list, so Restore brings back the exact clip and not only its bounds.
  std::vector<ClipEntry> clips;
  // Never larger than the surface, because it starts as the surface bounds and is only ever
  // intersected. For path clips it is the rounded-out box of the path's points, so it can be
  // larger than the true clip.
  IRect bounds;          // device bounds of the clip
  // While true the clip equals `bounds`, so Clear and image draws can skip the coverage mask.
  // ClipPath clears it, and only Restore brings it back.
  bool rectOnly = true;  // the clip is exactly `bounds`
};

// Per-canvas data. The pixels belong to the Surface; `cs` and `cr` wrap that memory for cairo and
// are created on first use.
struct Canvas::Impl {
  Surface* surf = nullptr;
  PixelView view;
  cairo_surface_t* cs = nullptr;
  cairo_t* cr = nullptr;
  // Creation is tried once. If it fails, `cr` stays null for the canvas's lifetime and cairo-based
  // draws return without drawing.
  bool cairoTried = false;
  State cur;
  std::vector<State> saved;

  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (cs) cairo_surface_destroy(cs);
  }

  // Wraps the canvas pixels in place as a cairo ARGB32 surface, which is premultiplied 32-bit in
  // native byte order, the layout the pixman paths also use. A cairo error on the surface or the
  // context, such as a stride cairo rejects, leaves `cr` null; an errored `cs` is still released
  // by the destructor.
  cairo_t* Cairo() {
    if (!cairoTried) {
      cairoTried = true;
      if (view.width <= kCairoMaxSize && view.height <= kCairoMaxSize) {
        cs = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(view.base), CAIRO_FORMAT_ARGB32,
                                                 view.width, view.height, int(view.rowBytes));
        if (cairo_surface_status(cs) == CAIRO_STATUS_SUCCESS) {
          cr = cairo_create(cs);
          if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            cr = nullptr;
          }
        }
      }
    }
    return cr;
  }

  // Clip paths and rectangles of the state, in device space shifted by -origin.
  static void ApplyClip(cairo_t* c, const State& st, IPoint origin) {
    cairo_identity_matrix(c);
    for (const ClipEntry& e : st.clips) {
      if (e.isRect) {
        // The shift puts device pixel (origin.x, origin.y) at (0, 0), for example in a mask that
        // covers only the drawn region.
        cairo_rectangle(c, e.rect.left - origin.x, e.rect.top - origin.y, e.rect.width(), e.rect.height());
        cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
      } else {
        cairo_translate(c, -origin.x, -origin.y);
        AppendPath(c, e.devPath);
        cairo_identity_matrix(c);
        cairo_set_antialias(c, e.aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
      }
      cairo_clip(c);
    }
  }

  IRect SurfaceBounds() const { return IRect::MakeWH(view.width, view.height); }
};

// The canvas draws into the surface's memory, not into a copy. The clip starts as the whole
// surface with no entries, and the matrix starts at its default.
Canvas::Canvas(Surface* s) : impl_(std::make_unique<Impl>()) {
  impl_->surf = s;
  impl_->view = s->PeekPixels();
  impl_->cur.bounds = impl_->SurfaceBounds();
}

Canvas::~Canvas() = default;

int Canvas::width() const { return impl_->view.width; }
int Canvas::height() const { return impl_->view.height; }

// Pushes a copy of the current state and returns the depth after the push. The first Save returns
// 1, and SaveCount then reports 2.
int Canvas::Save() {
  impl_->saved.push_back(impl_->cur);
  return int(impl_->saved.size());
}

void Canvas::Restore() {
  if (impl_->saved.empty()) return;
  impl_->cur = std::move(impl_->saved.back());
  impl_->saved.pop_back();
}

// Pops while at least max(1, count) states are saved, which leaves count - 1 saved so that
// SaveCount equals count. Example: with SaveCount 4 and count 2, two states are popped. A count of
// 1 or less restores everything.
void Canvas::RestoreToCount(int count) {
  while (int(impl_->saved.size()) >= std::max(1, count)) Restore();
}

int Canvas::SaveCount() const { return int(impl_->saved.size()) + 1; }

void Canvas::Translate(double dx, double dy) { Concat(Matrix::Translate(dx, dy)); }
void Canvas::Scale(double sx, double sy) { Concat(Matrix::Scale(sx, sy)); }
void Canvas::Rotate(double degrees) { Concat(Matrix::RotateRad(degrees * M_PI / 180.0)); }
void Canvas::RotateRadians(double rad) { Concat(Matrix::RotateRad(rad)); }
// Example: Translate(10, 0) followed by Scale(2, 2) sends user point (1, 0) to (2, 0), then to
// device (12, 0).
void Canvas::Concat(const Matrix& m) { impl_->cur.ctm = impl_->cur.ctm * m; }
void Canvas::SetMatrix(const Matrix& m) { impl_->cur.ctm = m; }
void Canvas::ResetMatrix() { impl_->cur.ctm = Matrix(); }
Matrix Canvas::GetTotalMatrix() const { return impl_->cur.ctm; }
// Conservative: for path clips this is the box around the path's points, not the exact clip.
IRect Canvas::DeviceClipBounds() const { return impl_->cur.bounds; }

// With only scale and translation the mapped corners still form an axis-aligned rectangle; they
// are sorted because negative scales swap them. The rectangle is stored as integers when its edges
// fall on whole pixels or anti-aliasing is off. Rotation, skew, or anti-aliased fractional edges
// go through ClipPath instead.
void Canvas::ClipRect(const RectF& r, bool antiAlias) {
  const Matrix& m = impl_->cur.ctm;
  if (m.isScaleTranslate()) {
    double x0, y0, x1, y1;
    m.MapPoint(r.left, r.top, &x0, &y0);
    m.MapPoint(r.right, r.bottom, &x1, &y1);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    bool exact = NearInt(x0) && NearInt(y0) && NearInt(x1) && NearInt(y1);
    // Without anti-aliasing, columns whose centre lies inside are kept: x0 = 2.3 and x1 = 5.6 give
    // ceil(1.8) = 2 and ceil(5.1) = 6, so columns 2 to 5. Whole-pixel edges are rounded to the
    // nearest integer instead, which absorbs float error.
    if (exact || !antiAlias) {
      // Without anti-aliasing a pixel is inside when its centre is.
      IRect ir{int(std::ceil(x0 - 0.5)), int(std::ceil(y0 - 0.5)), int(std::ceil(x1 - 0.5)), int(std::ceil(y1 - 0.5))};
      if (exact) ir = {int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)), int(std::lround(y1))};
      ClipEntry e;
      e.rect = ir;
      impl_->cur.clips.push_back(e);
      // An empty intersection empties the bounds, and every draw checks the bounds before doing
      // any work.
      if (!impl_->cur.bounds.intersect(ir)) impl_->cur.bounds = {};
      return;
    }
  }
  Path p;
  p.AddRect(r);
  ClipPath(p, antiAlias);
}

// The path is stored in device space so that later matrix changes do not move it. Its bounds come
// from every point, control points included. A curve lies inside the hull of its control points,
// so the box is never too small. A path with no points gives an empty rectangle.
void Canvas::ClipPath(const Path& p, bool antiAlias) {
  ClipEntry e;
  e.isRect = false;
  e.aa = antiAlias;
  e.devPath = TransformPath(p, impl_->cur.ctm);
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (const auto& pt : e.devPath.points()) {
    l = std::min(l, pt.x);
    t = std::min(t, pt.y);
    r = std::max(r, pt.x);
    b = std::max(b, pt.y);
  }
  IRect ib = e.devPath.points().empty() ? IRect{} : RoundOut(l, t, r, b);
  impl_->cur.clips.push_back(std::move(e));
  impl_->cur.rectOnly = false;
  if (!impl_->cur.bounds.intersect(ib)) impl_->cur.bounds = {};
}

// Gives `fn` the cairo context with the current clip in device space and the current matrix,
// inside save/restore so that nothing `fn` changes outlasts the call. Marking dirty first lets
// cairo see pixels changed by pixman or memset. Flushing afterwards makes cairo's writes visible
// to direct pixel access. Returns false without calling fn when there is no context.
bool Canvas::DrawWithCairo(const std::function<void(cairo_t*)>& fn) {
  cairo_t* cr = impl_->Cairo();
  if (!cr) return false;
  cairo_surface_mark_dirty(impl_->cs);
  cairo_save(cr);
  // The clip goes in before the matrix is set, so its device-space entries are not transformed.
  Impl::ApplyClip(cr, impl_->cur, {0, 0});
  cairo_matrix_t m = ToCairo(impl_->cur.ctm);
  cairo_set_matrix(cr, &m);
  fn(cr);
  cairo_restore(cr);
  cairo_surface_flush(impl_->cs);
  return true;
}

// ---------------------------------------------------------------------------
// Coverage masks and the interpolating composite for unbounded modes.

namespace {

// Owns a cairo A8 surface used as a coverage mask; w and h mirror its size. When it wraps another
// mask's memory only the wrapper is destroyed, because a cairo surface made over existing data
// does not free that data.
struct A8Mask {
  cairo_surface_t* s = nullptr;
  int w = 0, h = 0;
  ~A8Mask() {
    if (s) cairo_surface_destroy(s);
  }
  uint8_t* data() const { return cairo_image_surface_get_data(s); }
  int stride() const { return cairo_image_surface_get_stride(s); }
};

// Renders the clip (and, if given, a device-space shape) as coverage over `r`.
bool MakeMask(A8Mask& m, const IRect& r, const Canvas::State* st, const Path* shape, bool shapeAA,
              void (*applyClip)(cairo_t*, const Canvas::State&, IPoint)) {
  // Mask pixel (0, 0) is device pixel (r.left, r.top). The clip is installed first; then the shape
  // is filled, or everything is painted, in opaque black, which leaves coverage in the alpha
  // bytes. Returns false when r exceeds cairo's size limit or the surface cannot be made, and
  // callers then draw nothing.
  if (r.width() > kCairoMaxSize || r.height() > kCairoMaxSize) return false;
  m.s = cairo_image_surface_create(CAIRO_FORMAT_A8, r.width(), r.height());
  if (cairo_surface_status(m.s) != CAIRO_STATUS_SUCCESS) return false;
  m.w = r.width();
  m.h = r.height();
  cairo_t* c = cairo_create(m.s);
  applyClip(c, *st, {r.left, r.top});
  cairo_set_source_rgba(c, 0, 0, 0, 1);
  if (shape) {
    // The shape is already in device space, so only the shift to the mask origin applies.
    cairo_translate(c, -r.left, -r.top);
    AppendPath(c, *shape);
    cairo_set_antialias(c, shapeAA ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_fill(c);
  } else {
    cairo_paint(c);
  }
  cairo_destroy(c);
  cairo_surface_flush(m.s);
  return true;
}

pixman_image_t* WrapA8(const A8Mask& m) {
  // Wraps the mask memory without copying, so the A8Mask must outlive the image. Cairo pads A8
  // rows to a multiple of four bytes, which pixman's bits images require.
  return pixman_image_create_bits(PIXMAN_a8, m.w, m.h, reinterpret_cast<uint32_t*>(m.data()), m.stride());
}

pixman_image_t* WrapView(const PixelView& v, bool opaque = false) {
  // Opaque views use x8r8g8b8, so pixman reads alpha as 255 whatever the top byte holds.
  return pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, v.width, v.height, v.base,
                                  int(v.rowBytes));
}

// A source ready to composite: a pixman image plus the fixed setup to recreate
// it per band (pixman images must not be shared between threads).
struct PaintSource {
  ConstPixelView pixels;
  bool opaque = false;
  bool solid = false;
  // Premultiplied 16-bit channels. Callers build them as 8-bit × 257, so 255 becomes 65535.
  pixman_color_t solidColor{};
  // When set, pixman samples through `transform`, which maps device to source in 16.16 fixed
  // point, using `filter`. Otherwise the source is copied at `offset`.
  bool transformed = false;
  pixman_transform_t transform{};
  pixman_filter_t filter = PIXMAN_FILTER_NEAREST;
  std::vector<pixman_fixed_t> params;
  // Pad repeats the edge pixel for samples that fall outside, so filter taps near the border do
  // not pull in transparency.
  pixman_repeat_t repeat = PIXMAN_REPEAT_PAD;
  IPoint offset{0, 0};  // untransformed: source pixel = device pixel - offset
  // Cubic without shrinking: our own resampler instead of pixman's generic
  // convolution; inverse maps device to source pixel coordinates.
  bool mitchell = false;
  // Affine map from device to source in Matrix order a to f. Only the Mitchell resampler reads it.
  double inverse[6] = {1, 0, 0, 1, 0, 0};

  // Makes a fresh image on every call so that each band owns its own; the caller unrefs it. The
  // const_cast is only there because pixman's constructor takes a mutable pointer; the image is
  // used as a composite source.
  pixman_image_t* Create() const {
    pixman_image_t* img;
    if (solid) return pixman_image_create_solid_fill(&solidColor);
    img = pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, pixels.width, pixels.height,
                                   const_cast<uint32_t*>(pixels.base), int(pixels.rowBytes));
    if (!img) return nullptr;
    if (transformed) {
      pixman_image_set_transform(img, &transform);
      pixman_image_set_filter(img, filter, params.empty() ? nullptr : params.data(), int(params.size()));
    }
    pixman_image_set_repeat(img, repeat);
    return img;
  }
};

// Solid premultiplied white scaled by a, used as a mask that multiplies the source by a. Example:
// 0.5 gives lround(32767.5) = 32768 in every channel.
pixman_color_t SolidAlpha(float a) {
  uint16_t v = uint16_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 65535.0f));
  return {v, v, v, v};
}

// Composites `src` (optionally scaled by `alpha`) onto dst over the device
// rectangle r with the blend mode, limited by `cov` (coverage, may be null for
// full coverage of r). Large areas are split into bands across cores.
void Composite(const PaintSource& src, float alpha, const A8Mask* cov, const PixelView& dst, const IRect& r,
               BlendMode mode) {
  if (r.isEmpty()) return;
  bool bounded = IsBounded(mode);
  // Handles rows [y0, y1) of r. Each band creates and releases its own pixman images and writes
  // only its own rows of dst, so bands can run at the same time.
  auto band = [&](int y0, int y1) {
    // A resampled source leaves whole columns transparent beside a rotated
    // picture; where that changes nothing (bounded modes) they are skipped,
    // so a long thin picture turned costs its own area, not its bounding box.
    int c0 = 0, c1 = r.width();
    // Only for bounded modes, because an unbounded mode must still act on the transparent columns.
    // A band with no covered column is skipped entirely.
    if (src.transformed && src.mitchell && src.filter == PIXMAN_FILTER_SEPARABLE_CONVOLUTION && bounded) {
      MitchellAffineColumns(src.pixels, src.inverse, r.left, y0, r.width(), y1 - y0, &c0, &c1);
      if (c0 >= c1) return;
    }
    // The band's device left edge and width after narrowing; without narrowing they are r.left and
    // r.width().
    const int bl = r.left + c0, bwid = c1 - c0;
    pixman_image_t* s = src.Create();
    pixman_image_t* d = WrapView(dst);
    if (!s || !d) {
      if (s) pixman_image_unref(s);
      if (d) pixman_image_unref(d);
      return;
    }
    // Source coordinates of the band's first pixel. The transform already maps device to source,
    // while an untransformed source is shifted by its offset. Example: offset (10, 20) and band
    // origin (12, 25) read from source (2, 5).
    int sx = src.transformed ? bl : bl - src.offset.x;
    int sy = src.transformed ? y0 : y0 - src.offset.y;
    std::vector<uint32_t> resampled;
    if (src.transformed && src.filter == PIXMAN_FILTER_SEPARABLE_CONVOLUTION) {
      // The cubic kernel's negative lobes can push a colour channel above
      // alpha next to transparent pixels; resample first and restore valid
      // premultiplied pixels before compositing.
      int bw = bwid, bh = y1 - y0;
      // Covers exactly the band's columns and rows. It is declared outside this block so that it
      // outlives the image that wraps it until the band ends.
      resampled.resize(size_t(bw) * size_t(bh));
      PixelView tv{resampled.data(), size_t(bw) * 4, bw, bh};
      if (src.mitchell) {
        ResampleMitchellAffine(src.pixels, src.inverse, r.left, y0, tv, c0);
      } else {
        pixman_image_t* t = WrapView(tv);
        // Pixman's separable convolution renders the band with plain SRC, so the buffer holds the
        // raw filtered values.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, t, sx, sy, 0, 0, 0, 0, bw, bh);
        pixman_image_unref(t);
      }
      // Example: alpha 100 with red 120 becomes red 100. Fully opaque pixels are skipped because
      // no channel can exceed 255.
      for (uint32_t& p : resampled) {
        uint32_t a = p >> 24;
        if (a == 255) continue;
        uint32_t rr = std::min(GetR(p), a), gg = std::min(GetG(p), a), bb = std::min(GetB(p), a);
        p = MakeColor(a, rr, gg, bb);
      }
      pixman_image_unref(s);
      // The temporary covers exactly the band; address it from the band origin.
      s = WrapView(tv);
      if (!s) {
        pixman_image_unref(d);
        return;
      }
      sx = 0;
      sy = 0;
    }
    pixman_image_t* alphaMask = nullptr;
    // A solid mask that scales the source; at full alpha no mask is used.
    if (alpha < 1.0f) {
      pixman_color_t c = SolidAlpha(alpha);
      alphaMask = pixman_image_create_solid_fill(&c);
    }
    // Modulate has no pixman operator. The source, times alpha, is rendered into a band buffer,
    // blended per pixel by BlendPixel, and mixed with the old pixel by coverage, channel by
    // channel. Example: coverage 128, old 200 and blended 100 give (200 × 127 + 100 × 128 + 127) /
    // 255 = 150.
    if (mode == BlendMode::Modulate) {
      // No pixman operator: render the source, then blend in software.
      std::vector<uint32_t> tmp(size_t(bwid) * size_t(y1 - y0));
      PixelView tv{tmp.data(), size_t(bwid) * 4, bwid, y1 - y0};
      pixman_image_t* t = WrapView(tv);
      pixman_image_composite32(PIXMAN_OP_SRC, s, alphaMask, t, sx, sy, 0, 0, 0, 0, bwid, y1 - y0);
      pixman_image_unref(t);
      for (int y = y0; y < y1; ++y) {
        uint32_t* drow = dst.row(y) + bl;
        const uint32_t* srow = tv.row(y - y0);
        // Coverage rows start at r.top and r.left. Here c0 is zero, because narrowing happens only
        // for bounded modes.
        const uint8_t* mrow = cov ? cov->data() + size_t(y - r.top) * cov->stride() + c0 : nullptr;
        for (int x = 0; x < bwid; ++x) {
          uint32_t m = mrow ? mrow[x] : 255;
          if (m == 0) continue;
          uint32_t b = BlendPixel(BlendMode::Modulate, srow[x], drow[x]);
          if (m == 255) {
            drow[x] = b;
          } else {
            uint32_t o = drow[x], res = 0;
            for (int sh = 0; sh < 32; sh += 8) {
              uint32_t dv = (o >> sh) & 255, bv = (b >> sh) & 255;
              res |= ((dv * (255 - m) + bv * m + 127) / 255) << sh;
            }
            drow[x] = res;
          }
        }
      }
    } else if (!cov || bounded) {
      // Pixman takes one mask, so coverage and alpha are multiplied into a band-local A8 buffer.
      // Example: coverage 200 and alpha 0.5 (a8 = 128) give (200 × 128 + 127) / 255 = 100.
      if (cov && alphaMask) {
        // Coverage times alpha, in a band-local A8 buffer.
        A8Mask combined;
        combined.s = cairo_image_surface_create(CAIRO_FORMAT_A8, bwid, y1 - y0);
        combined.w = bwid;
        combined.h = y1 - y0;
        uint32_t a8 = uint32_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
        for (int y = y0; y < y1; ++y) {
          const uint8_t* mr = cov->data() + size_t(y - r.top) * cov->stride() + c0;
          uint8_t* o = combined.data() + size_t(y - y0) * combined.stride();
          for (int x = 0; x < bwid; ++x) o[x] = uint8_t((mr[x] * a8 + 127) / 255);
        }
        // The bytes were written directly into cairo's memory, so cairo is told they changed.
        cairo_surface_mark_dirty(combined.s);
        pixman_image_t* cm = WrapA8(combined);
        pixman_image_composite32(PixmanOp(mode), s, cm, d, sx, sy, 0, 0, bl, y0, bwid, y1 - y0);
        pixman_image_unref(cm);
      } else {
        pixman_image_t* covImg = cov ? WrapA8(*cov) : nullptr;
        // The coverage mask spans r, so the band reads it from column c0 and row y0 - r.top. A
        // solid alpha mask has no position, so 0 serves.
        pixman_image_composite32(PixmanOp(mode), s, covImg ? covImg : alphaMask, d, sx, sy, covImg ? c0 : 0,
                                 y0 - r.top, bl, y0, bwid, y1 - y0);
        if (covImg) pixman_image_unref(covImg);
      }
    } else {
      // Unbounded mode with partial coverage: blend into a copy, then
      // interpolate between old and new by coverage.
      int bw = r.width(), bh = y1 - y0;
      // The band's destination is copied and blended without coverage. OUT_REVERSE with the mask
      // as source then turns dst into dst × (1 - cov), and ADD brings in blended × cov. Coverage 0
      // keeps the old pixel and 255 gives the blended one. The band spans all of r because
      // unbounded modes are never narrowed.
      std::vector<uint32_t> tmp(size_t(bw) * size_t(bh));
      for (int y = 0; y < bh; ++y) std::memcpy(&tmp[size_t(y) * bw], dst.row(y0 + y) + r.left, size_t(bw) * 4);
      PixelView tv{tmp.data(), size_t(bw) * 4, bw, bh};
      pixman_image_t* t = WrapView(tv);
      pixman_image_composite32(PixmanOp(mode), s, alphaMask, t, sx, sy, 0, 0, 0, 0, bw, bh);
      pixman_image_t* covImg = WrapA8(*cov);
      pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, covImg, nullptr, d, 0, y0 - r.top, 0, 0, r.left, y0, bw, bh);
      pixman_image_composite32(PIXMAN_OP_ADD, t, covImg, d, 0, 0, 0, y0 - r.top, r.left, y0, bw, bh);
      pixman_image_unref(covImg);
      pixman_image_unref(t);
    }
    if (alphaMask) pixman_image_unref(alphaMask);
    pixman_image_unref(s);
    pixman_image_unref(d);
  };
  // Small or short areas run in one call. Filtered, transformed sources cost more per pixel, so
  // they are split from 65536 pixels instead of from 1048576.
  int64_t area = int64_t(r.width()) * r.height();
  bool heavy = src.transformed && src.filter != PIXMAN_FILTER_NEAREST;
  int64_t threshold = heavy ? (1 << 16) : (1 << 20);
  if (area < threshold || r.height() < 16) {
    band(r.top, r.bottom);
    return;
  }
  // Rows per band, at least 8, sized to hold about `threshold` pixels. Example: a filtered draw
  // 1000 pixels wide gets 65 rows per band.
  int grain = std::max(8, int(threshold / std::max(1, r.width())));
  ParallelRange(r.top, r.bottom, grain, band);
}

}  // namespace

// ---------------------------------------------------------------------------
// Clear and solid fills.

void Canvas::Clear(TAlphaColor color) {
  // Fills the clip with the colour, replacing what is there and ignoring the matrix and the blend
  // mode.
  const State& st = impl_->cur;
  IRect r = st.bounds;
  if (!r.intersect(impl_->SurfaceBounds())) return;
  TAlphaColor c = Premultiply(color);
  // With a rectangle-only clip the bounds are the clip, so rows are written directly; a fully
  // transparent colour becomes a memset.
  if (st.rectOnly) {
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = impl_->view.row(y) + r.left;
      if (c == 0)
        std::memset(row, 0, size_t(r.width()) * 4);
      else
        std::fill(row, row + r.width(), c);
    }
    return;
  }
  // Otherwise the clip becomes a coverage mask and the colour is composited with Src. Src is
  // unbounded and a mask is present, so Composite interpolates between old and new by coverage and
  // anti-aliased clip edges blend.
  A8Mask m;
  if (!MakeMask(m, r, &st, nullptr, false, &Impl::ApplyClip)) return;
  PaintSource s;
  s.solid = true;
  // 8-bit channels are widened by × 257, so 255 becomes exactly 65535.
  s.solidColor = {uint16_t(GetR(c) * 257), uint16_t(GetG(c) * 257), uint16_t(GetB(c) * 257), uint16_t(GetA(c) * 257)};
  Composite(s, 1.0f, &m, impl_->view, r, BlendMode::Src);
}

void Canvas::DrawColor(TAlphaColor color, BlendMode mode) {
  Paint p(color);
  p.blendMode = mode;
  DrawPaint(p);
}

// Covers the clip's bounding box with the paint. The rectangle is in device space and drawn under
// an identity matrix, and DrawPath still applies the exact clip. Nothing is drawn while the matrix
// is singular.
void Canvas::DrawPaint(const Paint& paint) {
  IRect r = impl_->cur.bounds;
  if (!r.intersect(impl_->SurfaceBounds())) return;
  Matrix inv;
  if (!impl_->cur.ctm.Invert(&inv)) return;
  // Cover the clip: a device rectangle expressed in user space.
  Path p;
  p.AddRect(RectF::Make(r));
  Save();
  ResetMatrix();
  DrawPath(p, paint);
  Restore();
}

void Canvas::DrawRect(const RectF& r, const Paint& paint) {
  Path p;
  p.AddRect(r);
  DrawPath(p, paint);
}

void Canvas::DrawOval(const RectF& r, const Paint& paint) {
  Path p;
  p.AddOval(r);
  DrawPath(p, paint);
}

void Canvas::DrawCircle(double cx, double cy, double radius, const Paint& paint) {
  if (radius <= 0) return;
  Path p;
  p.AddCircle(cx, cy, radius);
  DrawPath(p, paint);
}

// Always stroked, because filling a two-point open path would cover no area.
void Canvas::DrawLine(double x0, double y0, double x1, double y1, const Paint& paint) {
  Path p;
  p.MoveTo(x0, y0).LineTo(x1, y1);
  Paint q = paint;
  q.style = PaintStyle::Stroke;
  DrawPath(p, q);
}

namespace {

// Sets the paint's shader, or else its solid colour, as the cairo source. For image shaders the
// pixels are wrapped without copying in a surface returned through keepAlive; the caller destroys
// it after drawing, and the pixels must stay alive until then. An image beyond cairo's size limit
// gives no pattern and falls back to the solid colour.
void SetCairoSource(cairo_t* cr, const Paint& paint, TAlphaColor premulColor, cairo_surface_t** keepAlive) {
  if (paint.shader) {
    const Shader& sh = *paint.shader;
    cairo_pattern_t* pat = nullptr;
    if (sh.kind == Shader::Kind::Image) {
      ConstPixelView v = sh.image.PeekPixels();
      if (v.width <= kCairoMaxSize && v.height <= kCairoMaxSize) {
        *keepAlive = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(v.base)), CAIRO_FORMAT_ARGB32, v.width, v.height,
            int(v.rowBytes));
        pat = cairo_pattern_create_for_surface(*keepAlive);
        cairo_pattern_set_extend(pat, CairoExtend(sh.tileX));
        // Cubic sampling maps to cairo's best filter, linear to bilinear, anything else to
        // nearest.
        cairo_pattern_set_filter(pat, sh.sampling.useCubic ? CAIRO_FILTER_BEST
                                      : sh.sampling.filter == FilterMode::Linear ? CAIRO_FILTER_BILINEAR
                                                                                  : CAIRO_FILTER_NEAREST);
        // Cairo's pattern matrix maps user space to pattern space, the inverse of the shader's
        // local matrix. A local matrix that cannot be inverted leaves the pattern untransformed.
        Matrix lm{sh.local[0], sh.local[1], sh.local[2], sh.local[3], sh.local[4], sh.local[5]}, inv;
        if (lm.Invert(&inv)) {
          cairo_matrix_t cm = ToCairo(inv);
          cairo_pattern_set_matrix(pat, &cm);
        }
      }
    } else {
      // Every non-image kind other than LinearGradient is built as a radial gradient: both circles
      // share one centre, the inner radius is 0 and the outer radius is p[2].
      if (sh.kind == Shader::Kind::LinearGradient)
        pat = cairo_pattern_create_linear(sh.p[0], sh.p[1], sh.p[2], sh.p[3]);
      else
        pat = cairo_pattern_create_radial(sh.p[0], sh.p[1], 0, sh.p[0], sh.p[1], sh.p[2]);
      size_t n = sh.colors.size();
      for (size_t i = 0; i < n; ++i) {
        // Missing positions are spread evenly: three colours without positions sit at 0, 0.5 and
        // 1, and a single colour sits at 0.
        double pos = i < sh.positions.size() ? sh.positions[i] : (n > 1 ? double(i) / double(n - 1) : 0.0);
        TAlphaColor c = sh.colors[i];
        // Cairo stops take straight colour, and the paint's alpha is folded into each stop's
        // alpha.
        double a = GetA(c) / 255.0 * paint.alphaf();
        cairo_pattern_add_color_stop_rgba(pat, pos, GetR(c) / 255.0, GetG(c) / 255.0, GetB(c) / 255.0, a);
      }
      cairo_pattern_set_extend(pat, CairoExtend(sh.tileX));
    }
    if (pat) {
      cairo_set_source(cr, pat);
      cairo_pattern_destroy(pat);
      return;
    }
  }
  // The premultiplied, possibly colour-filtered colour is unpremultiplied, because
  // cairo_set_source_rgba takes straight colour.
  TAlphaColor u = Unpremultiply(premulColor);
  cairo_set_source_rgba(cr, GetR(u) / 255.0, GetG(u) / 255.0, GetB(u) / 255.0, GetA(u) / 255.0);
}

// Copies the paint's stroke settings into cairo. A width of zero or less becomes one device pixel
// expressed in user units through the current matrix, so this must run after the drawing matrix is
// set; under a uniform scale of 4 the width becomes 0.25.
void ApplyStroke(cairo_t* cr, const Paint& p) {
  double w = p.strokeWidth;
  if (w <= 0) {
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, p.cap == StrokeCap::Round    ? CAIRO_LINE_CAP_ROUND
                         : p.cap == StrokeCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, p.join == StrokeJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                          : p.join == StrokeJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                        : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, p.miterLimit);
  if (!p.dashIntervals.empty()) {
    // Cairo takes dash intervals as doubles, so they are copied. With no intervals the dash state
    // is left as it is.
    std::vector<double> d(p.dashIntervals.begin(), p.dashIntervals.end());
    cairo_set_dash(cr, d.data(), int(d.size()), p.dashPhase);
  }
}

}  // namespace

// Draws by one of two routes. Paints that cairo cannot render in one pass are drawn plainly into
// an offscreen layer, post-processed and composited with DrawImage. All other paints are rendered
// by cairo straight into the canvas pixels, with the clip, matrix, source and operator set.
void Canvas::DrawPath(const Path& path, const Paint& paint) {
  if (path.isEmpty()) return;
  cairo_t* cr = impl_->Cairo();
  if (!cr) return;
  const State& st = impl_->cur;
  IRect clipR = st.bounds;
  if (!clipR.intersect(impl_->SurfaceBounds())) return;

  bool stroke = paint.style != PaintStyle::Fill;
  bool fill = paint.style != PaintStyle::Stroke;
  TAlphaColor solid = Premultiply(paint.color);
  // The colour filter is applied to the solid colour here only when there is no shader; a shader
  // with a colour filter takes the layer route below.
  if (paint.colorFilter && !paint.shader) solid = paint.colorFilter->FilterColor(solid);

  // Device-space bounds of the geometry.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_reset_clip(cr);
  cairo_matrix_t cm = ToCairo(st.ctm);
  cairo_set_matrix(cr, &cm);
  AppendPath(cr, path);
  double x0, y0, x1, y1;
  if (stroke) {
    ApplyStroke(cr, paint);
    // Stroke extents include width, joins and caps, which is why the stroke state is applied
    // first.
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  } else {
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
  }
  cairo_new_path(cr);
  cairo_restore(cr);
  // Cairo returns extents in user space. Mapping all four corners through the matrix and taking
  // their box, grown by one pixel for anti-aliasing, gives the device area the draw can touch.
  double dx[4], dy[4];
  st.ctm.MapPoint(x0, y0, &dx[0], &dy[0]);
  st.ctm.MapPoint(x1, y0, &dx[1], &dy[1]);
  st.ctm.MapPoint(x0, y1, &dx[2], &dy[2]);
  st.ctm.MapPoint(x1, y1, &dx[3], &dy[3]);
  IRect geo = RoundOut(*std::min_element(dx, dx + 4) - 1, *std::min_element(dy, dy + 4) - 1,
                       *std::max_element(dx, dx + 4) + 1, *std::max_element(dy, dy + 4) + 1);

  // A layer is needed for an image filter, for Modulate, for a colour filter combined with a
  // shader (filtered after rendering), and for unbounded strokes. The direct route confines
  // unbounded modes by clipping to the path's fill area, which is not a stroke's outline.
  bool layer = paint.imageFilter || paint.blendMode == BlendMode::Modulate || (paint.shader && paint.colorFilter) ||
               (!IsBounded(paint.blendMode) && stroke);
  if (layer) {
    // Draw the geometry plainly into a layer, filter it, then composite it.
    int out = FilterOutset(paint.imageFilter.get());
    // The layer covers the geometry, limited to the clip box grown by the filter's reach so
    // filters can pull in pixels drawn just outside the clip. Example: reach 6 and clip (0, 0,
    // 100, 100) allow (-6, -6, 106, 106).
    IRect lr = geo;
    IRect reach = clipR;
    reach = {reach.left - out, reach.top - out, reach.right + out, reach.bottom + out};
    if (!lr.intersect(reach)) return;
    auto ls = Surface::MakeRaster(lr.width(), lr.height());
    if (!ls) return;
    Canvas* lc = ls->GetCanvas();
    // Device coordinates shifted so that the layer's top-left corner is its pixel (0, 0), applied
    // after the current matrix.
    lc->SetMatrix(Matrix::Translate(-lr.left, -lr.top) * st.ctm);
    // The layer draw uses SrcOver, no image filter and, with a shader, no colour filter, so the
    // nested DrawPath takes the direct route. The layer does not carry this canvas's clip; the
    // clip applies when the result is composited.
    Paint p2 = paint;
    p2.imageFilter = nullptr;
    p2.blendMode = BlendMode::SrcOver;
    if (p2.shader && p2.colorFilter) {
      p2.colorFilter = nullptr;
      lc->DrawPath(path, p2);
      PixelView v = ls->PeekPixels();
      // The shader's rendered pixels are filtered in place, row by row.
      for (int y = 0; y < v.height; ++y) paint.colorFilter->FilterRow(v.row(y), v.width);
    } else {
      lc->DrawPath(path, p2);
    }
    Image img = ls->MakeImageSnapshot();
    IPoint off{0, 0};
    // The filter may change the image's extent; `off` is how far its origin moved relative to the
    // layer.
    if (paint.imageFilter) img = paint.imageFilter->Apply(img, &off);
    if (!img) return;
    Paint cp;
    cp.blendMode = paint.blendMode;
    // Composited at the layer's device position under an identity matrix, with this canvas's clip
    // and the paint's blend mode. At a whole-pixel position and scale 1 the image is placed by
    // offset, without resampling.
    Save();
    ResetMatrix();
    DrawImage(img, lr.left + off.x, lr.top + off.y, SamplingOptions::Low(), &cp);
    Restore();
    return;
  }

  cairo_surface_mark_dirty(impl_->cs);
  cairo_save(cr);
  // The clip goes in under the identity matrix, and the drawing matrix is set after it.
  Impl::ApplyClip(cr, st, {0, 0});
  cairo_set_matrix(cr, &cm);
  cairo_surface_t* keep = nullptr;
  SetCairoSource(cr, paint, solid, &keep);
  cairo_set_operator(cr, CairoOp(paint.blendMode));
  cairo_set_antialias(cr, paint.antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  AppendPath(cr, path);
  // Clipping to the shape and painting confines the operator to the shape, and cairo's
  // anti-aliased clip blends edge pixels by coverage. Pixels outside the shape stay as they were.
  if (!IsBounded(paint.blendMode)) {
    // Limit the unbounded operator to the shape: the clip interpolates by coverage.
    cairo_clip(cr);
    cairo_paint(cr);
  } else if (fill && stroke) {
    // The path is kept for the stroke, which is painted over the fill.
    cairo_fill_preserve(cr);
    ApplyStroke(cr, paint);
    cairo_stroke(cr);
  } else if (fill) {
    cairo_fill(cr);
  } else {
    ApplyStroke(cr, paint);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  // cairo_restore has released the source, so this drops the caller's reference to the wrapping
  // surface.
  if (keep) cairo_surface_destroy(keep);
  cairo_surface_flush(impl_->cs);
}

// ---------------------------------------------------------------------------
// Mitchell resampling of axis-aligned scaled draws: two separable passes with
// weights worked out once per output column and row, across cores in bands
// of rows. It samples where pixman's separable convolution does (pixel
// centres mapped back into the source, edges clamped) but does not quantise
// positions, and it costs a fraction of the general path.

namespace {

// Mitchell-Netravali, B = C = 1/3, and its integral from 0 (odd in x).
double MitchellKernel(double x) {
  // A piecewise cubic that is zero from |x| = 2 on; its value is 8/9 at 0 and 1/18 at 1.
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
  if (x < 2) return (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6;
  return 0;
}

// Integral of the kernel from 0 to x, odd in x. inner(1) is 37/72 and the part from 1 to 2 is
// -1/72, so the total from 0 to 2 is 0.5 and the whole kernel integrates to 1.
double MitchellIntegral(double x) {
  auto inner = [](double t) { return (7.0 / 4 * t * t * t * t - 4 * t * t * t + 16.0 / 3 * t) / 6; };
  auto outer = [](double t) { return (-7.0 / 12 * t * t * t * t + 4 * t * t * t - 10 * t * t + 32.0 / 3 * t) / 6; };
  double a = std::fabs(x), r;
  if (a < 1)
    r = inner(a);
  else if (a < 2)
    r = inner(1) + outer(a) - outer(1);
  else
    r = 0.5;
  return x < 0 ? -r : r;
}

// Weights carry 14 fractional bits and sum to 16384. The largest kernel value, 8/9, is about
// 14564, which fits a signed 16-bit lane for the multiply-adds.
constexpr int kWeightBits = 14;

// For every output sample of one axis: the source samples it reads (clamped
// into the source) and their 14-bit weights, packed two to an int32 for
// pmaddwd-style multiply-adds. `taps` is even; unused taps weigh nothing.
struct ResampleAxis {
  // Weight pairs hold tap t in the low 16 bits and tap t + 1 in the high 16 bits, matching the
  // order in which the row loops interleave two pixels' channels for madd.
  int taps = 0;
  std::vector<int32_t> index;  // n * taps
  std::vector<int32_t> pairs;  // n * taps / 2
};

// Output j samples the source at u0 + j * step (pixel centres at i + 0.5).
// Shrinking widens the kernel by a box one output sample wide, as the
// general path does, so detail finer than the output does not alias.
ResampleAxis MakeResampleAxis(int n, double u0, double step, int srcLen) {
  // The support's half-width is 2 for the plain kernel and 2 + step/2 when widened, and taps is
  // twice that, rounded up to an even number. Example: step 3 gives half 3.5 and 8 taps; enlarging
  // gives 4 taps.
  ResampleAxis ax;
  const bool widen = step > 1.0001;
  const double half = 2 + (widen ? step / 2 : 0);
  ax.taps = int(std::ceil(2 * half));
  ax.taps += ax.taps & 1;
  ax.index.resize(size_t(n) * ax.taps);
  ax.pairs.resize(size_t(n) * ax.taps / 2);
  std::vector<double> w(size_t(ax.taps));
  std::vector<int> q(size_t(ax.taps));
  for (int j = 0; j < n; ++j) {
    const double u = u0 + j * step;
    // First source index whose centre lies within the support. Example: u = 10.3 and half 2 give
    // i0 = floor(7.8) + 1 = 8, with centres 8.5 to 11.5 at distances -1.8 to 1.2.
    const int i0 = int(std::floor(u - 0.5 - half)) + 1;
    double sum = 0;
    for (int t = 0; t < ax.taps; ++t) {
      double d = i0 + t + 0.5 - u;
      double v = 0;
      if (std::fabs(d) < half)
        v = widen ? MitchellIntegral(d + step / 2) - MitchellIntegral(d - step / 2) : MitchellKernel(d);
      w[size_t(t)] = v;
      sum += v;
    }
    // Rounded weights add up to exactly one: flat areas stay flat and opaque
    // pixels stay opaque. What rounding leaves over goes to the largest.
    int total = 0, big = 0;
    for (int t = 0; t < ax.taps; ++t) {
      // Example: if the rounded weights add up to 16383, the largest one gains 1.
      q[size_t(t)] = int(std::lround(w[size_t(t)] / sum * (1 << kWeightBits)));
      total += q[size_t(t)];
      if (q[size_t(t)] > q[size_t(big)]) big = t;
    }
    q[size_t(big)] += (1 << kWeightBits) - total;
    // Indices outside the source are clamped to the edge, which repeats the edge pixel as pixman's
    // pad mode does.
    for (int t = 0; t < ax.taps; ++t) ax.index[size_t(j) * ax.taps + t] = std::clamp(i0 + t, 0, srcLen - 1);
    for (int t = 0; t < ax.taps; t += 2)
      ax.pairs[(size_t(j) * ax.taps + t) / 2] =
          int32_t(uint32_t(uint16_t(q[size_t(t)])) | (uint32_t(uint16_t(q[size_t(t + 1)])) << 16));
  }
  return ax;
}

// The horizontal pass keeps 6 fractional bits per channel in int16: enough
// headroom for the kernel's overshoot, exact for flat areas.
constexpr int kMidBits = 6;

#if !defined(__SSE2__)
// Signed weight of one tap from a packed pair: the low half for the even tap, the high half for
// the odd one.
int16_t Weight(int32_t pair, int t) { return int16_t(uint16_t(uint32_t(pair) >> (t ? 16 : 0))); }
#endif

// One source row resampled to n pixels of four int16 channels.
void ResampleRowH(const uint32_t* src, const ResampleAxis& ax, int n, int16_t* out) {
  // Each output pixel's channel sums are shifted down by 14 - 6 = 8 bits with rounding, which
  // leaves channel × 64. A flat value v gives exactly v × 64 because the weights sum to 16384.
  // Channels keep the pixel's byte order.
  const int taps = ax.taps;
  for (int j = 0; j < n; ++j) {
    const int32_t* idx = &ax.index[size_t(j) * taps];
    const int32_t* pw = &ax.pairs[size_t(j) * taps / 2];
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    // Consecutive indices mean no clamping took place, and the last index is at most srcLen - 1,
    // so loading four pixels at a time from idx[0] stays inside the row.
    if (idx[taps - 1] - idx[0] == taps - 1) {
      // Away from the edges the taps are neighbours: four pixels per load,
      // channels of neighbouring taps interleaved for the multiply-add.
      const uint32_t* p = src + idx[0];
      int t = 0;
      for (; t + 4 <= taps; t += 4) {
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t));
        // Interleaves the bytes of pixels t and t + 1 and widens them to 16 bits, so each madd
        // lane pair holds one channel of both pixels against the weight pair.
        __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(px, _mm_srli_si128(px, 4)), z);
        __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_srli_si128(px, 8), _mm_srli_si128(px, 12)), z);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(p01, _mm_set1_epi32(pw[t / 2])),
                                               _mm_madd_epi16(p23, _mm_set1_epi32(pw[t / 2 + 1]))));
      }
      for (; t < taps; t += 2) {
        __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t));
        __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(px, _mm_srli_si128(px, 4)), z);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(p01, _mm_set1_epi32(pw[t / 2])));
      }
    } else {
      // Near the edges indices repeat, so each pair is gathered separately.
      for (int t = 0; t < taps; t += 2) {
        __m128i a = _mm_cvtsi32_si128(int(src[idx[t]])), b = _mm_cvtsi32_si128(int(src[idx[t + 1]]));
        __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), z);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, _mm_set1_epi32(pw[t / 2])));
      }
    }
    acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (kWeightBits - kMidBits - 1))), kWeightBits - kMidBits);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(j) * 4), _mm_packs_epi32(acc, acc));
#else
    for (int c = 0; c < 4; ++c) {
      int32_t acc = 0;
      for (int t = 0; t < taps; ++t) acc += int32_t((src[idx[t]] >> (8 * c)) & 255) * Weight(pw[t / 2], t & 1);
      acc = (acc + (1 << (kWeightBits - kMidBits - 1))) >> (kWeightBits - kMidBits);
      out[size_t(j) * 4 + c] = int16_t(std::clamp(acc, -32768, 32767));
    }
#endif
  }
}

#if LQ_AVX2_PATHS
// ResampleRowV8 runs only when this returns true.
bool HaveAvx2() { return UseAvx2(); }
#endif

#if LQ_AVX2_PATHS
// ResampleRowV for whole groups of eight pixels with AVX2; the same
// arithmetic, so the same result. Returns the first pixel not done.
LQ_AVX2 int ResampleRowV8(const int16_t* const* rows, const int32_t* pw, int taps, int n, uint32_t* out, bool opaque) {
  // 20 bits come off: 14 of weight and the 6 fractional bits of the intermediate rows.
  constexpr int kShift = kWeightBits + kMidBits;
  const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
  const __m256i alphaOnly = _mm256_set1_epi32(int32_t(0xFF000000u));
  int x = 0;
  // Each group of eight reads 32 int16 values from each row; they lie within the row because x + 8
  // ≤ n.
  for (; x + 8 <= n; x += 8) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int t = 0; t < taps; t += 2) {
      const __m256i wv = _mm256_set1_epi32(pw[t / 2]);
      // Pixels 0-3 and 4-7 of each row; unpacking works within 128-bit
      // halves, which the final permute puts back in order.
      __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + size_t(x) * 4));
      __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + size_t(x) * 4));
      __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + size_t(x) * 4 + 16));
      __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + size_t(x) * 4 + 16));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), wv));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), wv));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), wv));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), wv));
    }
    acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, round), kShift);
    acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, round), kShift);
    acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, round), kShift);
    acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, round), kShift);
    // Signed packs to int16, then unsigned saturating packs to 0..255. Packing works within
    // 128-bit halves, and the 0xD8 permute (quarters 0, 2, 1, 3) puts the pixels back in order.
    __m256i px = _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1), _mm256_packs_epi32(acc2, acc3));
    px = _mm256_permute4x64_epi64(px, 0xD8);
    // Opaque sources get alpha forced to 255. Otherwise the alpha byte is copied into all four
    // bytes, and a bytewise minimum keeps every colour at or below alpha.
    if (opaque) {
      px = _mm256_or_si256(px, alphaOnly);
    } else {
      __m256i a = _mm256_srli_epi32(px, 24);
      a = _mm256_or_si256(a, _mm256_slli_epi32(a, 8));
      a = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
      px = _mm256_min_epu8(px, a);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), px);
  }
  return x;
}
#endif

// One output row of n pixels from `taps` intermediate rows (each padded to a
// multiple of four pixels). Colour is kept at most alpha: the kernel's
// negative lobes can otherwise ring above it where alpha changes.
void ResampleRowV(const int16_t* const* rows, const int32_t* pw, int taps, int n, uint32_t* out, bool opaque) {
  // The same arithmetic as ResampleRowV8, four pixels at a time, starting where the AVX2 loop
  // stopped.
  constexpr int kShift = kWeightBits + kMidBits;
#if defined(__SSE2__)
  const __m128i round = _mm_set1_epi32(1 << (kShift - 1));
  const __m128i alphaOnly = _mm_set1_epi32(int32_t(0xFF000000u));
  int x0 = 0;
#if LQ_AVX2_PATHS
  if (HaveAvx2()) x0 = ResampleRowV8(rows, pw, taps, n, out, opaque);
#endif
  // The last group may pass n. Its reads stay within the rows' padding, and only n - x pixels are
  // written, through a small buffer.
  for (int x = x0; x < n; x += 4) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int t = 0; t < taps; t += 2) {
      const __m128i wv = _mm_set1_epi32(pw[t / 2]);
      for (int h = 0; h < 2; ++h) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + size_t(x) * 4 + h * 8));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + size_t(x) * 4 + h * 8));
        acc[2 * h] = _mm_add_epi32(acc[2 * h], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wv));
        acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wv));
      }
    }
    for (__m128i& v : acc) v = _mm_srai_epi32(_mm_add_epi32(v, round), kShift);
    __m128i px = _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3]));
    if (opaque) {
      px = _mm_or_si128(px, alphaOnly);
    } else {
      __m128i a = _mm_srli_epi32(px, 24);
      a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
      a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
      px = _mm_min_epu8(px, a);
    }
    if (x + 4 <= n) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), px);
    } else {
      uint32_t tail[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tail), px);
      std::memcpy(out + x, tail, size_t(n - x) * 4);
    }
  }
#else
  // Scalar equivalent. Channels are in byte order, so v[3] is the top byte, used as alpha, and the
  // other channels are capped at it.
  for (int x = 0; x < n; ++x) {
    int v[4];
    for (int c = 0; c < 4; ++c) {
      int32_t acc = 0;
      for (int t = 0; t < taps; ++t) acc += int32_t(rows[t][size_t(x) * 4 + c]) * Weight(pw[t / 2], t & 1);
      v[c] = std::clamp((acc + (1 << (kShift - 1))) >> kShift, 0, 255);
    }
    int a = opaque ? 255 : v[3];
    out[x] = MakeColor(uint32_t(a), uint32_t(std::min(v[2], a)), uint32_t(std::min(v[1], a)), uint32_t(std::min(v[0], a)));
  }
#endif
}

// Resamples `src` onto the device rectangle `region`, where device pixel X
// samples the source at (X + 0.5 - e) / a (and likewise for rows). Bands of
// rows run in parallel; each is written straight into `direct` (device
// coordinates) when given, else handed to `sink(y0, y1, pixels)`. An opaque
// source gives fully opaque pixels. False, with nothing drawn, when even one
// output row would need too many resampled source rows in memory (a very
// wide picture squeezed very flat).
template <typename Sink>
bool ResampleMitchell(ConstPixelView src, bool opaque, const Matrix& full, const IRect& region,
                      const PixelView* direct, const Sink& sink) {
  // stepX and stepY are source pixels per device pixel. Intermediate rows are padded to a multiple
  // of four pixels.
  const int w = region.width(), h = region.height();
  const double stepX = 1.0 / full.a, stepY = 1.0 / full.d;
  const int wp = (w + 3) / 4 * 4;  // intermediate rows padded for whole vectors
  constexpr size_t kBandBudget = size_t(32) << 20;
  // Number of intermediate rows that fit in 32 MiB. At 4000 pixels wide a row takes 32000 bytes,
  // so about 1048 rows fit.
  const double maxRows = double(kBandBudget) / (double(wp) * 4 * sizeof(int16_t));
  // ay.taps is ceil(4 + stepY) rounded up to even, so it is at most 4 + stepY + 2. Resampling is
  // refused only when one output row's source rows might not fit.
  if (maxRows < 4 + stepY + 2) return false;
  // The centre of the first output column, region.left + 0.5, mapped back into the source.
  // Example: scale 2 and e = 10 with region.left 10 give u0 = 0.25, followed by 0.75, 1.25 and so
  // on.
  ResampleAxis ax = MakeResampleAxis(w, (region.left + 0.5 - full.e) * stepX, stepX, src.width);
  ResampleAxis ay = MakeResampleAxis(h, (region.top + 0.5 - full.f) * stepY, stepY, src.height);
  // Bands read at most a few hundred source rows, and rows shared by two
  // bands are resampled twice, so bands are not too thin either; and the
  // source rows of one band stay within the budget.
  const double fit = std::floor((maxRows - ay.taps - 1) / stepY) + 1;
  // Rows per band: about 128 source rows' worth, between 4 and 64, and no more than `fit`, the
  // number of output rows whose source rows stay within the budget. Example: stepY 4 gives 32 rows
  // reading about 132 source rows; enlarging with stepY 0.25 gives 64.
  const int band = std::max(1, std::min(std::clamp(int(128 / std::max(stepY, 0.5)), 4, 64), int(std::min(fit, 64.0))));
  ParallelRange(0, (h + band - 1) / band, 1, [&](int b0, int b1) {
    // Kept per thread: fresh megabytes for every band would be paid for in
    // page faults and clearing.
    static thread_local std::vector<int16_t> mid;
    // Thread-local buffers persist across bands and calls on one thread. mid holds the
    // horizontally resampled source rows of one band.
    static thread_local std::vector<uint32_t> outBand;
    std::vector<const int16_t*> rows(static_cast<size_t>(ay.taps));
    for (int b = b0; b < b1; ++b) {
      const int y0 = b * band, y1 = std::min(h, y0 + band);
      // The caller passes positive scales, so indices grow with the output row. The first tap of
      // the band's first row and the last tap of its last row therefore span every source row the
      // band reads.
      const int first = ay.index[size_t(y0) * ay.taps], last = ay.index[size_t(y1) * ay.taps - 1];
      mid.resize(size_t(last - first + 1) * wp * 4);
      for (int sy = first; sy <= last; ++sy) {
        int16_t* m = &mid[size_t(sy - first) * wp * 4];
        ResampleRowH(src.row(sy), ax, w, m);
        // The zeroed padding lets the vertical pass read whole vectors past w.
        std::fill(m + size_t(w) * 4, m + size_t(wp) * 4, int16_t(0));
      }
      if (!direct) outBand.resize(size_t(w) * (y1 - y0));
      for (int y = y0; y < y1; ++y) {
        for (int t = 0; t < ay.taps; ++t)
          rows[size_t(t)] = &mid[size_t(ay.index[size_t(y) * ay.taps + t] - first) * wp * 4];
        // Direct output goes straight into device rows; otherwise rows go into the band buffer,
        // which is handed to the sink in device row coordinates.
        uint32_t* out = direct ? direct->row(region.top + y) + region.left : &outBand[size_t(y - y0) * w];
        ResampleRowV(rows.data(), &ay.pairs[size_t(y) * ay.taps / 2], ay.taps, w, out, opaque);
      }
      if (!direct) sink(region.top + y0, region.top + y1, PixelView{outBand.data(), size_t(w) * 4, w, y1 - y0});
    }
    // Keep the usual few megabytes, not what one huge draw needed.
    constexpr size_t kKeep = size_t(8) << 20;
    // After each parallel chunk, buffers above 8 MiB are released so one huge draw does not keep
    // its memory on every thread.
    if (mid.capacity() * sizeof(int16_t) > kKeep) std::vector<int16_t>().swap(mid);
    if (outBand.capacity() * sizeof(uint32_t) > kKeep) std::vector<uint32_t>().swap(outBand);
  });
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Images.

void Canvas::DrawImage(const Image& img, double x, double y, SamplingOptions sampling, const Paint* paint) {
  if (!img) return;
  DrawImageRect(img, RectF::MakeWH(img.width(), img.height()), RectF::MakeXYWH(x, y, img.width(), img.height()),
                sampling, paint);
}

void Canvas::DrawImageRect(const Image& img, const RectF& dst, SamplingOptions sampling, const Paint* paint) {
  if (!img) return;
  DrawImageRect(img, RectF::MakeWH(img.width(), img.height()), dst, sampling, paint);
}

void Canvas::DrawImageRect(const Image& img, const RectF& srcIn, const RectF& dstIn, SamplingOptions sampling,
                           const Paint* paint, SrcRectConstraint) {
  if (!img || srcIn.isEmpty() || dstIn.isEmpty()) return;
  // Clip the source rectangle to the image and move the destination with it.
  RectF src = srcIn, dst = dstIn;
  // Clipping the source to the image moves the destination edges by the same amounts times the
  // scale. Example: src (-10, 0, 90, 100) into dst (0, 0, 200, 200) has scale 2; the source is cut
  // to start at 0, so the destination starts at 20.
  double sx = dst.width() / src.width(), sy = dst.height() / src.height();
  RectF ib = RectF::MakeWH(img.width(), img.height());
  RectF cs{std::max(src.left, ib.left), std::max(src.top, ib.top), std::min(src.right, ib.right),
           std::min(src.bottom, ib.bottom)};
  if (cs.isEmpty()) return;
  dst = {dst.left + (cs.left - src.left) * sx, dst.top + (cs.top - src.top) * sy,
         dst.right - (src.right - cs.right) * sx, dst.bottom - (src.bottom - cs.bottom) * sy};
  src = cs;

  const State& st = impl_->cur;
  IRect clipR = st.bounds;
  if (!clipR.intersect(impl_->SurfaceBounds())) return;
  float alpha = paint ? paint->alphaf() : 1.0f;
  BlendMode mode = paint ? paint->blendMode : BlendMode::SrcOver;
  bool aa = paint ? paint->antiAlias : false;

  // The image is drawn, with only its colour filter and anti-alias flag, into a layer over its
  // device footprint. Like DrawPath's layer, the footprint is limited to the clip grown by the
  // filter's reach. The filtered result is composited with the paint's alpha and blend mode under
  // this canvas's clip.
  if (paint && paint->imageFilter) {
    // Render into a layer in device space, filter, composite.
    double qx[4], qy[4];
    st.ctm.MapPoint(dst.left, dst.top, &qx[0], &qy[0]);
    st.ctm.MapPoint(dst.right, dst.top, &qx[1], &qy[1]);
    st.ctm.MapPoint(dst.left, dst.bottom, &qx[2], &qy[2]);
    st.ctm.MapPoint(dst.right, dst.bottom, &qx[3], &qy[3]);
    IRect lr = RoundOut(*std::min_element(qx, qx + 4), *std::min_element(qy, qy + 4), *std::max_element(qx, qx + 4),
                        *std::max_element(qy, qy + 4));
    int out = FilterOutset(paint->imageFilter.get());
    IRect reach{clipR.left - out, clipR.top - out, clipR.right + out, clipR.bottom + out};
    if (!lr.intersect(reach)) return;
    auto ls = Surface::MakeRaster(lr.width(), lr.height());
    if (!ls) return;
    Canvas* lc = ls->GetCanvas();
    lc->SetMatrix(Matrix::Translate(-lr.left, -lr.top) * st.ctm);
    Paint p2;
    p2.colorFilter = paint->colorFilter;
    p2.antiAlias = aa;
    lc->DrawImageRect(img, src, dst, sampling, &p2);
    IPoint off{0, 0};
    Image filtered = paint->imageFilter->Apply(ls->MakeImageSnapshot(), &off);
    if (!filtered) return;
    Paint cp;
    cp.color = paint->color | 0x00FFFFFFu;
    cp.setAlphaf(alpha);
    cp.blendMode = mode;
    Save();
    ResetMatrix();
    DrawImage(filtered, lr.left + off.x, lr.top + off.y, SamplingOptions::Low(), &cp);
    Restore();
    return;
  }

  Image source = img;
  // The colour filter runs on a copy of the sampled area, the source rectangle plus 2 pixels on
  // each side for resampling taps, and src is re-expressed relative to that copy. Example:
  // src.left 10.5 copies from column 8, so src.left becomes 2.5.
  if (paint && paint->colorFilter) {
    // Filter the pixels that will be sampled (the source rectangle plus a margin for the filter taps).
    IRect sr = RoundOut(src.left - 2, src.top - 2, src.right + 2, src.bottom + 2);
    sr.intersect(IRect::MakeWH(img.width(), img.height()));
    Image sub = img.MakeSubset(sr);
    auto store = AllocPixels(sub.width(), sub.height(), false);
    if (!store) return;
    ConstPixelView sv = sub.PeekPixels();
    PixelView dv = store->view();
    for (int y = 0; y < sv.height; ++y) {
      std::memcpy(dv.row(y), sv.row(y), size_t(sv.width) * 4);
      paint->colorFilter->FilterRow(dv.row(y), sv.width);
    }
    source = Image::MakeFromStore(std::move(store));
    src = {src.left - sr.left, src.top - sr.top, src.right - sr.left, src.bottom - sr.top};
  }

  // Source pixel space -> device space.
  double ssx = dst.width() / src.width(), ssy = dst.height() / src.height();
  // full maps source pixel coordinates to device space: first the source rectangle onto dst, then
  // the matrix. Example: src (0, 0, 100, 50) into dst (10, 20, 210, 120) scales by 2 and offsets
  // by (10, 20), so source (5, 5) lands at user (20, 30).
  Matrix full = st.ctm * Matrix{ssx, 0, 0, ssy, dst.left - src.left * ssx, dst.top - src.top * ssy};

  // Device footprint of the destination rectangle.
  double qx[4], qy[4];
  // Corners go in order around the rectangle because they also form the polygon of the shape mask.
  st.ctm.MapPoint(dst.left, dst.top, &qx[0], &qy[0]);
  st.ctm.MapPoint(dst.right, dst.top, &qx[1], &qy[1]);
  st.ctm.MapPoint(dst.right, dst.bottom, &qx[2], &qy[2]);
  st.ctm.MapPoint(dst.left, dst.bottom, &qx[3], &qy[3]);
  bool axisAligned = st.ctm.isScaleTranslate();
  IRect region;
  bool needShapeMask = false;
  // Opposite corners 0 and 2 give the rectangle. As in ClipRect, whole-pixel edges are used as
  // they are, and without anti-aliasing the pixels whose centre lies inside are drawn.
  // Anti-aliased fractional edges take the rounded-out box plus a shape mask for partial coverage.
  // Every other matrix needs the mask.
  if (axisAligned) {
    double l = std::min(qx[0], qx[2]), r = std::max(qx[0], qx[2]);
    double t = std::min(qy[0], qy[2]), b = std::max(qy[0], qy[2]);
    bool exact = NearInt(l) && NearInt(t) && NearInt(r) && NearInt(b);
    if (exact)
      region = {int(std::lround(l)), int(std::lround(t)), int(std::lround(r)), int(std::lround(b))};
    else if (!aa)
      region = {int(std::ceil(l - 0.5)), int(std::ceil(t - 0.5)), int(std::ceil(r - 0.5)), int(std::ceil(b - 0.5))};
    else {
      region = RoundOut(l, t, r, b);
      needShapeMask = true;
    }
  } else {
    region = RoundOut(*std::min_element(qx, qx + 4), *std::min_element(qy, qy + 4), *std::max_element(qx, qx + 4),
                      *std::max_element(qy, qy + 4));
    needShapeMask = true;
  }
  if (!region.intersect(clipR)) return;

  // Mipmap level: reduce by the area scale before bilinear sampling.
  IRect srcPix = RoundOut(src.left, src.top, src.right, src.bottom);
  // The source pixels actually sampled, rounded out and kept inside the image.
  srcPix.intersect(IRect::MakeWH(source.width(), source.height()));
  // Cubic sampling widens its own kernel when shrinking, so mip levels serve only the other
  // filters. The area scale is sqrt(|det|), and the level is the rounded log2 of its inverse,
  // capped by the levels available. Example: scale 0.3 gives log2(3.33) ≈ 1.74, level 2.
  if (sampling.mipmap != MipmapMode::None && !sampling.useCubic) {
    double det = std::fabs(full.a * full.d - full.b * full.c);
    double scale = std::sqrt(det);
    if (scale > 0 && scale < 1) {
      int level = int(std::lround(std::log2(1.0 / scale)));
      level = std::min(level, source.MipLevelCount() - 1);
      if (level > 0) {
        Image lv = source.MipLevel(level);
        double fx = double(lv.width()) / source.width(), fy = double(lv.height()) / source.height();
        // Level pixel u corresponds to base pixel u / fx, so full is rescaled to take level
        // coordinates and the sampled rectangle is scaled into the level.
        full = full * Matrix::Scale(1.0 / fx, 1.0 / fy);
        srcPix = RoundOut(srcPix.left * fx, srcPix.top * fy, srcPix.right * fx, srcPix.bottom * fy);
        srcPix.intersect(IRect::MakeWH(lv.width(), lv.height()));
        source = lv;
      }
    }
  }
  if (srcPix.isEmpty()) return;
  Image sub = source.MakeSubset(srcPix);
  // full now takes coordinates in the subset, whose pixel (0, 0) is source pixel (srcPix.left,
  // srcPix.top).
  full = full * Matrix::Translate(srcPix.left, srcPix.top);

  A8Mask mask;
  bool haveMask = false;
  // A mask is needed when the shape has partial edges or when the clip is not a plain rectangle;
  // in the second case alone it holds only the clip.
  if (needShapeMask || !st.rectOnly) {
    Path quad;
    quad.AddPolygon({{qx[0], qy[0]}, {qx[1], qy[1]}, {qx[2], qy[2]}, {qx[3], qy[3]}}, true);
    if (!MakeMask(mask, region, &st, needShapeMask ? &quad : nullptr, aa, &Impl::ApplyClip)) return;
    haveMask = true;
  }

  // A whole-pixel translation copies pixels without any filtering.
  bool integerTranslate = full.isTranslateOnly() && NearInt(full.e) && NearInt(full.f);
  // Positive scales without rotation keep source rows and columns in order, which the separable
  // resampler's band and index logic relies on.
  if (sampling.useCubic && !integerTranslate && full.isScaleTranslate() && full.a > 0 && full.d > 0) {
    // Scaled without rotation or mirroring: the separable resampler. Its
    // bands go through the same compositing as any other source, unless
    // they simply replace what is there.
    const bool opaque = sub.isOpaque();
    const PixelView& view = impl_->view;
    bool done;
    // When nothing needs blending (no mask, full alpha, and either Src or an opaque source under
    // SrcOver), the resampled pixels replace the destination directly and the sink is never
    // called.
    if (!haveMask && alpha >= 1.0f && (mode == BlendMode::Src || (mode == BlendMode::SrcOver && opaque))) {
      done = ResampleMitchell(sub.PeekPixels(), opaque, full, region, &view, [](int, int, const PixelView&) {});
    } else {
      done = ResampleMitchell(sub.PeekPixels(), opaque, full, region, nullptr, [&](int y0, int y1, const PixelView& px) {
        PaintSource bs;
        bs.pixels = px;
        bs.opaque = opaque;
        // Band pixels start at (region.left, y0), so this offset lines them up without a
        // transform.
        bs.offset = {region.left, y0};
        IRect br{region.left, y0, region.right, y1};
        if (!haveMask) {
          Composite(bs, alpha, nullptr, view, br, mode);
          return;
        }
        // The rows of the coverage mask that belong to this band.
        A8Mask bandMask;
        // A cairo surface over the shared mask's rows for this band, made without copying;
        // destroying it leaves the mask's memory alone.
        bandMask.s = cairo_image_surface_create_for_data(mask.data() + size_t(y0 - region.top) * mask.stride(),
                                                         CAIRO_FORMAT_A8, mask.w, y1 - y0, mask.stride());
        bandMask.w = mask.w;
        bandMask.h = y1 - y0;
        Composite(bs, alpha, &bandMask, view, br, mode);
      });
    }
    // If the intermediate rows would not fit, the draw falls through to the general path.
    if (done) return;
  }

  PaintSource ps;
  ps.pixels = sub.PeekPixels();
  ps.opaque = sub.isOpaque();
  ps.repeat = PIXMAN_REPEAT_PAD;
  if (integerTranslate) {
    ps.offset = {int(std::lround(full.e)), int(std::lround(full.f))};
  } else {
    Matrix inv;
    // Pixman's transform maps device to source, so the inverse is converted. A singular matrix, or
    // one outside pixman's fixed-point range, draws nothing.
    if (!full.Invert(&inv)) return;
    pixman_f_transform ft;
    pixman_f_transform_init_identity(&ft);
    ft.m[0][0] = inv.a;
    ft.m[0][1] = inv.c;
    ft.m[0][2] = inv.e;
    ft.m[1][0] = inv.b;
    ft.m[1][1] = inv.d;
    ft.m[1][2] = inv.f;
    if (!pixman_transform_from_pixman_f_transform(&ps.transform, &ft)) return;
    ps.transformed = true;
    // scx and scy are source pixels per device pixel along each device axis. Above 1 the image
    // shrinks, and the kernel gets a box as wide as an output pixel. The parameter table is copied
    // into the source and the malloc'd original freed. Without shrinking, Composite uses its own
    // resampler instead; if no table can be made, bilinear is used.
    if (sampling.useCubic) {
      // Mitchell reconstruction; widened by a box when shrinking so it does not alias.
      double scx = std::hypot(inv.a, inv.b), scy = std::hypot(inv.c, inv.d);
      bool shrinkX = scx > 1.0001, shrinkY = scy > 1.0001;
      int n = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &n, pixman_double_to_fixed(shrinkX ? scx : 1.0), pixman_double_to_fixed(shrinkY ? scy : 1.0),
          PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, shrinkX ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE,
          shrinkY ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 8, 8);
      if (params) {
        ps.params.assign(params, params + n);
        free(params);
        ps.filter = PIXMAN_FILTER_SEPARABLE_CONVOLUTION;
        ps.mitchell = !shrinkX && !shrinkY;
        double invm[6] = {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f};
        std::copy(invm, invm + 6, ps.inverse);
      } else {
        ps.filter = PIXMAN_FILTER_BILINEAR;
      }
    } else {
      ps.filter = sampling.filter == FilterMode::Linear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST;
    }
  }

  Composite(ps, alpha, haveMask ? &mask : nullptr, impl_->view, region, mode);
}

// Cuts the image into a 3 × 3 grid at `center`. Corners keep their size, edges stretch along one
// axis and the middle along both, and each piece is drawn without mipmaps or cubic sampling.
void Canvas::DrawImageNine(const Image& img, const IRect& center, const RectF& dst, FilterMode filter,
                           const Paint* paint) {
  if (!img) return;
  double xs[4] = {0, double(center.left), double(center.right), double(img.width())};
  double ys[4] = {0, double(center.top), double(center.bottom), double(img.height())};
  double lw = center.left, rw = img.width() - center.right;
  double th = center.top, bh = img.height() - center.bottom;
  // Corners shrink proportionally when the destination is smaller than them.
  double fx = std::min(1.0, dst.width() / std::max(1e-9, lw + rw));
  double fy = std::min(1.0, dst.height() / std::max(1e-9, th + bh));
  // When the destination is smaller than the two corners together, they shrink by one factor.
  // Example: corners of 10 and 10 into width 15 give fx = 0.75, two corners of 7.5 and an empty
  // middle column, which is skipped. The 1e-9 floor avoids dividing by zero when the corners have
  // no size.
  double dxs[4] = {dst.left, dst.left + lw * fx, dst.right - rw * fx, dst.right};
  double dys[4] = {dst.top, dst.top + th * fy, dst.bottom - bh * fy, dst.bottom};
  SamplingOptions so{filter, MipmapMode::None, false};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      RectF s{xs[i], ys[j], xs[i + 1], ys[j + 1]};
      RectF d{dxs[i], dys[j], dxs[i + 1], dys[j + 1]};
      if (s.isEmpty() || d.isEmpty()) continue;
      DrawImageRect(img, s, d, so, paint, SrcRectConstraint::Strict);
    }
}

// ---------------------------------------------------------------------------
// Surface

Surface::~Surface() {
  // The canvas goes first, whatever the member order, because its cairo objects wrap this
  // surface's pixels.
  canvas_.reset();
}

// Owns its pixels through store_; view_ points into them.
std::unique_ptr<Surface> Surface::MakeRaster(int width, int height) {
  auto store = AllocPixels(width, height, true);
  if (!store) return nullptr;
  std::unique_ptr<Surface> s(new Surface());
  s->view_ = store->view();
  s->store_ = std::move(store);
  return s;
}

std::unique_ptr<Surface> Surface::MakeRasterDirect(const ImageInfo& info, void* pixels, size_t rowBytes) {
  // Wraps caller memory without owning it, so the caller keeps it alive for the surface's
  // lifetime. Rows must be at least minRowBytes and a multiple of 4 bytes, because pixels are read
  // as 32-bit words.
  if (!pixels || !IsValidSize(info.width, info.height) || rowBytes < info.minRowBytes() || rowBytes % 4 != 0)
    return nullptr;
  std::unique_ptr<Surface> s(new Surface());
  s->view_ = {static_cast<uint32_t*>(pixels), rowBytes, info.width, info.height};
  return s;
}

Canvas* Surface::GetCanvas() {
  // One canvas per surface, made on first use. Later callers share its matrix, clip and save
  // stack.
  if (!canvas_) canvas_.reset(new Canvas(this));
  return canvas_.get();
}

PixelView Surface::PeekPixels() { return view_; }

// Draws write pixel memory directly, and cairo draws flush themselves.
void Surface::Flush() {}

bool Surface::ReadPixels(const ImageInfo& dstInfo, void* dst, size_t dstRowBytes, int srcX, int srcY) {
  // Read straight from our memory without a snapshot.
  if (!dst || dstInfo.width <= 0 || dstInfo.height <= 0 || dstRowBytes < dstInfo.minRowBytes()) return false;
  // Only the overlap with the surface is copied, and destination pixels outside it are left
  // untouched. Example: srcX = -5 starts copying at surface column 0 into destination column 5.
  IRect r = IRect::MakeXYWH(srcX, srcY, dstInfo.width, dstInfo.height);
  if (!r.intersect(IRect::MakeWH(width(), height()))) return false;
  for (int y = r.top; y < r.bottom; ++y) {
    auto* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst) + size_t(y - srcY) * dstRowBytes) + (r.left - srcX);
    const uint32_t* s = view_.row(y) + r.left;
    // Unpremultiplied output is converted pixel by pixel; any other alpha type is copied
    // unchanged.
    if (dstInfo.alphaType == AlphaType::Unpremul)
      for (int x = 0; x < r.width(); ++x) d[x] = Unpremultiply(s[x]);
    else
      std::memcpy(d, s, size_t(r.width()) * 4);
  }
  return true;
}

bool Surface::WritePixels(const ImageInfo& srcInfo, const void* src, size_t srcRowBytes, int x, int y) {
  if (!src || srcInfo.width <= 0 || srcInfo.height <= 0 || srcRowBytes < srcInfo.minRowBytes()) return false;
  // Mirrors ReadPixels: only the overlap is written, and unpremultiplied input is premultiplied.
  // The canvas marks its cairo surface dirty before cairo draws, so cairo sees these writes.
  IRect r = IRect::MakeXYWH(x, y, srcInfo.width, srcInfo.height);
  if (!r.intersect(IRect::MakeWH(width(), height()))) return false;
  for (int yy = r.top; yy < r.bottom; ++yy) {
    auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src) + size_t(yy - y) * srcRowBytes) +
              (r.left - x);
    uint32_t* d = view_.row(yy) + r.left;
    if (srcInfo.alphaType == AlphaType::Unpremul)
      for (int i = 0; i < r.width(); ++i) d[i] = Premultiply(s[i]);
    else
      std::memcpy(d, s, size_t(r.width()) * 4);
  }
  return true;
}

Image Surface::MakeImageSnapshot() {
  // A copy, so later drawing does not change the image.
  return Image::MakeRasterCopy(info(), view_.base, view_.rowBytes);
}

Image Surface::DetachImage() {
  // When this surface is the store's only owner, the pixels move into the image without a copy,
  // and the surface gives up its canvas and its view. Otherwise, as for surfaces over caller
  // memory, it makes a copy.
  if (!store_ || store_.use_count() != 1) return MakeImageSnapshot();
  canvas_.reset();
  view_ = PixelView{};
  return Image::MakeFromStore(std::move(store_));
}

}  // namespace lq
