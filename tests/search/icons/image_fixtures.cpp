/*
 * Turns small pictures into encoded image files held in strings, as input for decoder tests. A
 * colour pattern is laid out first, and each writer then reads it pixel by pixel or hands its
 * buffer to a library. BMP and ICO are put together by hand from shared row and palette helpers;
 * WebP, GIF and TIFF go through libwebp, giflib and libtiff. Formats with a palette collect the
 * colours first and look each pixel up in that same list afterwards.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <stdexcept>

#include "temp_directory.h"

namespace kelvo::testing {
namespace {

// Appends the low 16 bits, lowest byte first: 0x1234 becomes 34 12. Higher bits are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Lists colours in order of first appearance, row by row from the top. Alpha is ignored, so two
// pixels that differ in alpha alone share one entry.
std::vector<Rgba> distinct_colours(const thumbnail::Image& image) {
  std::vector<Rgba> colours;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgba p = pixel(image, x, y);
      if (std::none_of(colours.begin(), colours.end(),
                       [&](const Rgba& c) { return c.r == p.r && c.g == p.g && c.b == p.b; }))
        colours.push_back(p);
    }
  return colours;
}

// Must compare the same three channels as distinct_colours, or a colour collected there might not
// be found here. A missing colour throws, so no wrong index reaches the file.
std::size_t index_of(const std::vector<Rgba>& colours, const Rgba& p) {
  for (std::size_t i = 0; i < colours.size(); ++i)
    if (colours[i].r == p.r && colours[i].g == p.g && colours[i].b == p.b) return i;
  throw std::logic_error("colour not in the palette");
}

// The rows of a bitmap, padded to 4 bytes, in stored order.
std::string bitmap_rows(const thumbnail::Image& image, std::uint16_t bits, bool bitfields,
                        bool top_down, const std::vector<Rgba>& palette) {
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const std::size_t stride = (std::size_t(image.width) * bits + 31) / 32 * 4;
  std::string out;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Bitmaps normally store the bottom row first: with 3 rows, stored row 0 is picture row 2.
    const std::uint32_t y = top_down ? row : image.height - 1 - row;
    std::string line(stride, '\0');
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgba p = pixel(image, x, y);
      if (bits <= 8) {
        const std::size_t index = index_of(palette, p);
        // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4 and pixel
        // 1 by 0 within the same byte; at 1 bit, pixel 3 is shifted by 4. The row starts as zeros,
        // so indexes can be OR-ed in.
        line[x * bits / 8] |= char(index << (8 - bits - (x * bits) % 8));
      } else if (bits == 16) {
        // 5-6-5 with masks, else 5-5-5.
        const std::uint32_t value = bitfields ? ((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3)
                                              : ((p.r >> 3) << 10) | ((p.g >> 3) << 5) | (p.b >> 3);
        // The value goes in low byte first: pure red in 5-5-5 is 31 << 10 = 0x7C00, stored as 00
        // 7C.
        line[x * 2] = char(value & 0xFF), line[x * 2 + 1] = char(value >> 8);
      } else {
        const std::size_t at = std::size_t(x) * (bits / 8);
        line[at] = char(p.b), line[at + 1] = char(p.g), line[at + 2] = char(p.r);
        // Without masks the fourth byte is written as 0 even for opaque pixels, so a decoder that
        // took it for alpha would return a fully clear picture.
        if (bits == 32) line[at + 3] = char(bitfields ? p.a : 0);
      }
    }
    out += line;
  }
  return out;
}

// Entries are blue, green, red. The 12-byte header goes with 3-byte entries, the longer ones with
// 4, where the last byte is zero.
std::string palette_bytes(const std::vector<Rgba>& palette, std::size_t entry) {
  std::string out;
  for (const Rgba& c : palette) {
    out += char(c.b), out += char(c.g), out += char(c.r);
    if (entry == 4) out += '\0';
  }
  return out;
}

std::string encode_webp(const thumbnail::Image& image) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  // Without exact, the encoder may change the colour of fully transparent pixels, and the exact
  // comparison in the tests could fail.
  config.exact = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  // Set before the import so that the pixels are kept as ARGB; converting them to YUV would lose
  // colour. Width and height are likewise needed before the import.
  picture.use_argb = 1;
  picture.width = int(image.width), picture.height = int(image.height);
  WebPPictureImportRGBA(&picture, image.rgba.data(), int(image.width * 4));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded = WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  // The bytes are copied out before the writer's memory is released, and a failed encode throws
  // only after both picture and writer are freed.
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!encoded) throw std::runtime_error("WebP encoding failed");
  return out;
}

// Output callback for giflib. UserData is the string handed to EGifOpen, and returning the full
// length reports that everything was written.
int gif_write(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
  return length;
}

}  // namespace

// Pixel (x, y) takes colour (x + 2 * y) % count, so with five colours (4, 1) takes entry 1. Each
// row is shifted by two against the one above; with two colours that shift vanishes and all rows
// look alike. The list must not be empty, as its size is the divisor.
thumbnail::Image pattern(std::uint32_t width, std::uint32_t height,
                         const std::vector<Rgba>& colours) {
  thumbnail::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba& c = colours[(x + 2 * y) % colours.size()];
      std::uint8_t* p = &image.rgba[(std::size_t(y) * width + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  return image;
}

Rgba pixel(const thumbnail::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::string bmp(const thumbnail::Image& image, const BmpOptions& options) {
  const std::vector<Rgba> palette =
      options.bits <= 8 ? distinct_colours(image) : std::vector<Rgba>{};
  // The palette entry size follows the header and has to agree with the space counted in the pixel
  // offset below.
  const std::size_t entry = options.header == 12 ? 3 : 4;
  std::string info;
  put32(info, options.header);
  if (options.header == 12) {
    put16(info, image.width), put16(info, image.height), put16(info, 1), put16(info, options.bits);
  } else {
    put32(info, image.width);
    // A negative height marks rows stored from the top: 3 becomes 0xFFFFFFFD. The flag passed to
    // bitmap_rows has to agree, or the picture comes out flipped.
    put32(info, options.top_down ? std::uint32_t(-std::int32_t(image.height)) : image.height);
    put16(info, 1), put16(info, options.bits);
    put32(info, options.bitfields ? 3 : 0);
    put32(info, 0), put32(info, 2835), put32(info, 2835);
    put32(info, std::uint32_t(palette.size())), put32(info, 0);
    // Compression 3 announces channel masks. After a 40-byte header they are three extra words, 52
    // bytes in all; in a longer header the same place lies inside it, and a fourth word holds the
    // alpha mask.
    if (options.bitfields) {
      const bool wide = options.bits == 32;
      put32(info, wide ? 0xFF0000 : 0xF800), put32(info, wide ? 0xFF00 : 0x07E0);
      put32(info, wide ? 0xFF : 0x1F);
      if (options.header > 40) put32(info, wide ? 0xFF000000 : 0);
    }
    // Grows the block to the declared header size and never shortens it: 56 bytes become 124,
    // while 40 plus masks stays at 52.
    info.resize(std::max<std::size_t>(info.size(), options.header), '\0');
  }
  const std::string colours = palette_bytes(palette, entry);
  const std::string rows =
      bitmap_rows(image, options.bits, options.bitfields, options.top_down, palette);
  std::string out = "BM";
  // Pixels start after the 14-byte file header, the info block and the palette, in the same order
  // as the parts are joined below.
  const std::uint32_t offset = std::uint32_t(14 + info.size() + colours.size());
  put32(out, std::uint32_t(offset + rows.size())), put32(out, 0), put32(out, offset);
  return out + info + colours + rows;
}

std::string icon_bitmap(const thumbnail::Image& image, std::uint16_t bits) {
  const std::vector<Rgba> palette = bits <= 8 ? distinct_colours(image) : std::vector<Rgba>{};
  std::string info;
  // An icon entry has no file header, and its height covers colour rows and mask together: a
  // picture of 5 rows is declared as 10.
  put32(info, 40), put32(info, image.width), put32(info, image.height * 2);
  put16(info, 1), put16(info, bits), put32(info, 0), put32(info, 0), put32(info, 0), put32(info, 0);
  put32(info, std::uint32_t(palette.size())), put32(info, 0);
  // 32-bit entries carry alpha in the fourth byte.
  std::string rows = bitmap_rows(image, bits, bits == 32, false, palette);
  // The mask has one bit per pixel, padded to 4 bytes per row: 6 pixels take 4 bytes, 256 take 32.
  const std::size_t stride = (image.width + 31) / 32 * 4;
  std::string mask;
  // Mask rows run bottom to top like the colour rows. A set bit cuts the pixel out, and this
  // happens for alpha 0 alone; partial alpha survives only in 32-bit entries.
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::string line(stride, '\0');
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (pixel(image, x, image.height - 1 - row).a == 0) line[x / 8] |= char(0x80 >> (x % 8));
    mask += line;
  }
  return info + palette_bytes(palette, 4) + rows + mask;
}

std::string ico(const std::vector<IconEntry>& entries) {
  std::string out;
  put16(out, 0), put16(out, 1), put16(out, std::uint32_t(entries.size()));
  // The data begins after the 6-byte header and 16 bytes per entry, so at 54 for three entries.
  // The offset then grows by each entry's size, which holds because the data is appended in the
  // same order.
  std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
  for (const auto& entry : entries) {
    // A side of 256 does not fit in a byte and becomes 0, which the format reads as 256.
    out += char(entry.width & 0xFF), out += char(entry.height & 0xFF), out += '\0', out += '\0';
    put16(out, 1), put16(out, entry.bits);
    put32(out, std::uint32_t(entry.bytes.size())), put32(out, offset);
    offset += std::uint32_t(entry.bytes.size());
  }
  for (const auto& entry : entries) out += entry.bytes;
  return out;
}

std::string webp_lossless(const thumbnail::Image& image) { return encode_webp(image); }

std::string webp_animation(const thumbnail::Image& first, const thumbnail::Image& second) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(first.width), int(first.height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  int timestamp = 0;
  // Frames start at 0 and 100 ms. The picture can be freed after each step because the encoder
  // keeps its own copy.
  for (const thumbnail::Image* frame : {&first, &second}) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = int(frame->width), picture.height = int(frame->height);
    WebPPictureImportRGBA(&picture, frame->rgba.data(), int(frame->width * 4));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // The null frame closes the sequence at 200 ms, which gives the second frame its duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  const bool assembled = WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  if (!assembled) throw std::runtime_error("WebP animation failed");
  return out;
}

std::string gif(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames) {
  // Index 0 is transparent; the others are the frames' opaque colours.
  std::vector<Rgba> colours{{0, 0, 0, 0}};
  for (const auto& frame : frames)
    for (const Rgba& c : distinct_colours(frame.image))
      if (c.a && std::none_of(colours.begin() + 1, colours.end(), [&](const Rgba& k) {
            return k.r == c.r && k.g == c.g && k.b == c.b;
          }))
        colours.push_back(c);
  // giflib takes colour maps whose size is a power of two: five opaque colours and the transparent
  // one make 6, rounded up to 8.
  int size = 2;
  while (size < int(colours.size())) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  for (std::size_t i = 0; i < colours.size(); ++i)
    map->Colors[i] = GifColorType{colours[i].r, colours[i].g, colours[i].b};
  std::string out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, gif_write, &error);
  EGifSetGifVersion(file, true);
  EGifPutScreenDesc(file, int(width), int(height), 8, 0, map);
  for (const auto& frame : frames) {
    // Names index 0 as transparent. The block applies to the image that follows, so it is written
    // before every frame's description.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, 0};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    const thumbnail::Image& image = frame.image;
    EGifPutImageDesc(file, frame.left, frame.top, int(image.width), int(image.height),
                     frame.interlace, nullptr);
    std::vector<int> order;
    if (frame.interlace) {
      // giflib stores lines in the order they are handed over, so the caller must produce the four
      // interlace passes itself.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int row = start; row < int(image.height); row += step) order.push_back(row);
    } else {
      for (int row = 0; row < int(image.height); ++row) order.push_back(row);
    }
    for (const int row : order) {
      std::vector<GifPixelType> line(image.width);
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const Rgba p = pixel(image, x, row);
        // The lookup runs on the list without index 0, hence the 1 added back. Any alpha other
        // than 0 is written as opaque.
        line[x] = p.a ? GifPixelType(1 + index_of({colours.begin() + 1, colours.end()}, p)) : 0;
      }
      EGifPutLine(file, line.data(), int(image.width));
    }
  }
  // Closing writes the end of the file through gif_write, so out is complete only after this call.
  // The map is still ours to free, as giflib works on its own copy.
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  return out;
}

std::string tiff(const thumbnail::Image& image, const TiffOptions& options) {
  TempDir dir;
  const auto path = dir / "picture.tif";
  // The second letter picks the byte order: b for big-endian, l for little-endian.
  TIFF* file = TIFFOpen(path.c_str(), options.big_endian ? "wb" : "wl");
  TIFFSetField(file, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(file, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, options.channels);
  TIFFSetField(file, TIFFTAG_PHOTOMETRIC,
               options.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, options.rows_per_strip);
  // The fourth channel has to be declared, or a reader would not know that it is alpha or that the
  // colours are not multiplied by it.
  if (options.channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(file, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<std::uint8_t> line(std::size_t(image.width) * options.channels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgba p = pixel(image, x, y);
      const std::uint8_t values[4] = {p.r, p.g, p.b, p.a};
      // Copies the first channels of red, green, blue, alpha, so one channel means red alone. The
      // count must not exceed 4.
      std::copy_n(values, options.channels, &line[std::size_t(x) * options.channels]);
    }
    TIFFWriteScanline(file, line.data(), y, 0);
  }
  // Closing writes the directory after the pixels, so the file can be read back only from here on.
  TIFFClose(file);
  return read_file(path);
}

}  // namespace kelvo::testing
