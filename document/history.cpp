/*
 * Keeps a ring buffer of encoded undo states, each holding the displayed picture and, when the
 * source changed, the source picture too; a state without its own source borrows the nearest
 * earlier one that has it. Save encodes outside the lock, then under FCritical drops any redo
 * branch past the cursor and writes the slot after FSaveIndex. Undo and Redo move FCursor between
 * Oldest() and FSaveIndex and decode that state. FCachedSourceImg and FCachedSourceIndex hold the
 * last decoded source, so stepping among states that share one source decodes it once.
 * FLastSourceHash, an image uniqueID, decides whether a save stores a source.
 */
#include "document/history.h"

#include <chrono>
#include <ctime>
#include <cstring>

#include "document/codec.h"
#include "engine/gfx/surface.h"

namespace lq {

namespace {

// Local time as fractional days on the scale where 25569 is 1970-01-01. tm_gmtoff shifts UTC to
// local time, and the millisecond remainder adds the fraction. Example: local midnight starting
// 1970-01-02 gives secs 86400, so 1 + 25569 = 25570.
double NowAsDays() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Local wall-clock seconds since the Unix epoch, then days since 1899-12-30.
  double secs = double(t) + double(local.tm_gmtoff) +
                double(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000) / 1000.0;
  return secs / 86400.0 + 25569.0;
}

}  // namespace

TImageHistory::TImageHistory() = default;
TImageHistory::~TImageHistory() { Clear(); }

// Counts pixels whose top byte (alpha) is not 255 and stops as soon as they reach one per thousand
// pixels, with a minimum of 1. Example: 100x50 gives a threshold of 5. A 30x30 picture gives 0,
// raised to 1. Opaque images skip the scan.
bool TImageHistory::HasSignificantTransparency(const Image& img) {
  if (!img || img.isOpaque()) return false;
  ConstPixelView v = img.PeekPixels();
  int64_t threshold = std::max<int64_t>(1, (int64_t(v.width) * v.height) / 1000);
  int64_t count = 0;
  for (int y = 0; y < v.height; ++y) {
    const uint32_t* r = v.row(y);
    for (int x = 0; x < v.width; ++x)
      if ((r[x] >> 24) != 255 && ++count >= threshold) return true;
  }
  return false;
}

// Picks PNG when transparency matters, since JPEG would lose the alpha; otherwise JPEG at quality
// 92. Returns empty for a null or zero-sized image, and callers treat that as failure.
std::vector<uint8_t> TImageHistory::EncodeState(const Image& img) {
  if (!img || img.width() <= 0 || img.height() <= 0) return {};
  return HasSignificantTransparency(img) ? EncodePng(img) : EncodeJpeg(img, 92);
}

// Swapping with a fresh vector releases the memory, not just the contents. Resetting the type
// removes the slot from Step's backward search for a source holder. Every shown caller holds
// FCritical.
void TImageHistory::EmptySlot(int slot) {
  TSnapshot& s = FBuffer[size_t(slot)];
  std::vector<uint8_t>().swap(s.DisplayData);
  std::vector<uint8_t>().swap(s.SourceData);
  s.SnapshotType = TSnapshotType::stEffectChange;
  s.Timestamp = 0;
  if (slot == FCachedSourceIndex) {
    FCachedSourceImg = Image();
    FCachedSourceIndex = -1;
  }
}

void TImageHistory::Save(const Image& DisplayImg, const Image& SourceImg) { Save(DisplayImg, SourceImg, {}); }

// A non-empty displayData is stored as the display state as it is, instead of encoding DisplayImg.
// A null SourceImg is allowed and stores no source.
void TImageHistory::Save(const Image& DisplayImg, const Image& SourceImg, std::vector<uint8_t> displayData) {
  if (!DisplayImg || DisplayImg.width() <= 0 || DisplayImg.height() <= 0) return;
  if (SourceImg && (SourceImg.width() <= 0 || SourceImg.height() <= 0)) return;
  // Id 0 stands for no source. A source is stored when its id differs from the one stored last, or
  // when the history is empty.
  uint64_t id = SourceImg ? SourceImg.uniqueID() : 0;
  bool isSourceChange;
  {
    std::lock_guard<std::mutex> lk(FCritical);
    isSourceChange = !(id == FLastSourceHash && FCount > 0);
    // Saving after an undo drops the redo branch, which may hold the source
    // remembered last: store the source again rather than borrow a wrong one.
    if (FCount > 0 && FCursor != FSaveIndex) isSourceChange = true;
  }
  // Encoding happens before the second lock, so slow codecs do not block Step, Count or
  // MemoryUsedBytes.
  TSnapshot snap;
  snap.DisplayData = displayData.empty() ? EncodeState(DisplayImg) : std::move(displayData);
  // A failed display encode saves nothing and skips the callback.
  if (snap.DisplayData.empty()) return;
  if (isSourceChange && SourceImg) {
    snap.SourceData = EncodeState(SourceImg);
    if (!snap.SourceData.empty()) {
      snap.SnapshotType = TSnapshotType::stSourceChange;
    } else {
      // The source could not be encoded. The state is kept as an effect change and FLastSourceHash
      // stays as it was, so the state borrows an earlier source.
      isSourceChange = false;
    }
  } else {
    isSourceChange = false;
  }
  {
    std::lock_guard<std::mutex> lk(FCritical);
    // Drops the states after the cursor. Example: oldest 0, FCursor 2, FSaveIndex 5 empties slots
    // 3, 4 and 5 and leaves FCount 3. The modulo arithmetic handles a branch that wraps past the
    // end of the buffer.
    if (FCount > 0 && FCursor != FSaveIndex) {
      int oldest = Oldest();
      int newCount = ((FCursor - oldest + kCapacity) % kCapacity) + 1;
      for (int s = (FCursor + 1) % kCapacity;; s = (s + 1) % kCapacity) {
        EmptySlot(s);
        if (s == FSaveIndex) break;
      }
      FSaveIndex = FCursor;
      FCount = newCount;
      FCachedSourceImg = Image();
      FCachedSourceIndex = -1;
      // The dropped branch may have held the source remembered last; store the next one again.
      FLastSourceHash = 0;
    }
    snap.Timestamp = NowAsDays();
    // The slot after the newest state; when the buffer is full, this is the oldest state, which
    // gets overwritten.
    int slot = (FSaveIndex + 1) % kCapacity;
    if (FCount == kCapacity) {
      // The oldest state is about to be overwritten. If the state after it
      // borrows its source, hand the source over so it stays reachable.
      int next = (slot + 1) % kCapacity;
      TSnapshot& old = FBuffer[size_t(slot)];
      TSnapshot& heir = FBuffer[size_t(next)];
      if (old.SnapshotType == TSnapshotType::stSourceChange && heir.SnapshotType == TSnapshotType::stEffectChange) {
        heir.SourceData = std::move(old.SourceData);
        heir.SnapshotType = TSnapshotType::stSourceChange;
        if (FCachedSourceIndex == slot) FCachedSourceIndex = next;
      }
    }
    EmptySlot(slot);
    FBuffer[size_t(slot)] = std::move(snap);
    if (isSourceChange) FLastSourceHash = id;
    // The new state becomes both the newest and the current one. FCount grows until it reaches
    // kCapacity and then stays there.
    FSaveIndex = FCursor = slot;
    if (FCount < kCapacity) ++FCount;
  }
  // Runs outside the lock; the flag tells whether this state stored its own source.
  if (OnImageSaved) OnImageSaved(DisplayImg, SourceImg, isSourceChange);
}

// Both outputs are cleared first, so a false return leaves them empty. At either end the cursor
// stays where it is and the current state is decoded again, so the result is still true whenever
// that decode succeeds.
bool TImageHistory::Step(bool forward, Image& DisplayImg, Image& SourceImg) {
  std::lock_guard<std::mutex> lk(FCritical);
  DisplayImg = Image();
  SourceImg = Image();
  if (FCount <= 1) return false;
  int oldest = Oldest();
  if (forward) {
    if (FCursor != FSaveIndex) FCursor = (FCursor + 1) % kCapacity;
  } else if (FCursor == FSaveIndex || FCursor != oldest) {
    FCursor = (FCursor + kCapacity - 1) % kCapacity;
  }
  DisplayImg = DecodeOwnImage(FBuffer[size_t(FCursor)].DisplayData);
  // Walks back from the cursor to the oldest state to find the state whose source applies here.
  int found = -1;
  for (int s = FCursor;; s = (s + kCapacity - 1) % kCapacity) {
    if (FBuffer[size_t(s)].SnapshotType == TSnapshotType::stSourceChange) {
      found = s;
      break;
    }
    if (s == oldest) break;
  }
  // No state holds a source, so the source becomes a raster copy of the display image. Index -1
  // keeps this copy from ever matching the cache test below.
  if (found < 0) {
    if (DisplayImg) {
      auto surf = Surface::MakeRaster(DisplayImg.width(), DisplayImg.height());
      if (surf) {
        surf->GetCanvas()->DrawImage(DisplayImg, 0, 0);
        SourceImg = surf->MakeImageSnapshot();
      }
    }
    FCachedSourceImg = SourceImg;
    FCachedSourceIndex = -1;
  } else if (FCachedSourceIndex == found && FCachedSourceImg) {
    SourceImg = FCachedSourceImg;
  } else {
    SourceImg = DecodeOwnImage(FBuffer[size_t(found)].SourceData);
    FCachedSourceImg = SourceImg;
    FCachedSourceIndex = found;
  }
  return bool(DisplayImg);
}

bool TImageHistory::Undo(Image& DisplayImg, Image& SourceImg) { return Step(false, DisplayImg, SourceImg); }
bool TImageHistory::Redo(Image& DisplayImg, Image& SourceImg) { return Step(true, DisplayImg, SourceImg); }

// Counts only the encoded bytes, not the decoded cached source.
int64_t TImageHistory::MemoryUsedBytes() {
  std::lock_guard<std::mutex> lk(FCritical);
  int64_t total = 0;
  for (const auto& s : FBuffer) total += int64_t(s.DisplayData.size()) + int64_t(s.SourceData.size());
  return total;
}

void TImageHistory::Clear() {
  std::lock_guard<std::mutex> lk(FCritical);
  for (int i = 0; i < kCapacity; ++i) EmptySlot(i);
  FSaveIndex = FCursor = -1;
  FCount = 0;
  FLastSourceHash = 0;
  FCachedSourceImg = Image();
  FCachedSourceIndex = -1;
}

int TImageHistory::Count() {
  std::lock_guard<std::mutex> lk(FCritical);
  return FCount;
}

// Back 0 is the newest state. Adding 10 * kCapacity keeps the modulo operand non-negative,
// including when FSaveIndex is -1. The snapshot is returned as a copy.
TSnapshot TImageHistory::StateForTest(int back) {
  std::lock_guard<std::mutex> lk(FCritical);
  return FBuffer[size_t((FSaveIndex - back + 10 * kCapacity) % kCapacity)];
}

int TImageHistory::CursorForTest() {
  std::lock_guard<std::mutex> lk(FCritical);
  return FCursor;
}

}  // namespace lq
