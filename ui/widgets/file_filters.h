// Name filters of the studio's file dialogs, shared by the main window and
// the side tools.
#pragma once

#include <QStringList>

// Every format that decodes, in either case (the file system's names are
// case-sensitive and cameras write upper-case names).
#define LQ_IMAGE_PATTERNS                                                                 \
  "*.jpg;*.jpeg;*.png;*.webp;*.tif;*.tiff;*.bmp;*.gif;*.heic;*.heif;*.avif;"              \
  "*.JPG;*.JPEG;*.PNG;*.WEBP;*.TIF;*.TIFF;*.BMP;*.GIF;*.HEIC;*.HEIF;*.AVIF"

namespace lq::studio {

inline constexpr const char* kOpenFilter = "Image Files|" LQ_IMAGE_PATTERNS "|All Files|*.*";
inline constexpr const char* kSaveFilter = "JPEG Image|*.jpg;*.jpeg|PNG Image|*.png|WebP Image|*.webp|All Files|*.*";
inline constexpr const char* kPresetFilter = "Lumaquill Parameters (*.lqk)|*.lqk|All Files (*.*)|*.*";

// "Name|*.a;*.b|..." as Qt's name filters ("Name (*.a *.b)") with the names
// translated; "*.*" matches every file, with or without an extension.
QStringList QtFilters(const char* filter);

// Every picture that decodes, then every file, under the given captions.
QStringList ImageOpenFilters(const char* imagesCaption = "Image Files", const char* allCaption = "All Files");

}  // namespace lq::studio
