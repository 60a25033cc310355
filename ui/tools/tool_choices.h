// What the texture and frame selectors remember between uses: the loaded
// pictures and the last choice, kept by the main window for the whole run.
// The texture's picture, strength and scale live in the effect driver, which
// applies them to results while the "Add texture" switch is on.
#pragma once

#include <QString>

#include "effects/overlay/frame.h"
#include "engine/gfx/image.h"
#include "ui/tools/tool_pictures.h"

namespace lq::studio {

struct TextureChoice {
  bool StoredTextureSettingsValid = false;
  QString StoredTextureName;
  int StoredTextureNumber = 1;
  bool StoredTextureIsCustom = false;
};

struct SideToolChoices {
  ToolPictureList TextureList{ToolPictureKind::Texture};
  ToolPictureList FrameList{ToolPictureKind::Frame};
  TextureChoice Texture;
  TFrameSettings Frame;
  // The frame picture "Apply frame" uses: the one chosen last.
  Image FrameImage;
};

}  // namespace lq::studio
