// The gallery's images: every distinct picture the session produced, newest
// first, each under an identity of its own that never changes or is reused.
//
// A full-size picture is not kept in memory: each item holds a small
// thumbnail for drawing and its picture encoded (in a file of the cache
// directory, or in memory when no file can be written), decoded on use.
// The newest kLimit items are kept; older ones are dropped with their files.
#pragma once

#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/gfx/image.h"

namespace lq::studio {

class GalleryItem {
 public:
  static constexpr int kThumbSide = 204;   // longest side of the drawn thumbnail
  static constexpr int kSignatureSide = 16;

  GalleryItem(uint64_t id, const Image& full);
  ~GalleryItem();
  GalleryItem(const GalleryItem&) = delete;
  GalleryItem& operator=(const GalleryItem&) = delete;

  uint64_t id() const { return id_; }
  int width() const { return w_; }
  int height() const { return h_; }
  const QImage& thumbnail() const { return thumb_; }
  // The full picture, decoded from its store when it is no longer held.
  Image Load() const;
  // True once the picture lives only in its encoded form.
  bool Encoded() const;
  // Same size and the same look at a coarse scale (decoded copies of a
  // picture, which differ from it by codec noise, count as the same).
  bool LooksLike(const GalleryItem& other) const;

  // Moves the picture into its encoded form (worker thread or caller).
  void Encode(const QString& dir);

 private:
  const uint64_t id_;
  int w_ = 0, h_ = 0;
  uint32_t imageId_ = 0;
  QImage thumb_;
  std::array<uint8_t, kSignatureSide * kSignatureSide * 4> sig_{};
  mutable std::mutex mu_;
  Image full_;
  QString file_;
  std::vector<uint8_t> bytes_;
};

class GalleryStore {
 public:
  static constexpr int kLimit = 100;
  static constexpr int kDifferenceSamples = 1000;

  GalleryStore();
  ~GalleryStore();

  // The rule for "is this result new": exactly one missing, or different
  // sizes, or a sampled pixel differs (`samples` pixels at pseudo-random
  // places). Empty pictures and the same picture object are not different.
  static bool ImagesDiffer(const Image& a, const Image& b, int samples = kDifferenceSamples);
  // A copy of `img` on a white page of the given size, centred (cropped when
  // larger); the picture itself when it already has that size.
  static Image FitImageToSize(const Image& img, int width, int height);

  // Adds a picture at the front unless an item already shows it. Returns
  // the new item's identity, or 0 when nothing was added.
  uint64_t Add(const Image& img);
  std::shared_ptr<GalleryItem> Find(uint64_t id) const;
  // Newest first.
  const std::deque<std::shared_ptr<GalleryItem>>& items() const { return items_; }
  int size() const { return int(items_.size()); }
  // Blocks until every picture waiting to be encoded is encoded.
  void WaitForEncoding();

 private:
  std::deque<std::shared_ptr<GalleryItem>> items_;
  uint64_t nextId_ = 1;
  std::unique_ptr<QTemporaryDir> dir_;
  QThreadPool pool_;
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace lq::studio
