/*
 * Loads pictures by reading the whole file and passing the bytes to the codec, and saves them by
 * encoding for a format, adding 300 dpi tags and carried metadata to the encoded bytes, then
 * writing through a temporary file renamed over the target. Reads go ReadImageFile or
 * ReadImageFileWithMetadata → ReadImage → ReadWholeFile → DecodeImage or DecodeImageWithMetadata,
 * with failures turned into a message and a reason. Saves go WriteImageFile → EncodeImageAs, which
 * splices with InsertJpegSegments, InsertPngDPI300 and InsertBeforeIdat, → WriteFileAtomically.
 * The only shared state is g_tempCounter, which keeps temporary names distinct.
 */
#include "document/imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "document/codec.h"

namespace lq {

namespace {

// Changes only A–Z, so bytes outside ASCII pass through unchanged and the result does not depend
// on the locale.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Only the last extension is kept, dot included: "a.tar.JPG" gives ".jpg", and a name without one
// gives "".
std::string LowerExtension(const std::string& fileName) {
  return LowerAscii(std::filesystem::path(fileName).extension().string());
}

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

void SetError(std::string* error, std::string what) {
  if (error) *error = std::move(what);
}

// Reads a whole regular file. Devices and pipes are refused: they may never end.
bool ReadWholeFile(const std::string& fileName, std::unique_ptr<uint8_t[]>* bytes, size_t* size, std::string* error) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error, "not a regular file");
    return false;
  }
  // A zero size is refused before allocating, so the decoder is always given at least one byte.
  if (st.st_size <= 0) {
    ::close(fd);
    SetError(error, "empty file");
    return false;
  }
  const size_t want = size_t(st.st_size);
  // nothrow new makes an impossible size an error message rather than an exception.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[want]);
  if (!buf) {
    ::close(fd);
    SetError(error, "not enough memory to read the file");
    return false;
  }
  // read may return fewer bytes than asked, so it loops, retrying on EINTR. size reports the bytes
  // actually read, which can be fewer than st_size.
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buf.get() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      SetError(error, ErrnoText(err));
      return false;
    }
    if (n == 0) break;  // shrank while we read: decode what is there
    got += size_t(n);
  }
  ::close(fd);
  *bytes = std::move(buf);
  *size = got;
  return true;
}

// The Exif block that marks a JPEG as 300 dpi (TIFF part little-endian).
constexpr uint8_t kJpegDpi300[76] = {
    0xFF, 0xE1, 0x00, 0x4A,                                            // APP1, length 74
    0x45, 0x78, 0x69, 0x66, 0x00, 0x00,                                // "Exif\0\0"
    0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                    // II, 42, IFD at 8
    0x03, 0x00,                                                        // three entries
    0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,  // XResolution @50
    0x1B, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00, 0x00,  // YResolution @58
    0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // unit: inch
    0x00, 0x00, 0x00, 0x00,                                            // no next IFD
    0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                    // 300 / 1
    0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                    // 300 / 1
};
// Ties the table to the 76 bytes that SetJPEGDPITo300 and EncodeImageAs insert.
static_assert(sizeof(kJpegDpi300) == 76);

// pHYs: 11811 pixels per metre (300 dpi) across and down, with its CRC.
constexpr uint8_t kPngPhys300[21] = {
    0x00, 0x00, 0x00, 0x09, 'p',  'H',  'Y',  's',  0x00, 0x00, 0x2E,
    0x23, 0x00, 0x00, 0x2E, 0x23, 0x01, 0x78, 0xA5, 0x3F, 0x76,
};

// Mixed into temporary names, so two writes in one process never try the same name.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

std::string LoadFailedMessage(const std::string& fileName) { return "Failed to load image: " + fileName; }

namespace {

// Exceptions from reading or decoding, bad_alloc among them, are caught here, so callers never see
// a throw. Failure is judged by an empty image, not by ReadWholeFile's result; a decoder that
// fails without a reason yields "unreadable image". On success, message and reason are left
// untouched.
LoadedImage ReadImage(const std::string& fileName, bool withMetadata, std::string* message, std::string* reason) {
  std::string why;
  LoadedImage out;
  try {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (ReadWholeFile(fileName, &bytes, &size, &why)) {
      if (withMetadata) {
        out = DecodeImageWithMetadata(bytes.get(), size, &why);
      } else {
        out.image = DecodeImage(bytes.get(), size, &why);
      }
    }
  } catch (const std::exception& e) {
    out = LoadedImage();
    why = e.what();
  }
  if (!out.image) {
    if (message) *message = LoadFailedMessage(fileName);
    if (reason) *reason = why.empty() ? "unreadable image" : why;
  }
  return out;
}

}  // namespace

Image ReadImageFile(const std::string& fileName, std::string* message, std::string* reason) {
  return ReadImage(fileName, false, message, reason).image;
}

LoadedImage ReadImageFileWithMetadata(const std::string& fileName, std::string* message, std::string* reason) {
  return ReadImage(fileName, true, message, reason);
}

// Metadata is read from the raw bytes together with the Exif block the decoder found, and warnings
// from both steps are gathered in one list. A decode failure returns an empty LoadedImage.
LoadedImage DecodeImageWithMetadata(const uint8_t* data, size_t size, std::string* reason) {
  LoadedImage out;
  DecodedImage d = DecodeImageDetailed(data, size, reason);
  if (!d.image) return out;
  out.image = std::move(d.image);
  out.warnings = std::move(d.warnings);
  out.metadata = ReadImageMetadata(data, size, d.exif, &out.warnings);
  return out;
}

// .tif and .tiff count only when tiff is true. Callers that use the default, such as
// EncodeImageForFile and SuggestSaveName, treat them as Invalid.
SaveFormat SaveFormatFor(const std::string& fileName, bool tiff) {
  const std::string ext = LowerExtension(fileName);
  if (ext == ".jpg" || ext == ".jpeg") return SaveFormat::Jpeg;
  if (ext == ".png") return SaveFormat::Png;
  if (ext == ".webp") return SaveFormat::WebP;
  if (tiff && (ext == ".tif" || ext == ".tiff")) return SaveFormat::Tiff;
  return SaveFormat::Invalid;
}

// Unlike SaveFormatFor, TIFF is always accepted here.
SaveFormat SaveFormatNamed(const std::string& name) {
  const std::string n = LowerAscii(name);
  if (n == "jpg" || n == "jpeg") return SaveFormat::Jpeg;
  if (n == "png") return SaveFormat::Png;
  if (n == "webp") return SaveFormat::WebP;
  if (n == "tif" || n == "tiff") return SaveFormat::Tiff;
  return SaveFormat::Invalid;
}

bool SetJPEGDPITo300(std::vector<uint8_t>& jpeg) { return InsertJpegSegments(jpeg, kJpegDpi300, sizeof(kJpegDpi300)); }

// Works into a separate buffer and swaps only on success, so any false return leaves jpeg
// unchanged. APP0 and APP1 segments are copied, except Exif APP1 blocks, which are dropped. The
// given bytes go in once, right after the first APP0, or else before the first other marker.
// Everything from that marker on is copied unchanged.
bool InsertJpegSegments(std::vector<uint8_t>& jpeg, const uint8_t* segments, size_t segmentsSize) {
  const size_t n = jpeg.size();
  if (n < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  std::vector<uint8_t> out;
  out.reserve(n + segmentsSize);
  out.push_back(0xFF);
  out.push_back(0xD8);
  bool written = false;
  auto writeTag = [&] {
    out.insert(out.end(), segments, segments + segmentsSize);
    written = true;
  };
  size_t pos = 2;
  while (n - pos >= 2) {
    const uint8_t b0 = jpeg[pos], b1 = jpeg[pos + 1];
    // A pair not starting with a marker byte is copied as it is, and the walk moves on two bytes.
    if (b0 != 0xFF) {
      out.push_back(b0);
      out.push_back(b1);
      pos += 2;
      continue;
    }
    if (b1 == 0xE0 || b1 == 0xE1) {
      if (n - pos < 4) return false;
      // The big-endian length counts itself but not the marker. Example: FF E0 00 10 gives len 16,
      // so the segment spans 18 bytes.
      const size_t len = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
      // A segment that claims more bytes than remain: not our encoder's output.
      if (len < 2 || len > n - pos - 2) return false;
      const uint8_t* seg = jpeg.data() + pos;
      pos += 2 + len;
      // len >= 8 ensures the six identifier bytes after the length lie inside the segment.
      if (b1 == 0xE1 && len >= 8 && std::memcmp(seg + 4, "Exif\0\0", 6) == 0) continue;  // replaced
      out.insert(out.end(), seg, seg + 2 + len);
      if (b1 == 0xE0 && !written) writeTag();
      continue;
    }
    // The first marker that is neither APP0 nor APP1 ends the header, for example a quantisation
    // table or frame header.
    if (!written) writeTag();
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(pos), jpeg.end());
    jpeg.swap(out);
    return true;
  }
  // The header ran out before any image segment.
  return false;
}

// IHDR must be the first chunk, at offset 12 after the 8-byte signature and its 4-byte length. A
// chunk is 4 length + 4 type + data + 4 CRC bytes, so pHYs goes in at 20 + len. A standard 13-byte
// IHDR puts it at 33. The length check keeps that offset inside the vector.
bool InsertPngDPI300(std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 + 12 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
  if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
  const uint64_t len = uint64_t(png[8]) << 24 | uint64_t(png[9]) << 16 | uint64_t(png[10]) << 8 | png[11];
  if (len > png.size() - 20) return false;
  const size_t at = 8 + 12 + size_t(len);
  png.insert(png.begin() + ptrdiff_t(at), kPngPhys300, kPngPhys300 + sizeof(kPngPhys300));
  return true;
}

namespace {

// Chunks that must come before the pixel data go right before the first IDAT.
bool InsertBeforeIdat(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunks) {
  // Each chunk adds 12 bytes to its data length. The walk fails on a length running past the end,
  // or when no IDAT is found before fewer than 12 bytes remain.
  size_t at = 8;
  while (png.size() - at >= 12) {
    const uint64_t len = uint64_t(png[at]) << 24 | uint64_t(png[at + 1]) << 16 | uint64_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      png.insert(png.begin() + ptrdiff_t(at), chunks.begin(), chunks.end());
      return true;
    }
    if (len > png.size() - at - 12) return false;
    at += 12 + size_t(len);
  }
  return false;
}

}  // namespace

// Quality is clamped, so 0 becomes 1 and 150 becomes 100. Empty metadata is treated as none. The
// insert helpers' results are not checked; when one fails, the bytes stay exactly as the encoder
// made them. TIFF gets neither tags nor metadata here.
std::vector<uint8_t> EncodeImageAs(const Image& img, SaveFormat format, const SaveOptions& options,
                                   std::string* error) {
  std::vector<uint8_t> bytes;
  const int quality = std::clamp(options.quality, 1, 100);
  const ImageMetadata* meta = options.metadata && !options.metadata->empty() ? options.metadata : nullptr;
  switch (format) {
    case SaveFormat::Invalid:
      SetError(error, "Invalid extension");
      return {};
    case SaveFormat::Jpeg:
      bytes = EncodeJpeg(img, quality, error);
      if (bytes.empty()) break;
      if (meta) {
        const std::vector<uint8_t> segments = JpegMetadataSegments(*meta, img.width(), img.height());
        // The carried Exif block holds the 300 dpi tags; without one, the plain block does.
        if (segments.size() > 4 && segments[1] == 0xE1 && std::memcmp(segments.data() + 4, "Exif\0\0", 6) == 0) {
          InsertJpegSegments(bytes, segments.data(), segments.size());
          break;
        }
        std::vector<uint8_t> all(std::begin(kJpegDpi300), std::end(kJpegDpi300));
        all.insert(all.end(), segments.begin(), segments.end());
        InsertJpegSegments(bytes, all.data(), all.size());
        break;
      }
      SetJPEGDPITo300(bytes);
      break;
    case SaveFormat::Png:
      bytes = EncodePng(img, error);
      if (bytes.empty()) break;
      InsertPngDPI300(bytes);
      if (meta) InsertBeforeIdat(bytes, PngMetadataChunks(*meta, img.width(), img.height()));
      break;
    case SaveFormat::WebP:
      bytes = EncodeWebp(img, quality, error);
      if (!bytes.empty() && meta) AddWebpMetadata(bytes, *meta, img.width(), img.height());
      break;
    case SaveFormat::Tiff:
      bytes = EncodeTiff(img, error);
      break;
  }
  return bytes;
}

// Default options: quality kSaveQuality, no metadata, format by extension, with .tif treated as
// Invalid.
std::vector<uint8_t> EncodeImageForFile(const Image& img, const std::string& fileName, std::string* error) {
  return EncodeImageAs(img, SaveFormatFor(fileName), SaveOptions{}, error);
}

bool WriteFileAtomically(const std::string& fileName, const uint8_t* data, size_t size, std::string* error) {
  namespace fs = std::filesystem;
  std::string target = fileName;
  // Writing through a symbolic link replaces the file it points to, not the link.
  if (char* real = ::realpath(fileName.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  const fs::path path(target);
  const std::string base = path.filename().string();
  // Refuses paths whose last part is not a name, such as "dir/", ".", or "..".
  if (base.empty() || base == "." || base == "..") {
    SetError(error, "Cannot write " + fileName + ": not a file name");
    return false;
  }
  struct stat old {};
  // An existing target must be a regular file; a directory or device is refused before anything is
  // created.
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    SetError(error, "Cannot write " + fileName + ": not a regular file");
    return false;
  }
  const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";

  // A hidden name in the same folder, so the rename stays on one file system.
  std::string temp;
  int fd = -1;
  std::random_device rd;
  // O_EXCL means an existing file is never opened. There are up to 16 tries, only while the name
  // is taken; any other error stops at once. Example: "/p/a.png" tries
  // "/p/.a.png.tmp-<pid>-<counter>-<random>".
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(g_tempCounter.fetch_add(1)) + "-" + std::to_string(rd() & 0xFFFF);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, "Cannot write " + fileName + ": " + ErrnoText(errno));
    return false;
  }
  // Closes the descriptor if it is still open, removes the temporary file and returns false. fd is
  // set to -1 after the explicit close, so a later failure does not close it twice.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    SetError(error, "Cannot write " + fileName + ": " + ErrnoText(err));
    return false;
  };
  if (exists) {
    // The replacement keeps the permissions (and, where allowed, the owner) of the old file.
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* only root may give files away */ }
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  // fsync before the rename ensures the renamed file's contents are on disk. The close result is
  // checked because it can report a delayed write error.
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; the data is already safe if this fails.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// options.format, when set, overrides the extension. An empty encode with no error text gets
// "encoding failed". bad_alloc is turned into "out of memory".
bool WriteImageFile(const Image& img, const std::string& fileName, std::string* error, const SaveOptions& options) {
  try {
    const SaveFormat format = options.format != SaveFormat::Invalid ? options.format : SaveFormatFor(fileName);
    const std::vector<uint8_t> bytes = EncodeImageAs(img, format, options, error);
    if (bytes.empty()) {
      if (error && error->empty()) *error = "encoding failed";
      return false;
    }
    return WriteFileAtomically(fileName, bytes.data(), bytes.size(), error);
  } catch (const std::bad_alloc&) {
    SetError(error, "out of memory");
    return false;
  }
}

// Examples: "/pics/Cat.JPEG" gives folder "/pics", name "Cat_LQ.jpeg", filter 1. "/pics/a.bmp"
// gives "a_LQ.png", filter 2. Without a source file the folder stays empty.
SaveSuggestion SuggestSaveName(const std::string& sourceFileName) {
  SaveSuggestion s;
  if (sourceFileName.empty()) {
    s.fileName = "Lumaquill_image.png";
    s.filterIndex = 2;
    return s;
  }
  const std::filesystem::path p(sourceFileName);
  std::string ext = LowerExtension(sourceFileName);
  // Propose only what the save accepts; everything else (BMP, GIF, TIFF, ...) becomes PNG.
  if (SaveFormatFor(sourceFileName) == SaveFormat::Invalid) ext = ".png";
  s.folder = p.parent_path().string();
  s.fileName = p.stem().string() + "_LQ" + ext;
  s.filterIndex = ext == ".jpg" || ext == ".jpeg" ? 1 : ext == ".webp" ? 3 : 2;
  return s;
}

}  // namespace lq
