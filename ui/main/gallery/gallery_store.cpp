/*
 * Keeps the session's pictures as GalleryItem objects, each reduced at construction to a thumbnail
 * and a 16 x 16 signature. Encode then moves the full picture out of memory, into a file under the
 * store's temporary directory or into a byte buffer. GalleryStore::Add builds an item and rejects
 * it when any held item LooksLike it. Otherwise it pushes the item at the front, trims to kLimit
 * and hands encoding to a one-thread pool, or encodes on the caller once two jobs are pending.
 * Load reads back whichever form an item holds; each item's mutex guards full_, file_ and bytes_
 * against the worker.
 */
#include "ui/main/gallery/gallery_store.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

#include "document/codec.h"
#include "document/history.h"
#include "ui/widgets/image_qt.h"

namespace lq::studio {

namespace {

// The smallest level of detail that still covers `side` pixels, so that a
// thumbnail of a 24-megapixel picture is not scaled from the whole of it.
Image LevelFor(const Image& img, int side) {
  // Each smaller level replaces the current one only while its longest side still reaches `side`:
  // with levels 4000, 2000, 1000, 500, 250, 125 and side 204 it stops at 250.
  Image level = img;
  for (int k = 1; k < img.MipLevelCount(); ++k) {
    Image next = img.MipLevel(k);
    if (!next || std::max(next.width(), next.height()) < side) break;
    level = next;
  }
  return level;
}

}  // namespace

GalleryItem::GalleryItem(uint64_t id, const Image& full) : id_(id), full_(full) {
  w_ = full.width();
  h_ = full.height();
  imageId_ = full.uniqueID();
  // Larger pictures fit a 204 x 204 box keeping their aspect; smaller ones keep their own size, so
  // a 100 x 50 picture gives a 100 x 50 thumbnail.
  QImage level = ToQImage(LevelFor(full, kThumbSide));
  thumb_ = (std::max(w_, h_) > kThumbSide ? level.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation)
                                          : level.copy())
               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Squashed to 16 x 16 ignoring aspect; at 4 bytes a pixel the scan lines fill exactly the 1024
  // bytes of sig_, copied one row at a time.
  QImage sig = thumb_.scaled(kSignatureSide, kSignatureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < kSignatureSide; ++y)
    std::copy_n(sig.constScanLine(y), kSignatureSide * 4, sig_.data() + size_t(y) * kSignatureSide * 4);
}

GalleryItem::~GalleryItem() {
  // An item dropped from the store takes its file with it once its last owner lets go.
  if (!file_.isEmpty()) QFile::remove(file_);
}

bool GalleryItem::Encoded() const {
  std::lock_guard<std::mutex> lk(mu_);
  return !full_;
}

void GalleryItem::Encode(const QString& dir) {
  // The picture is copied under the lock and encoded outside it, so Load and Encoded are not held
  // up by a slow encode.
  Image img;
  {
    std::lock_guard<std::mutex> lk(mu_);
    img = full_;
  }
  if (!img) return;
  std::vector<uint8_t> bytes = TImageHistory::EncodeState(img);
  if (bytes.empty()) return;  // kept as it is: better memory than a lost picture
  QString file;
  if (!dir.isEmpty()) {
    // Named after the item's identity, so two items never share a file.
    QFile f(QDir(dir).filePath(QString::number(id_) + ".img"));
    // Only a complete, flushed write counts; then the bytes are released, so the picture lives in
    // the file alone. A failed write removes the partial file and keeps the bytes in memory.
    if (f.open(QIODevice::WriteOnly) &&
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size()) &&
        f.flush()) {
      file = f.fileName();
      bytes.clear();
      bytes.shrink_to_fit();
    } else {
      f.remove();
    }
  }
  // All three fields change under one lock, so Load sees either the full picture or a finished
  // encoded form.
  std::lock_guard<std::mutex> lk(mu_);
  file_ = file;
  bytes_ = std::move(bytes);
  full_ = Image();
}

// Returns the held picture until it is encoded; after that, decodes outside the lock from a copy
// of the bytes or from the file. A file that cannot be opened, or no bytes, gives a null Image.
Image GalleryItem::Load() const {
  std::vector<uint8_t> bytes;
  QString file;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (full_) return full_;
    bytes = bytes_;
    file = file_;
  }
  if (!file.isEmpty()) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return Image();
    QByteArray all = f.readAll();
    bytes.assign(all.begin(), all.end());
  }
  return bytes.empty() ? Image() : DecodeImage(bytes);
}

bool GalleryItem::LooksLike(const GalleryItem& o) const {
  if (w_ != o.w_ || h_ != o.h_) return false;
  // Equal uniqueID values mean the same picture object, so the signatures are not compared.
  if (imageId_ == o.imageId_) return true;
  int sum = 0, worst = 0;
  for (size_t i = 0; i < sig_.size(); ++i) {
    int d = std::abs(int(sig_[i]) - int(o.sig_[i]));
    sum += d;
    worst = std::max(worst, d);
  }
  // Codec noise averages out at this scale; a real change does not.
  return worst <= 6 && sum <= int(sig_.size()) * 3 / 2;
}

// --- Store ---

GalleryStore::GalleryStore() {
  // One worker, so encodings run one at a time.
  pool_.setMaxThreadCount(1);
  // The cache directory first, the temporary directory otherwise; the
  // folder and its files go when the store does.
  QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // The directory must exist before the template is used; if either step fails, the default
  // temporary directory is used instead.
  if (!cache.isEmpty() && QDir().mkpath(cache)) dir_ = std::make_unique<QTemporaryDir>(cache + "/gallery-XXXXXX");
  if (!dir_ || !dir_->isValid()) dir_ = std::make_unique<QTemporaryDir>();
}

// Queued encodings finish before the items and the directory go.
GalleryStore::~GalleryStore() { pool_.waitForDone(); }

void GalleryStore::WaitForEncoding() { pool_.waitForDone(); }

bool GalleryStore::ImagesDiffer(const Image& a, const Image& b, int samples) {
  if (!a || !b) return bool(a) != bool(b);
  if (a == b) return false;
  const int w = a.width(), h = a.height();
  if (w != b.width() || h != b.height()) return true;
  if (w <= 0 || h <= 0) return false;
  ConstPixelView pa = a.PeekPixels(), pb = b.PeekPixels();
  // The seed depends only on the two identities and the size, so the same pair is always sampled
  // at the same places.
  uint32_t s = a.uniqueID() ^ b.uniqueID() ^ (uint32_t(w) * 73856093u) ^ (uint32_t(h) * 19349663u);
  // xorshift never leaves 0.
  if (s == 0) s = 0x9E3779B9u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  // At least one sample and no more than the pixel count: a 20 x 20 picture with 1000 samples gets
  // 400, drawn with repeats.
  int64_t n = std::min<int64_t>(std::max(1, samples), int64_t(w) * h);
  for (int64_t i = 0; i < n; ++i) {
    int x = int(next() % uint32_t(w)), y = int(next() % uint32_t(h));
    if (pa.row(y)[x] != pb.row(y)[x]) return true;
  }
  return false;
}

// A negative offset crops equally from both sides: a 300-wide picture on a 200-wide page starts at
// x = -50. A page with no area gives a null Image.
Image GalleryStore::FitImageToSize(const Image& img, int width, int height) {
  if (!img || (img.width() == width && img.height() == height)) return img;
  if (width <= 0 || height <= 0) return Image();
  QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
  page.fill(Qt::white);
  QPainter p(&page);
  p.drawImage(QPoint((width - img.width()) / 2, (height - img.height()) / 2), ToQImage(img));
  p.end();
  return FromQImage(page);
}

uint64_t GalleryStore::Add(const Image& img) {
  // A rejected duplicate leaves nextId_ unchanged, so identities of added items stay consecutive.
  if (!img || img.width() <= 0 || img.height() <= 0) return 0;
  auto item = std::make_shared<GalleryItem>(nextId_, img);
  for (const auto& old : items_)
    if (old->LooksLike(*item)) return 0;
  ++nextId_;
  items_.push_front(item);
  while (int(items_.size()) > kLimit) items_.pop_back();

  // Encoding happens on a worker; when results arrive faster than it keeps
  // up, the caller waits, so pictures never pile up in memory.
  const QString dir = dir_->isValid() ? dir_->path() : QString();
  if (pending_->load() >= 2) {
    item->Encode(dir);
    return item->id();
  }
  pending_->fetch_add(1);
  // The job holds only a weak pointer, so an item dropped before its turn is not encoded. The
  // counter is shared, so the job can decrement it whatever becomes of the store.
  std::weak_ptr<GalleryItem> weak = item;
  auto pending = pending_;
  pool_.start([weak, dir, pending] {
    if (auto it = weak.lock()) it->Encode(dir);
    pending->fetch_sub(1);
  });
  return item->id();
}

// Linear search, newest first; null for a dropped identity and for 0.
std::shared_ptr<GalleryItem> GalleryStore::Find(uint64_t id) const {
  for (const auto& it : items_)
    if (it->id() == id) return it;
  return nullptr;
}

}  // namespace lq::studio
