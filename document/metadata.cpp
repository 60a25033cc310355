/*
 * Moves photo metadata from a picture that is read to the pictures written from it, using the
 * Exiv2 library. ReadImageMetadata parses Exif, XMP and IPTC and stores each as a serialised block
 * in an ImageMetadata. The output functions decode those blocks again, set the new size, upright
 * orientation and resolution, and wrap the result as JPEG segments, PNG chunks or WebP chunks.
 * Every public function opens an Exiv2Session first, which holds one global mutex for the whole
 * call and sends library warnings to a log for that call. The Locked and Xmp helpers expect that
 * session to be held already.
 */
#include "document/metadata.h"

#include <exiv2/exiv2.hpp>
#include <webp/mux.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

namespace lq {

namespace {

// The library keeps process-wide state (its XMP toolkit, its log handler) and
// is not safe to drive from several threads at once; metadata work is small,
// so one lock serialises it.
std::mutex g_exiv2;
// CollectLog writes here for the session in progress. It is null between sessions and for sessions
// that pass no log, and warnings are then dropped.
std::vector<std::string>* g_log = nullptr;  // guarded by g_exiv2

// Installed as the library's log handler. It keeps only warnings and worse and strips trailing
// line breaks so each message is one entry. It drops the message when no session log is set or
// when the text is empty after trimming.
void CollectLog(int level, const char* s) {
  if (level < Exiv2::LogMsg::warn || !g_log || !s) return;
  std::string line(s);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) g_log->push_back(line);
}

// Lock callback handed to the XMP toolkit's initialisation, which calls it with true to take the
// recursive mutex passed as m and with false to release it.
void XmpLock(void* m, bool lock) {
  auto* mu = static_cast<std::recursive_mutex*>(m);
  if (lock)
    mu->lock();
  else
    mu->unlock();
}

// Holds the library for one piece of work, its messages going to `log`.
class Exiv2Session {
 public:
  // lock_ takes g_exiv2 before the body runs, so the one-time set-up and the g_log change both
  // happen under the lock. call_once installs the handler, the warning level and the XMP toolkit
  // once per process. xmpMutex is static, so the pointer given to the toolkit stays valid for the
  // life of the process.
  explicit Exiv2Session(std::vector<std::string>* log) : lock_(g_exiv2) {
    static std::once_flag once;
    static std::recursive_mutex xmpMutex;
    std::call_once(once, [] {
      Exiv2::LogMsg::setHandler(CollectLog);
      Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
      Exiv2::XmpParser::initialize(XmpLock, &xmpMutex);
    });
    g_log = log;
  }
  // g_log is cleared in the body, which runs before lock_ is destroyed, so a later session never
  // writes into a vector whose owner has gone.
  ~Exiv2Session() { g_log = nullptr; }

 private:
  std::lock_guard<std::mutex> lock_;
};

// Serialises Exif as a bare TIFF structure in the given byte order, the same form that
// ImageMetadata::exif keeps.
std::vector<uint8_t> EncodeExif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, exif);
  return std::vector<uint8_t>(blob.begin(), blob.end());
}

// Only the groups every reader knows survive a size squeeze.
bool IsCoreGroup(const std::string& group) {
  return group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop";
}

void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Writes 0xFF, the segment code, a big-endian length, the header and the body. The length counts
// its own two bytes and the header but not the marker: a 6-byte header with a 1000-byte body gives
// 1008. A segment longer than 0xFFFF cannot be stored, so it is skipped without any report.
void JpegSegment(std::vector<uint8_t>& out, uint8_t marker, const std::string& head, const uint8_t* body,
                 size_t n) {
  const size_t len = 2 + head.size() + n;
  if (len > 0xFFFF) return;  // does not fit a segment: left out
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(uint8_t(len >> 8));
  out.push_back(uint8_t(len));
  Append(out, head.data(), head.size());
  Append(out, body, n);
}

// The length field counts only the data. The CRC-32 covers the type and the data but not the
// length, which is why at records the offset just after the length field. The size is narrowed to
// 32 bits.
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t n = uint32_t(data.size());
  const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  Append(out, len, 4);
  const size_t at = out.size();
  Append(out, type, 4);
  Append(out, data.data(), data.size());
  const uint32_t crc = uint32_t(crc32(0, out.data() + at, uInt(4 + data.size())));
  const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  Append(out, c, 4);
}

// The XMP of a written picture: orientation upright, size updated, no thumbnails;
// with `withIptc`, the IPTC values too (for formats that have no IPTC place).
std::string XmpForOutput(const ImageMetadata& m, int width, int height, bool withIptc) {
  // A packet that fails to parse gives an empty result rather than a partial one.
  Exiv2::XmpData xmp;
  if (!m.xmp.empty() && Exiv2::XmpParser::decode(xmp, m.xmp) != 0) return {};
  // IPTC is merged in only when it decodes; damaged IPTC is ignored and the XMP is written without
  // it.
  if (withIptc && !m.iptc.empty()) {
    Exiv2::IptcData iptc;
    if (Exiv2::IptcParser::decode(iptc, m.iptc.data(), uint32_t(m.iptc.size())) == 0)
      Exiv2::copyIptcToXmp(iptc, xmp);
  }
  if (xmp.empty()) return {};
  // Existing properties are only rewritten here, never added, so a packet with no orientation,
  // size or colour-space field still has none afterwards.
  if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end()) xmp["Xmp.tiff.Orientation"] = "1";
  for (const char* key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"})
    if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = std::to_string(width);
  for (const char* key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"})
    if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = std::to_string(height);
  if (xmp.findKey(Exiv2::XmpKey("Xmp.exif.ColorSpace")) != xmp.end()) xmp["Xmp.exif.ColorSpace"] = "1";
  // erase returns the following iterator, so the loop advances with next only on entries it keeps.
  for (auto it = xmp.begin(); it != xmp.end();) {
    const std::string key = it->key();
    const bool drop = key.rfind("Xmp.xmp.Thumbnails", 0) == 0 || key == "Xmp.photoshop.ICCProfile";
    it = drop ? xmp.erase(it) : std::next(it);
  }
  std::string packet;
  if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
    return {};
  return packet;
}

// The caller must hold the session lock. A missing or undecodable source Exif starts a fresh block
// in little-endian order; otherwise the source byte order is kept.
std::vector<uint8_t> ExifForOutputLocked(const ImageMetadata& m, int width, int height) {
  Exiv2::ExifData exif;
  Exiv2::ByteOrder order = Exiv2::littleEndian;
  if (!m.exif.empty()) {
    order = Exiv2::ExifParser::decode(exif, m.exif.data(), uint32_t(m.exif.size()));
    if (order == Exiv2::invalidByteOrder) {
      exif.clear();
      order = Exiv2::littleEndian;
    }
  }
  Exiv2::ExifThumb(exif).erase();
  // These tags describe the source's pixel layout (size and strip positions), which no longer
  // holds for the new pixels. They are removed rather than updated.
  for (const char* key : {"Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.StripOffsets",
                          "Exif.Image.StripByteCounts", "Exif.Image.RowsPerStrip"}) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
  }
  // Orientation 1 because the written pixels are upright. Resolution is 300 per inch (unit 2),
  // whatever the source said.
  exif["Exif.Image.Orientation"] = uint16_t(1);
  exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
  exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  // The pixels are sRGB now, whatever the camera recorded them in.
  exif["Exif.Photo.ColorSpace"] = uint16_t(1);
  {
    // The interoperability index is rewritten only when it already exists, to agree with the sRGB
    // colour space set above.
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
    if (it != exif.end()) it->setValue("R98");
  }
  exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
  exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
  std::vector<uint8_t> out = EncodeExif(exif, order);
  // A JPEG segment holds 65533 bytes: maker notes and the like give way first.
  if (out.size() + 8 > 0xFFFF) {
    // Keeps only tags whose group passes IsCoreGroup, so maker notes and other IFDs are removed,
    // and then encodes the block again.
    for (auto it = exif.begin(); it != exif.end();) it = IsCoreGroup(it->groupName()) ? std::next(it) : exif.erase(it);
    out = EncodeExif(exif, order);
  }
  // The +8 is the two length bytes plus the six-byte Exif header that JpegSegment adds. A block of
  // 65527 bytes just fits (65527 + 8 = 65535), and anything larger after trimming is dropped
  // entirely.
  if (out.size() + 8 > 0xFFFF) out.clear();
  return out;
}

}  // namespace

// Library warnings and caught exceptions go into a local log. Each entry is then copied to
// warnings with a "metadata: " prefix, so the caller sees them even when the work stopped partway.
// Only JPEG, PNG, WebP and TIFF go through the library's container parser.
ImageMetadata ReadImageMetadata(const uint8_t* data, size_t size, const std::vector<uint8_t>& decoderExif,
                                std::vector<std::string>* warnings) {
  ImageMetadata m;
  std::vector<std::string> log;
  try {
    Exiv2Session session(&log);
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::littleEndian;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    // Containers the library reads; the others (HEIF) give their Exif block through the decoder.
    const ImageFormat format = DetectImageFormat(data, size);
    const bool readable = format == ImageFormat::Jpeg || format == ImageFormat::Png ||
                          format == ImageFormat::WebP || format == ImageFormat::Tiff;
    try {
      // For other formats image is a null pointer of the same type, so the block below is skipped.
      auto image = readable ? Exiv2::ImageFactory::open(data, long(size)) : decltype(Exiv2::ImageFactory::open(data, long(size)))();
      if (image.get()) {
        image->readMetadata();
        exif = image->exifData();
        // The byte order is taken from the container only when it reports one; otherwise
        // little-endian stays.
        if (image->byteOrder() != Exiv2::invalidByteOrder) order = image->byteOrder();
        xmp = image->xmpData();
        iptc = image->iptcData();
      }
    } catch (const std::exception& e) {
      // A container parse failure is logged and the work carries on, so decoderExif can still
      // supply Exif below.
      log.push_back(e.what());
    }
    // decoderExif is used only when the container gave no Exif, so a block found in the container
    // takes priority.
    if (exif.empty() && !decoderExif.empty()) {
      try {
        order = Exiv2::ExifParser::decode(exif, decoderExif.data(), uint32_t(decoderExif.size()));
      } catch (const std::exception& e) {
        log.push_back(e.what());
        order = Exiv2::invalidByteOrder;
      }
      // A block that cannot be decoded is cleared rather than passed on partly filled, and a
      // warning is logged.
      if (order == Exiv2::invalidByteOrder) {
        exif.clear();
        order = Exiv2::littleEndian;
        log.push_back("damaged Exif block");
      }
    }
    // Each kind is re-encoded from the parsed data, so the stored blocks are in the library's
    // serialised form. A kind with no data stays empty.
    if (!exif.empty()) m.exif = EncodeExif(exif, order);
    if (!xmp.empty())
      Exiv2::XmpParser::encode(m.xmp, xmp, Exiv2::XmpParser::useCompactFormat);
    if (!iptc.empty()) {
      Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
      if (buf.size_ > 0) m.iptc.assign(buf.pData_, buf.pData_ + buf.size_);
    }
  } catch (const std::exception& e) {
    log.push_back(e.what());
  }
  if (warnings)
    for (const std::string& line : log) warnings->push_back("metadata: " + line);
  return m;
}

// Takes the session lock around ExifForOutputLocked. Any exception gives an empty block.
std::vector<uint8_t> ExifForOutput(const ImageMetadata& m, int width, int height) {
  try {
    Exiv2Session session(nullptr);
    return ExifForOutputLocked(m, width, height);
  } catch (const std::exception&) {
    return {};
  }
}

// Order is Exif APP1, XMP APP1, then IPTC in a Photoshop resource block as APP13. Each piece is
// left out when it is empty or does not fit a segment, and an exception discards everything built
// so far.
std::vector<uint8_t> JpegMetadataSegments(const ImageMetadata& m, int width, int height) {
  std::vector<uint8_t> out;
  try {
    Exiv2Session session(nullptr);
    const std::vector<uint8_t> exif = ExifForOutputLocked(m, width, height);
    // The string is built with an explicit length because a plain literal would stop at the first
    // NUL and lose the two padding bytes.
    if (!exif.empty()) JpegSegment(out, 0xE1, std::string("Exif\0\0", 6), exif.data(), exif.size());
    const std::string xmp = XmpForOutput(m, width, height, false);
    if (!xmp.empty())
      JpegSegment(out, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                  reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
    if (!m.iptc.empty()) {
      Exiv2::IptcData iptc;
      if (Exiv2::IptcParser::decode(iptc, m.iptc.data(), uint32_t(m.iptc.size())) == 0 && !iptc.empty()) {
        // Builds a new resource block that holds only the IPTC record, since no existing block is
        // passed in.
        Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
        if (irb.size_ > 0) JpegSegment(out, 0xED, std::string("Photoshop 3.0\0", 14), irb.pData_, size_t(irb.size_));
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// eXIf holds the TIFF block with no header. XMP goes into an uncompressed iTXt chunk, and IPTC
// goes into a deflated zTXt as a hex text profile. An exception discards all chunks.
std::vector<uint8_t> PngMetadataChunks(const ImageMetadata& m, int width, int height) {
  std::vector<uint8_t> out;
  try {
    Exiv2Session session(nullptr);
    const std::vector<uint8_t> exif = ExifForOutputLocked(m, width, height);
    if (!exif.empty()) PngChunk(out, "eXIf", exif);
    const std::string xmp = XmpForOutput(m, width, height, false);
    if (!xmp.empty()) {
      std::vector<uint8_t> body;
      // Keyword, not compressed, deflate, no language tag, no translated keyword.
      const char head[] = "XML:com.adobe.xmp\0\0\0\0\0";
      // sizeof - 1 drops the literal's own terminator, so the five NULs give the keyword's
      // terminator, compression flag 0, method 0, an empty language tag and an empty translated
      // keyword.
      Append(body, head, sizeof(head) - 1);
      Append(body, xmp.data(), xmp.size());
      PngChunk(out, "iTXt", body);
    }
    if (!m.iptc.empty()) {
      // The raw-profile text many tools read: name, length, then hex lines.
      std::string text = "\niptc\n" + std::string(8 - std::min<size_t>(8, std::to_string(m.iptc.size()).size()), ' ') +
                         std::to_string(m.iptc.size()) + "\n";
      static const char* kHex = "0123456789abcdef";
      // Two lowercase hex digits per byte, with a newline after every 36 bytes (72 characters) and
      // after the last byte. Before this, the length is right-aligned in eight columns: 1234 bytes
      // gives four spaces and then 1234.
      for (size_t i = 0; i < m.iptc.size(); ++i) {
        text += kHex[m.iptc[i] >> 4];
        text += kHex[m.iptc[i] & 15];
        if (i % 36 == 35 || i + 1 == m.iptc.size()) text += '\n';
      }
      // compressBound sizes the buffer for the worst case, and compress2 at level 9 shrinks n to
      // the real length. If compression fails, the IPTC chunk is left out.
      uLongf n = compressBound(uLong(text.size()));
      std::vector<uint8_t> packed(n);
      if (compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) == Z_OK) {
        std::vector<uint8_t> body;
        const char head[] = "Raw profile type iptc\0\0";  // keyword, deflate
        Append(body, head, sizeof(head) - 1);
        Append(body, packed.data(), n);
        PngChunk(out, "zTXt", body);
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// Exif and XMP are built under the session lock, and the lock is released before the mux work.
// With nothing to add, the function returns true and leaves webp untouched. webp is replaced only
// when every mux step succeeds; otherwise it keeps its old bytes and false is returned.
bool AddWebpMetadata(std::vector<uint8_t>& webp, const ImageMetadata& m, int width, int height) {
  std::vector<uint8_t> exif;
  std::string xmp;
  try {
    Exiv2Session session(nullptr);
    exif = ExifForOutputLocked(m, width, height);
    xmp = XmpForOutput(m, width, height, true);
  } catch (const std::exception&) {
    return false;
  }
  if (exif.empty() && xmp.empty()) return true;
  const WebPData in{webp.data(), webp.size()};
  // copy_data 0 makes the mux refer to webp's bytes rather than copy them, so webp must stay
  // unchanged until the mux is deleted. The chunks below are set with copy 1.
  WebPMux* mux = WebPMuxCreate(&in, 0);
  if (!mux) return false;
  bool ok = true;
  if (!exif.empty()) {
    const WebPData chunk{exif.data(), exif.size()};
    ok = ok && WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK;
  }
  if (!xmp.empty()) {
    const WebPData chunk{reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size()};
    ok = ok && WebPMuxSetChunk(mux, "XMP ", &chunk, 1) == WEBP_MUX_OK;
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  // The mux is deleted before webp is overwritten, because it still refers to webp's old buffer.
  WebPMuxDelete(mux);
  if (ok) {
    try {
      webp.assign(assembled.bytes, assembled.bytes + assembled.size);
    } catch (...) {
      ok = false;
    }
  }
  // WebPDataInit above makes this clear valid even when assembly was skipped, so assembled is
  // freed on every path.
  WebPDataClear(&assembled);
  return ok;
}

// Opens the bytes as any format the library detects, not only the four that ReadImageMetadata
// accepts. It lists Exif, then XMP, then IPTC entries in the library's order. Library warnings go
// to a log that is thrown away, and an exception returns whatever was collected before it.
std::vector<std::pair<std::string, std::string>> ListMetadata(const uint8_t* data, size_t size) {
  std::vector<std::pair<std::string, std::string>> out;
  try {
    std::vector<std::string> log;
    Exiv2Session session(&log);
    auto image = Exiv2::ImageFactory::open(data, long(size));
    if (!image.get()) return out;
    image->readMetadata();
    for (const Exiv2::Exifdatum& d : image->exifData()) out.emplace_back(d.key(), d.toString());
    for (const Exiv2::Xmpdatum& d : image->xmpData()) out.emplace_back(d.key(), d.toString());
    for (const Exiv2::Iptcdatum& d : image->iptcData()) out.emplace_back(d.key(), d.toString());
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace lq
