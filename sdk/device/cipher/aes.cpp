/*
 * Implements the AES block cipher as a key schedule built in the constructor plus single-block
 * encryption and decryption that walk its round keys in opposite orders. The S-box and its inverse
 * are computed once, on first use, and shared by all instances. Blocks are processed in a local
 * copy, so in and out may point to the same bytes.
 */
#include "aes.h"

#include <cstring>
#include <stdexcept>

namespace kvr::cipher {
namespace {

// The S-box and its inverse are derived once from the field inverse and the
// affine map, so no table can be mistyped.
struct SBoxes {
  std::array<uint8_t, 256> forward{};
  std::array<uint8_t, 256> inverse{};
  // p steps through all 255 nonzero field elements as powers of 3, while q steps through the
  // matching powers of the inverse of 3, so q is the inverse of p at each step. The loop ends when
  // p returns to 1.
  SBoxes() {
    uint8_t p = 1, q = 1;
    do {
      // p runs through the multiplicative group by powers of 3, q through the inverses.
      p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= static_cast<uint8_t>(q << 1);
      q ^= static_cast<uint8_t>(q << 2);
      q ^= static_cast<uint8_t>(q << 4);
      if (q & 0x80) q ^= 0x09;
      // Affine map of the inverse; the constant 0x63 is added next.
      const uint8_t x = static_cast<uint8_t>(q ^ Rotl(q, 1) ^ Rotl(q, 2) ^ Rotl(q, 3) ^ Rotl(q, 4));
      forward[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and maps to 0x63 alone.
    forward[0] = 0x63;
    // The inverse box is read off the forward permutation.
    for (int i = 0; i < 256; ++i) inverse[forward[i]] = static_cast<uint8_t>(i);
  }
  static uint8_t Rotl(uint8_t v, int s) { return static_cast<uint8_t>((v << s) | (v >> (8 - s))); }
};

const SBoxes& Boxes() {
  // Built on first call; static initialisation in C++11 and later runs once even with concurrent
  // callers.
  static const SBoxes boxes;
  return boxes;
}

// Multiplication by 2 in GF(2^8), reducing by 0x1B when the top bit carries out.
uint8_t Xtime(uint8_t v) { return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiply in which a doubles as the bits of b are consumed, e.g. Multiply(a, 9) =
// 8a ^ a.
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t result = 0;
  while (b) {
    if (b & 1) result ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return result;
}

void AddRoundKey(uint8_t s[16], const uint8_t* k) {
  for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

void SubBytes(uint8_t s[16], const std::array<uint8_t, 256>& box) {
  for (int i = 0; i < 16; ++i) s[i] = box[s[i]];
}

// State is column-major: byte 4*c + r is row r of column c.
void ShiftRows(uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[4 * c + r] = s[4 * ((c + r) % 4) + r];
  std::memcpy(s, t, 16);
}

void InvShiftRows(uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = s[4 * c + r];
  std::memcpy(s, t, 16);
}

void MixColumns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // Xtime(x) ^ x is 3x, giving the coefficients 2, 3, 1, 1, rotated on each row.
    col[0] = static_cast<uint8_t>(Xtime(a0) ^ Xtime(a1) ^ a1 ^ a2 ^ a3);
    col[1] = static_cast<uint8_t>(a0 ^ Xtime(a1) ^ Xtime(a2) ^ a2 ^ a3);
    col[2] = static_cast<uint8_t>(a0 ^ a1 ^ Xtime(a2) ^ Xtime(a3) ^ a3);
    col[3] = static_cast<uint8_t>(Xtime(a0) ^ a0 ^ a1 ^ a2 ^ Xtime(a3));
  }
}

void InvMixColumns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // The coefficients 14, 11, 13 and 9 undo MixColumns.
    col[0] = static_cast<uint8_t>(Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9));
    col[1] = static_cast<uint8_t>(Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13));
    col[2] = static_cast<uint8_t>(Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11));
    col[3] = static_cast<uint8_t>(Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14));
  }
}

}  // namespace

Aes::Aes(const uint8_t* key, size_t keyLength) {
  if (!IsValidKeyLength(keyLength)) throw std::invalid_argument("AES key length must be 16, 24 or 32");
  const auto& sbox = Boxes().forward;
  // nk key words give nk + 6 rounds (10, 12 or 14), which need 44, 52 or 60 words; 60 words fill
  // roundKeys_ exactly.
  const int nk = static_cast<int>(keyLength / 4);
  rounds_ = nk + 6;
  const int totalWords = 4 * (rounds_ + 1);
  std::memcpy(roundKeys_.data(), key, keyLength);
  uint8_t rcon = 1;
  for (int i = nk; i < totalWords; ++i) {
    uint8_t t[4];
    std::memcpy(t, &roundKeys_[4 * (i - 1)], 4);
    // Every nk-th word is rotated, substituted and xored with rcon, which doubles in the field
    // each time.
    if (i % nk == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon);
      t[1] = sbox[t[2]];
      t[2] = sbox[t[3]];
      t[3] = sbox[first];
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : t) b = sbox[b];
    }
    for (int j = 0; j < 4; ++j) roundKeys_[4 * i + j] = static_cast<uint8_t>(roundKeys_[4 * (i - nk) + j] ^ t[j]);
  }
}

void Aes::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  const auto& sbox = Boxes().forward;
  uint8_t s[16];
  std::memcpy(s, in, 16);
  AddRoundKey(s, &roundKeys_[0]);
  for (int round = 1; round < rounds_; ++round) {
    SubBytes(s, sbox);
    ShiftRows(s);
    MixColumns(s);
    AddRoundKey(s, &roundKeys_[16 * round]);
  }
  SubBytes(s, sbox);
  ShiftRows(s);
  AddRoundKey(s, &roundKeys_[16 * rounds_]);
  std::memcpy(out, s, 16);
}

void Aes::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  const auto& inverse = Boxes().inverse;
  uint8_t s[16];
  std::memcpy(s, in, 16);
  // Decryption applies the inverse steps in reverse order, so InvMixColumns follows AddRoundKey
  // and the round keys need no transformation.
  AddRoundKey(s, &roundKeys_[16 * rounds_]);
  for (int round = rounds_ - 1; round > 0; --round) {
    InvShiftRows(s);
    SubBytes(s, inverse);
    AddRoundKey(s, &roundKeys_[16 * round]);
    InvMixColumns(s);
  }
  InvShiftRows(s);
  SubBytes(s, inverse);
  AddRoundKey(s, &roundKeys_[0]);
  std::memcpy(out, s, 16);
}

}  // namespace kvr::cipher
