/*
 * Turns a block-direction field into a byte stream of row codes and back. EncodeOrientationField
 * walks the rows, passes each run of direction cells to EncodeDirectionRun, and writes literals,
 * skips and row or field ends for everything else. DecodeOrientationField replays those codes into
 * a field whose sides and kNoValue cells the caller has already set. Both sides keep a running
 * value that is reset to the no-value literal at each row start and after each skip, so repeats
 * and deltas mean the same thing on both sides. A row filled to its width needs no end code,
 * because the decoder then moves on by itself.
 */
#include "sdk/engine/template/orientation_field_codec.h"

#include <algorithm>

namespace kvr::engine {

namespace {

// Literal that stands for a cell without value. The decoder stores it as kNoValue, so 126 never
// appears in a decoded cell.
constexpr uint8_t kLiteralNoValue = 126;
// Codes below 0x80 are literals. Each of the four groups keeps a count minus one in its low five
// bits: 0x80 repeats the running value, 0xA0 introduces packed delta pairs, 0xC0 skips cells (0xC0
// alone ends the row), and 0xE0 skips empty rows (0xE0 alone ends the field).
constexpr uint8_t kRepeatCode = 0x80;
constexpr uint8_t kDeltaCode = 0xA0;
constexpr uint8_t kEndOfRowCode = 0xC0;
constexpr uint8_t kEndOfFieldCode = 0xE0;
constexpr int kDirectionSteps = 120;  // half circle in 1.5 degree steps
constexpr int kMaxRunPerCode = 32;

bool IsDirection(uint8_t cell) { return cell < kDirectionSteps; }

// A single add or subtract is enough here: the encoder's inputs stay within -59..179 and the
// decoder's within -8..133, both inside -120..239.
int WrapDirection(int value) {
  if (value >= kDirectionSteps) return value - kDirectionSteps;
  if (value < 0) return value + kDirectionSteps;
  return value;
}

// Appends to a caller-owned buffer and checks no bound, so the caller must supply room for the
// whole stream.
class StreamWriter {
 public:
  explicit StreamWriter(uint8_t* out) : out_(out) {}
  void Put(uint8_t byte) { out_[length_++] = byte; }
  size_t length() const { return length_; }

 private:
  uint8_t* out_;
  size_t length_ = 0;
};

// Codes a run of directions v[0..n-1] with the running value `running`.
void EncodeDirectionRun(const uint8_t* v, int n, int& running, StreamWriter& writer) {
  // For each position this picks a code in a fixed order. It uses a literal when no direction is
  // running, a repeat when at least two cells match, a delta code when there are at least two
  // pairs, and otherwise a literal. Example: with running 118 and v = 2, 6, 0, 1 the differences
  // are +4, +4, -6, +1, which give A1 CC 29.
  int k = 0;
  while (k < n) {
    // Running is 126 or 127 after a row start, a gap or a cell without direction, so there is
    // nothing to repeat or to take a difference from.
    if (running >= kDirectionSteps) {
      writer.Put(v[k]);
      running = v[k++];
      continue;
    }
    int repeats = 0;
    while (k + repeats < n && repeats < kMaxRunPerCode && v[k + repeats] == running) ++repeats;
    // A repeat of one would cost a byte, the same as a literal, so that case falls through to the
    // delta count.
    if (repeats >= 2) {
      writer.Put(static_cast<uint8_t>(kRepeatCode | (repeats - 1)));
      k += repeats;
      continue;
    }
    int smallSteps = 0;
    for (int j = k; j < n; ++j) {
      const int previous = (j == k) ? running : v[j - 1];
      // Adding 60 before the wrap and taking it off afterwards puts the difference into -60..59,
      // so going from 118 to 2 counts as +4 and not -116.
      const int difference = WrapDirection(v[j] - previous + 60) - 60;  // into -60..59
      // A nibble stores difference + 8, so only differences of -8..7 fit.
      if (difference < -8 || difference > 7) break;
      ++smallSteps;
    }
    // Two differences share one byte. With an odd count, the last cell is left for the next pass.
    const int pairs = std::min(smallSteps / 2, kMaxRunPerCode);
    // One pair would take two bytes, the same as two literals, so a delta code needs at least two
    // pairs.
    if (pairs >= 2) {
      writer.Put(static_cast<uint8_t>(kDeltaCode | (pairs - 1)));
      for (int pair = 0; pair < pairs; ++pair) {
        uint8_t packed = 0;
        for (int half = 0; half < 2; ++half) {
          const int j = k + 2 * pair + half;
          const int previous = (j == k) ? running : v[j - 1];
          const int difference = WrapDirection(v[j] - previous + 60) - 60;
          // The first difference goes into the high nibble, which is the one the decoder applies
          // first.
          packed = static_cast<uint8_t>((packed << 4) | (difference + 8));
        }
        writer.Put(packed);
      }
      k += 2 * pairs;
      running = v[k - 1];
      continue;
    }
    // Neither a repeat nor a delta code applies, so the cell goes out as a literal and becomes the
    // running value.
    writer.Put(v[k]);
    running = v[k++];
  }
}

bool RowHasValue(const OrientationField& field, int row) {
  for (int column = 0; column < field.width; ++column) {
    if (field.at(column, row) != kNoValue) return true;
  }
  return false;
}

}  // namespace

size_t EncodeOrientationField(const OrientationField& field, uint8_t* stream) {
  StreamWriter writer(stream);
  int row = 0;
  while (row < field.height) {
    const uint8_t* cells = &field.cells[row * kFieldStride];
    int column = 0;
    int running = kLiteralNoValue;
    int nextRow = row + 1;
    while (column < field.width) {
      int firstValue = column;
      while (firstValue < field.width && cells[firstValue] == kNoValue) ++firstValue;
      // The rest of the row is empty, so the code looks ahead for the next row that has a value.
      // If there is none, 0xE0 ends the stream. Otherwise 0xC0 ends this row, or 0xE0 | n also
      // skips n empty rows; n is at most 31, so a longer run of empty rows needs further codes on
      // later passes.
      if (firstValue == field.width) {
        int later = row + 1;
        while (later < field.height && !RowHasValue(field, later)) ++later;
        if (later == field.height) {
          writer.Put(kEndOfFieldCode);
          return writer.length();
        }
        const int emptyRowsToSkip = std::min(later - row - 1, 31);
        writer.Put(emptyRowsToSkip == 0 ? kEndOfRowCode : static_cast<uint8_t>(kEndOfFieldCode | emptyRowsToSkip));
        nextRow = row + 1 + emptyRowsToSkip;
        break;
      }
      // A single empty cell costs one byte either way, so it is written as the 126 literal. Gaps
      // of two or more cells use a skip code.
      if (firstValue - column <= 1) {
        int runEnd = column;
        while (runEnd < field.width && IsDirection(cells[runEnd])) ++runEnd;
        if (runEnd > column) {
          EncodeDirectionRun(cells + column, runEnd - column, running, writer);
          running = cells[runEnd - 1];
          column = runEnd;
        } else {
          // Any cell that is neither kNoValue nor a direction is written as the 127 literal, not
          // only a cell that holds 127.
          const uint8_t literal = cells[column] == kNoValue ? kLiteralNoValue : kCellWithoutDirection;
          writer.Put(literal);
          running = literal;
          ++column;
        }
      } else {
        // A skip code covers skipped + 1 cells. At least two empty cells remain here, so skipped
        // is 1..31 and the code can never become 0xC0, which would end the row. Example: a gap of
        // 37 cells gives 0xDF (32 cells) and then 0xC4 (5 cells).
        const int skipped = std::min(firstValue - column - 1, 31);
        writer.Put(static_cast<uint8_t>(kEndOfRowCode | skipped));
        column += skipped + 1;
        running = kLiteralNoValue;
      }
    }
    row = nextRow;
  }
  // This point is reached only when the last row ends at its width. No end code is written,
  // because the decoder stops after height rows.
  return writer.length();
}

long DecodeOrientationField(const uint8_t* stream, size_t available, OrientationField& field) {
  size_t position = 0;
  int row = 0;
  int column = 0;
  int running = kLiteralNoValue;
  // Cells past the width are dropped: the row ends there.
  auto put = [&](int value) {
    if (column < field.width) field.at(column, row) = static_cast<uint8_t>(value == kLiteralNoValue ? kNoValue : value);
    ++column;
  };
  // Moves past the current row and extraEmptyRows more. Cells of the skipped rows are not written,
  // so they keep the kNoValue the caller set.
  auto endRow = [&](int extraEmptyRows) {
    row += 1 + extraEmptyRows;
    column = 0;
    running = kLiteralNoValue;
  };
  while (row < field.height) {
    // If the input runs out before height rows or an end-of-field code, the stream is reported as
    // not ending.
    if (position >= available) return -1;
    const uint8_t code = stream[position++];
    const int low5 = code & 0x1F;
    if (code < 0x80) {
      put(code);
      running = code;
    } else if (code < 0xA0) {
      // Writes the running value low5 + 1 times. When running is the 126 literal, those cells
      // become kNoValue.
      for (int i = 0; i <= low5; ++i) put(running);
    } else if (code < 0xC0) {
      // All low5 + 1 packed bytes are checked for before any is read. Each byte gives two cells,
      // high nibble first, and each nibble adds nibble - 8 to the running value.
      if (available - position < static_cast<size_t>(low5 + 1)) return -1;
      for (int i = 0; i <= low5; ++i) {
        const uint8_t packed = stream[position++];
        running = WrapDirection(running + (packed >> 4) - 8);
        put(running);
        running = WrapDirection(running + (packed & 0x0F) - 8);
        put(running);
      }
    } else if (code == kEndOfRowCode) {
      endRow(0);
      continue;
    } else if (code < 0xE0) {
      // Passes over low5 + 1 cells without writing them, and the next repeat or delta starts again
      // from no value.
      column += low5 + 1;
      running = kLiteralNoValue;
    } else if (code == kEndOfFieldCode) {
      break;
    } else {
      endRow(low5);
      continue;
    }
    // Any code that reaches or passes the width ends the row. This is why the encoder writes
    // nothing after a full row.
    if (column >= field.width) endRow(0);
  }
  return static_cast<long>(position);
}

}  // namespace kvr::engine
