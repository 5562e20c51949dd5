#include "emulator/finger_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

namespace kvr::emulator {

namespace {

// Reads the next whitespace-separated header number, skipping '#' comments.
bool NextNumber(const std::vector<uint8_t>& bytes, size_t* pos, long* value) {
  while (*pos < bytes.size()) {
    if (bytes[*pos] == '#') {
      while (*pos < bytes.size() && bytes[*pos] != '\n') ++*pos;
    } else if (std::isspace(bytes[*pos])) {
      ++*pos;
    } else {
      break;
    }
  }
  if (*pos >= bytes.size() || !std::isdigit(bytes[*pos])) return false;
  long number = 0;
  while (*pos < bytes.size() && std::isdigit(bytes[*pos])) {
    number = number * 10 + (bytes[*pos] - '0');
    if (number > 1000000) return false;
    ++*pos;
  }
  *value = number;
  return true;
}

}  // namespace

bool ParsePgm(const std::vector<uint8_t>& bytes, GreyImage* image, std::string* error) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '2')) {
    *error = "not a PGM image (P5 or P2)";
    return false;
  }
  bool binary = bytes[1] == '5';
  size_t pos = 2;
  long width = 0, height = 0, maxValue = 0;
  if (!NextNumber(bytes, &pos, &width) || !NextNumber(bytes, &pos, &height) || !NextNumber(bytes, &pos, &maxValue) ||
      width <= 0 || height <= 0 || width > 20000 || height > 20000 || maxValue <= 0 || maxValue > 255) {
    *error = "bad PGM header (only 8-bit images are read)";
    return false;
  }
  GreyImage result;
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  result.pixels.resize(count);
  if (binary) {
    ++pos;  // the single whitespace byte after the header
    if (bytes.size() < pos || bytes.size() - pos < count) {
      *error = "PGM image is truncated";
      return false;
    }
    for (size_t i = 0; i < count; ++i) result.pixels[i] = static_cast<uint8_t>(bytes[pos + i] * 255 / maxValue);
  } else {
    for (size_t i = 0; i < count; ++i) {
      long value = 0;
      if (!NextNumber(bytes, &pos, &value) || value > maxValue) {
        *error = "PGM image is truncated or has a value above its maximum";
        return false;
      }
      result.pixels[i] = static_cast<uint8_t>(value * 255 / maxValue);
    }
  }
  *image = std::move(result);
  return true;
}

bool ReadPgm(const std::string& path, GreyImage* image, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParsePgm(bytes, image, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool WritePgm(const std::string& path, const GreyImage& image, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

GreyImage ResampleToSensor(const GreyImage& image, double dpi) {
  if (dpi <= 0 || std::fabs(dpi - kSensorDpi) < 1e-6 || image.width == 0) return image;
  const double scale = kSensorDpi / dpi;
  GreyImage out;
  out.width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    // Pixel centres map onto pixel centres.
    double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, image.height - 1.0);
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, image.height - 1);
    double fy = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, image.width - 1.0);
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, image.width - 1);
      double fx = sx - x0;
      double top = image.At(x0, y0) * (1 - fx) + image.At(x1, y0) * fx;
      double bottom = image.At(x0, y1) * (1 - fx) + image.At(x1, y1) * fx;
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
  }
  return out;
}

namespace {

// Largest value within `radius` of each element of a line of `n` values
// spaced `stride` apart (van Herk's running maximum: the line, padded with
// zeros, cut into blocks of the window's width; every window spans at most
// two blocks, so a suffix maximum and a prefix maximum give its largest).
void RunningMax(std::vector<int>& values, size_t first, size_t stride, int n, int radius, std::vector<int>& prefix,
                std::vector<int>& suffix) {
  const int window = 2 * radius + 1, padded = n + 2 * radius;
  prefix.assign(static_cast<size_t>(padded), 0);
  suffix.assign(static_cast<size_t>(padded), 0);
  auto at = [&](int p) { return p < radius || p >= n + radius ? 0 : values[first + static_cast<size_t>(p - radius) * stride]; };
  for (int p = 0; p < padded; ++p) prefix[p] = p % window == 0 ? at(p) : std::max(prefix[p - 1], at(p));
  for (int p = padded - 1; p >= 0; --p)
    suffix[p] = (p % window == window - 1 || p == padded - 1) ? at(p) : std::max(suffix[p + 1], at(p));
  // Element i's window is padded positions i .. i + 2 radius.
  for (int i = 0; i < n; ++i) values[first + static_cast<size_t>(i) * stride] = std::max(suffix[i], prefix[i + window - 1]);
}

// Largest value within `radius` along rows, then along columns.
std::vector<int> MaxFilter(const GreyImage& image, int radius) {
  const int w = image.width, h = image.height;
  std::vector<int> values(image.pixels.begin(), image.pixels.end()), prefix, suffix;
  for (int y = 0; y < h; ++y) RunningMax(values, static_cast<size_t>(y) * w, 1, w, radius, prefix, suffix);
  for (int x = 0; x < w; ++x) RunningMax(values, static_cast<size_t>(x), static_cast<size_t>(w), h, radius, prefix, suffix);
  return values;
}

// Mean within a (2 radius + 1) square, the square cut at the image's edges.
std::vector<double> BoxMean(const std::vector<int>& values, int w, int h, int radius) {
  std::vector<double> sum(static_cast<size_t>(w + 1) * (h + 1), 0);
  auto at = [&](int x, int y) -> double& { return sum[static_cast<size_t>(y) * (w + 1) + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      at(x + 1, y + 1) = values[static_cast<size_t>(y) * w + x] + at(x, y + 1) + at(x + 1, y) - at(x, y);
  std::vector<double> out(values.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int x0 = std::max(0, x - radius), x1 = std::min(w, x + radius + 1);
      int y0 = std::max(0, y - radius), y1 = std::min(h, y + radius + 1);
      out[static_cast<size_t>(y) * w + x] =
          (at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0)) / ((x1 - x0) * (y1 - y0));
    }
  return out;
}

}  // namespace

GreyImage LevelBackground(const GreyImage& image) {
  // A valley lies within a ridge period (about 9 pixels at 500 dpi) of any
  // ridge pixel; the white level is smoothed over a few periods so that it
  // follows the lighting, not the ridges.
  constexpr int kValleyRadius = 7, kSmoothRadius = 12;
  // Darkness below the faint limit is paper, sensor grain or a ghost of
  // the background; above the firm limit it is full ridge contact.
  constexpr double kFaint = 0.15, kFirm = 0.55;
  GreyImage out = image;
  if (image.pixels.empty()) return out;
  std::vector<double> white = BoxMean(MaxFilter(image, kValleyRadius), image.width, image.height, kSmoothRadius);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    double darkness = 1 - image.pixels[i] / std::max(white[i], 16.0);
    double contact = std::clamp((darkness - kFaint) / (kFirm - kFaint), 0.0, 1.0);
    out.pixels[i] = static_cast<uint8_t>(std::lround(255 * (1 - contact)));
  }
  return out;
}

PrintExtent FindPrint(const GreyImage& image) {
  // A row belongs to the print once it crosses a few ridges, not a speck.
  constexpr int kRidgePixelsPerRow = 8;
  PrintExtent extent;
  double columnSum = 0, count = 0;
  for (int y = 0; y < image.height; ++y) {
    int dark = 0;
    for (int x = 0; x < image.width; ++x)
      if (image.At(x, y) < 128) {
        ++dark;
        columnSum += x;
      }
    count += dark;
    if (dark >= kRidgePixelsPerRow) {
      if (!extent.found) extent.firstRow = y;
      extent.found = true;
      extent.lastRow = y;
    }
  }
  if (extent.found) extent.centreColumn = columnSum / count;
  return extent;
}

}  // namespace kvr::emulator
