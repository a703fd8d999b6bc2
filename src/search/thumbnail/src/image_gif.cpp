// GIF through giflib, record by record up to the first frame only, so a long
// animation costs no more than its first picture. The frame is placed on the
// logical screen; what it does not cover stays transparent.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

// The read cursor giflib carries in UserData. `at` never passes bytes.size(), so the subtraction
// in read_from_memory cannot wrap.
struct Source {
  std::string_view bytes;
  std::size_t at = 0;
};

// Copies at most what is left and returns that count; giflib takes a count below `length` as a
// failed read, which is how truncated input surfaces as an error.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(length, source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, CloseGif>;

Unexpected<std::string> gif_error(int code) {
  // GifErrorString returns null for codes it does not know.
  const char* text = GifErrorString(code);
  return Unexpected(std::string("GIF: ") + (text ? text : "unreadable"));
}

// The transparent colour index set by a graphics control block, or -1.
Expected<int, std::string> skip_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
  int transparent = -1;
  // A block starts with its own length byte, so the control data begins at block + 1.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    GraphicsControlBlock control;
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparent = control.TransparentColor;
  }
  // The remaining sub-blocks must be read up to the null that ends them, or the next record type
  // would be read from the middle of this extension.
  while (block)
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
  return transparent;
}

// Call it right after an image record was announced. Pixels are written straight to their final
// rows, so interlacing needs no second buffer.
Expected<Image, std::string> read_frame(GifFileType* gif, int transparent,
                                        std::uint64_t max_pixels) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
  const GifImageDesc& frame = gif->Image;
  // A frame's own colour table takes precedence over the one shared by the file.
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours) return Unexpected(std::string("GIF: no colour table"));
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
    return Unexpected(std::string("GIF: empty frame"));
  // A screen smaller than its frame grows to hold it.
  const std::uint64_t width = std::max<std::uint64_t>(gif->SWidth, frame.Left + frame.Width);
  const std::uint64_t height = std::max<std::uint64_t>(gif->SHeight, frame.Top + frame.Height);
  // Checked again although decode_gif checked the screen, because the frame's offset and size may
  // have enlarged the canvas.
  if (over_limit(width, height, max_pixels)) return pixel_limit_error();
  Image image{std::uint32_t(width), std::uint32_t(height), {}};
  // resize fills with zeros, so every pixel the loops below skip stays transparent.
  image.rgba.resize(std::size_t(width) * height * 4);
  std::vector<GifPixelType> line(frame.Width);
  // Interlaced frames store every 8th row from 0, every 8th from 4, every
  // 4th from 2, then every 2nd from 1.
  constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    // With 10 interlaced rows the passes visit 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and
    // 9. Without interlacing, one pass takes every row.
    const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
      // On a canvas 100 wide, row 0 of a frame at Left 10, Top 5 starts at byte (5 * 100 + 10) * 4
      // = 2040.
      std::uint8_t* out = &image.rgba[(std::size_t(frame.Top + row) * width + frame.Left) * 4];
      for (int x = 0; x < frame.Width; ++x, out += 4) {
        const int index = line[x];
        // An index beyond the colour table is left transparent too, which also keeps the lookup
        // below in bounds.
        if (index == transparent || index >= colours->ColorCount) continue;
        const GifColorType& colour = colours->Colors[index];
        out[0] = colour.Red, out[1] = colour.Green, out[2] = colour.Blue, out[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace

Expected<Image, std::string> decode_gif(std::string_view bytes, std::uint64_t max_pixels) {
  // Declared before the handle so that it outlives the decoder that points to it.
  Source source{bytes};
  int error = 0;
  GifHandle gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return gif_error(error);
  if (over_limit(gif->SWidth, gif->SHeight, max_pixels)) return pixel_limit_error();
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_error(gif->Error);
    if (record == IMAGE_DESC_RECORD_TYPE) return read_frame(gif.get(), transparent, max_pixels);
    if (record == TERMINATE_RECORD_TYPE) return Unexpected(std::string("GIF: no frame"));
    if (record != EXTENSION_RECORD_TYPE) return Unexpected(std::string("GIF: unknown record"));
    auto control = skip_extension(gif.get());
    if (!control) return Unexpected(control.error());
    // An extension that names no transparent colour, such as a comment between the control block
    // and the frame, keeps the index found earlier.
    if (*control >= 0) transparent = *control;
  }
}

}  // namespace kelvo::thumbnail
