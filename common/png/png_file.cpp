/*
 * Converts a Picture to and from PNG bytes with libpng when KVR_HAVE_LIBPNG is set; otherwise
 * Encode and Decode only report that no PNG library is present. Write and Read wrap Encode and
 * Decode with whole-file I/O, and every failure returns false with its message stored through the
 * optional error pointer. Inside libpng, errors go to OnError, which stores the text in the Work
 * object and longjmps back to the setjmp in Encode or Decode. For that reason, everything those
 * functions need after the jump lives in the heap-allocated Work.
 */
#include "common/png/png_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#if KVR_HAVE_LIBPNG
#include <png.h>
#endif

namespace kvr::png {
namespace {

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool Consistent(const Picture& picture, std::string* error) {
  // Both sides are limited to 1 << 15 = 32768 pixels, the same bound that Decode applies.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > 1 << 15 || picture.height > 1 << 15)
    return Fail(error, "picture size out of range");
  // The enum's value serves as the byte count per pixel. For example, a 100 × 50 RGB picture needs
  // 100 × 50 × 3 = 15000 bytes.
  size_t expected = static_cast<size_t>(picture.width) * picture.height * static_cast<size_t>(picture.channels);
  if (picture.pixels.size() != expected) return Fail(error, "pixel count does not match the picture size");
  return true;
}

}  // namespace

#if KVR_HAVE_LIBPNG

namespace {

// libpng reports errors by longjmp; the message is kept for the caller.
void OnError(png_structp png, png_const_charp message) {
  // The error pointer is the &work->message that was passed when the struct was created.
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message;
  // png_longjmp does not return; control resumes at the setjmp in Encode or Decode.
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  // Each chunk that libpng writes is appended to the vector given to png_set_write_fn.
  out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t offset;
};
void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Reading past the end raises png_error, which goes through OnError and its longjmp, so Decode
  // fails with "file ends early".
  if (reader->offset + length > reader->bytes->size()) png_error(png, "file ends early");
  std::memcpy(data, reader->bytes->data() + reader->offset, length);
  reader->offset += length;
}

struct Work {
  std::string message;
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
  Reader reader{nullptr, 0};
  Picture picture;
};

int ColourType(Channels channels) {
  switch (channels) {
    case Channels::Grey: return PNG_COLOR_TYPE_GRAY;
    case Channels::Rgb: return PNG_COLOR_TYPE_RGB;
    case Channels::Rgba: return PNG_COLOR_TYPE_RGBA;
  }
  // This is reached only for a value outside the three enumerators.
  return PNG_COLOR_TYPE_RGB;
}

}  // namespace

bool Available() { return true; }

bool Encode(const Picture& picture, std::vector<uint8_t>& out, std::string* error) {
  if (!Consistent(picture, error)) return false;
  // Everything libpng's longjmp may skip over lives on the heap.
  auto work = std::make_unique<Work>();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &work->message, OnError, OnWarning);
  if (!png) return Fail(error, "libpng could not start");
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero after OnError jumps back. A missing info struct takes the same path,
  // and both paths destroy the structs.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Fail(error, "PNG encoding failed: " + work->message);
  }
  std::vector<uint8_t>& result = work->bytes;
  std::vector<png_bytep>& rows = work->rows;
  rows.resize(static_cast<size_t>(picture.height));
  png_set_write_fn(png, &result, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               ColourType(picture.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  size_t stride = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.channels);
  // The row pointers point into the picture's own pixels, so nothing is copied. The const_cast
  // exists only because libpng's row type is non-const.
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(picture.pixels.data() + y * stride);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // `out` is replaced only after the whole encoding has succeeded.
  out = std::move(result);
  return true;
}

bool Decode(const std::vector<uint8_t>& bytes, Picture& picture, std::string* error) {
  // The 8-byte PNG signature is checked before libpng is started.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return Fail(error, "not a PNG file");
  auto work = std::make_unique<Work>();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &work->message, OnError, OnWarning);
  if (!png) return Fail(error, "libpng could not start");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Fail(error, "PNG decoding failed: " + work->message);
  }
  work->reader = Reader{&bytes, 0};
  Picture& result = work->picture;
  std::vector<png_bytep>& rows = work->rows;
  png_set_read_fn(png, &work->reader, ReadBytes);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  // This png_error also longjmps to the setjmp above, so an oversized image fails like any other
  // decoding error.
  if (width > 1u << 15 || height > 1u << 15) png_error(png, "picture too large");
  // Palette and low-depth images expand to 8 bits, 16-bit samples are cut to 8, and grey with
  // alpha becomes RGBA. The result therefore has 1, 3 or 4 channels; grey with alpha, for
  // instance, ends up as 4 channels, which is Rgba.
  png_set_expand(png);
  png_set_strip_16(png);
  int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  result.channels = channels == 1 ? Channels::Grey : channels == 3 ? Channels::Rgb : Channels::Rgba;
  // The row size is taken after png_read_update_info, so it reflects the transforms. For example,
  // a 100-pixel-wide RGB row is 300 bytes.
  size_t stride = png_get_rowbytes(png, info);
  result.pixels.resize(stride * height);
  rows.resize(height);
  for (size_t y = 0; y < height; ++y) rows[y] = result.pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // `picture` is overwritten only when decoding succeeds.
  picture = std::move(result);
  return true;
}

#else

bool Available() { return false; }

bool Encode(const Picture& picture, std::vector<uint8_t>&, std::string* error) {
  // An inconsistent picture still reports its own fault before the missing library is reported.
  if (!Consistent(picture, error)) return false;
  return Fail(error, "this build has no PNG library");
}

bool Decode(const std::vector<uint8_t>&, Picture&, std::string* error) {
  return Fail(error, "this build has no PNG library");
}

#endif

bool Write(const std::string& path, const Picture& picture, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!Encode(picture, bytes, error)) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a file that never opened also fails here.
  if (!file) return Fail(error, "cannot write " + path);
  return true;
}

bool Read(const std::string& path, Picture& picture, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(error, "cannot open " + path);
  // The whole file is read into memory before decoding.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return Decode(bytes, picture, error);
}

}  // namespace kvr::png
