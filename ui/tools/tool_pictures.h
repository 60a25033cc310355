// The textures and frames the selectors offer: the ones the program carries,
// then those the user loaded, which stay until the program ends.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "engine/gfx/image.h"

namespace lq::studio {

enum class ToolPictureKind { Texture, Frame };

class ToolPictureList {
 public:
  explicit ToolPictureList(ToolPictureKind kind);

  ToolPictureKind kind() const { return kind_; }
  int size() const { return int(entries_.size()); }
  const QString& name(int i) const { return entries_[size_t(i)].name; }
  bool custom(int i) const { return entries_[size_t(i)].custom; }
  // The picture; a built-in one is decoded on first use.
  Image image(int i);
  // A small picture for the thumbnail (texture tiled at its own size, frame
  // fitted), made once.
  QImage thumbnail(int i, QSize size, qreal dpr);
  // Appends a loaded picture; returns its index.
  int AddCustom(const QString& name, const Image& img);

 private:
  struct Entry {
    QString name;
    bool custom = false;
    Image image;
    QImage thumb;
  };
  ToolPictureKind kind_;
  std::vector<Entry> entries_;
};

// Where a stored choice points: the entry at its list position when that
// entry still carries its name and kind (built-in or loaded), else the first
// entry of that name and kind, else -1. A loaded "paper.png" therefore never
// stands in for the built-in "Paper", nor the other way round.
int FindStoredEntry(const ToolPictureList& list, const QString& name, int number, bool custom);

// A picture file for the list, read and checked; runs on any thread. On
// failure the image is empty and `error` holds the decoder's reason (or why a
// frame cannot be used: it needs a transparent window at its centre).
struct ToolPictureFile {
  Image image;
  std::string error;
};
ToolPictureFile ReadToolPicture(const QString& fileName, ToolPictureKind kind);

// Reads the file on a worker of the driver and hands the outcome to `done`
// on the UI thread, unless `owner` is gone by then. Without a worker (the
// driver shut down) it reads at once.
void ReadToolPictureAsync(const QString& fileName, ToolPictureKind kind, QObject* owner,
                          std::function<void(const ToolPictureFile&)> done);

// The name an entry loaded from `fileName` gets: the file name without its
// extension.
QString ToolPictureName(const QString& fileName);

}  // namespace lq::studio
