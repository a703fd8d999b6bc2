/*
 * Decodes Deflate64 in a resumable way: produce() runs a small state machine that writes until the
 * caller's buffer is full or the last block ends. Input flows from the ByteInput through
 * next_byte() and bits() into either stored bytes or Huffman symbols, and each output byte passes
 * through emit(), which also records it in the window that later matches copy from. A match or
 * stored block cut off by a full buffer carries on in the next read(), since its remaining length
 * is kept in members. Errors travel as exceptions inside the class, and read() turns them into
 * Expected values.
 */
#include "deflate64.h"

#include <array>
#include <cstring>

namespace kelvo::zip {
namespace {

// A power of two, so masking with kWindowSize - 1 wraps a position into the window.
constexpr std::size_t kWindowSize = 1u << 16;
constexpr int kMaxCodeBits = 15;
constexpr std::size_t kLiteralCodes = 288;
constexpr std::size_t kDistanceCodes = 32;

// Indexed by symbol - 257, together with the extra bits below. Symbol 265 has index 8, base 11 and
// one extra bit, so it means 11 or 12; the last entry, 3 plus 16 bits, spans 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Code length codes arrive in this order, so that a header can leave out the rarely used ones at
// the end.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Failure {
  const char* text;
};

// A canonical Huffman code: how many codes of each length, and the symbols in
// code order.
struct HuffmanCode {
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::array<std::uint16_t, kLiteralCodes> symbol{};

  // Takes one code length per symbol, where 0 means unused. Symbols are sorted by length and then
  // by value, which is all decode() needs to recover the codes.
  void build(const std::uint8_t* lengths, std::size_t n) {
    count.fill(0);
    for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      // `left` counts the unassigned codes at this length. For the fixed literal code it is 128 -
      // 24 = 104 at 7 bits, 208 - 152 = 56 at 8 and 112 - 112 = 0 at 9. Below zero, codes would
      // collide; above zero at the end is accepted, and decode() fails if an unassigned code turns
      // up.
      left = (left << 1) - count[len];
      if (left < 0) throw Failure{"over-subscribed Huffman code"};
    }
    std::array<std::uint16_t, kMaxCodeBits + 1> offset{};
    for (int len = 1; len < kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (std::size_t s = 0; s < n; ++s)
      if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
};

class Deflate64Decoder final : public Decoder {
 public:
  explicit Deflate64Decoder(ByteInput& input) : input_(input) {}

  Expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    // Failure carries this decoder's own messages, while a std::string is an error from the input
    // and is passed on without the prefix. Bytes already written by the failing call are not
    // reported.
    try {
      return produce(out);
    } catch (const Failure& failure) {
      return Unexpected(std::string("Deflate64: ") + failure.text);
    } catch (const std::string& input_error) {
      return Unexpected(input_error);
    }
  }

 private:
  enum class State { BlockHeader, Stored, Coded, Done };

  std::size_t produce(std::span<std::uint8_t> out) {
    std::size_t n = 0;
    while (n < out.size()) {
      // A pending match comes before any state change, so even one begun just before the last
      // block's end is copied out in full.
      if (copy_length_ > 0) {
        while (copy_length_ > 0 && n < out.size()) {
          // Going byte by byte lets a match overlap its own output: distance 1 and length 5 repeat
          // the last byte five times. At distance 65536 the source is the very slot emit() is
          // about to overwrite, which works because the byte is read first.
          emit(window_[(position_ - copy_distance_) & (kWindowSize - 1)], out, n);
          --copy_length_;
        }
        continue;
      }
      switch (state_) {
        case State::Done:
          finish_input();
          return n;
        case State::BlockHeader:
          read_block_header();
          break;
        case State::Stored:
          if (stored_left_ == 0) {
            // Also reached at once by a stored block of length zero.
            state_ = last_block_ ? State::Done : State::BlockHeader;
            break;
          }
          emit(static_cast<std::uint8_t>(bits(8)), out, n);
          --stored_left_;
          break;
        case State::Coded:
          decode_symbol(out, n);
          break;
      }
    }
    return n;
  }

  void emit(std::uint8_t byte, std::span<std::uint8_t> out, std::size_t& n) {
    window_[position_ & (kWindowSize - 1)] = byte;
    ++position_;
    out[n++] = byte;
  }

  void read_block_header() {
    last_block_ = bits(1) != 0;
    switch (bits(2)) {
      case 0: {
        // bits() fetches a byte only when it needs one, so fewer than 8 bits are left over here.
        // Clearing them skips to the byte boundary where the stored length begins.
        bit_buffer_ = 0;
        bit_count_ = 0;
        const std::uint32_t length = bits(16);
        const std::uint32_t complement = bits(16);
        if ((length ^ 0xFFFF) != complement) throw Failure{"stored block length check failed"};
        stored_left_ = length;
        state_ = State::Stored;
        return;
      }
      case 1:
        build_fixed_codes();
        break;
      case 2:
        read_dynamic_codes();
        break;
      default:
        throw Failure{"invalid block type"};
    }
    state_ = State::Coded;
  }

  void build_fixed_codes() {
    std::array<std::uint8_t, kLiteralCodes> lengths{};
    for (std::size_t s = 0; s < 144; ++s) lengths[s] = 8;
    for (std::size_t s = 144; s < 256; ++s) lengths[s] = 9;
    for (std::size_t s = 256; s < 280; ++s) lengths[s] = 7;
    // Symbols 286 and 287 take part in the code so that it comes out complete, but decode_symbol()
    // refuses them as lengths.
    for (std::size_t s = 280; s < kLiteralCodes; ++s) lengths[s] = 8;
    literals_.build(lengths.data(), kLiteralCodes);
    std::array<std::uint8_t, kDistanceCodes> distance_lengths{};
    distance_lengths.fill(5);
    distances_.build(distance_lengths.data(), kDistanceCodes);
  }

  void read_dynamic_codes() {
    const std::size_t literal_count = bits(5) + 257;
    const std::size_t distance_count = bits(5) + 1;
    const std::size_t length_count = bits(4) + 4;
    // Five bits can ask for up to 288 codes; the limit of 286 also keeps `total` within the
    // `lengths` array.
    if (literal_count > 286) throw Failure{"too many literal codes"};
    std::array<std::uint8_t, 19> code_lengths{};
    for (std::size_t i = 0; i < length_count; ++i)
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    HuffmanCode length_code;
    length_code.build(code_lengths.data(), code_lengths.size());

    std::array<std::uint8_t, 286 + kDistanceCodes> lengths{};
    // Both tables are read as one run of lengths, because a repeat may start among the literals
    // and go on into the distances.
    const std::size_t total = literal_count + distance_count;
    for (std::size_t i = 0; i < total;) {
      const std::uint16_t symbol = decode(length_code);
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::size_t repeat = 0;
      if (symbol == 16) {
        if (i == 0) throw Failure{"repeat with no previous length"};
        value = lengths[i - 1];
        // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 write 3 to 10 and 11 to
        // 138 zeros.
        repeat = 3 + bits(2);
      } else if (symbol == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      if (i + repeat > total) throw Failure{"code lengths overrun"};
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) throw Failure{"no end-of-block code"};
    literals_.build(lengths.data(), literal_count);
    distances_.build(lengths.data() + literal_count, distance_count);
  }

  void decode_symbol(std::span<std::uint8_t> out, std::size_t& n) {
    const std::uint16_t symbol = decode(literals_);
    if (symbol < 256) {
      emit(static_cast<std::uint8_t>(symbol), out, n);
      return;
    }
    if (symbol == 256) {
      state_ = last_block_ ? State::Done : State::BlockHeader;
      return;
    }
    const std::size_t length_index = symbol - 257;
    if (length_index >= kLengthBase.size()) throw Failure{"invalid length code"};
    const std::uint32_t length = kLengthBase[length_index] + bits(kLengthExtra[length_index]);
    const std::uint16_t distance_symbol = decode(distances_);
    if (distance_symbol >= kDistanceCodes) throw Failure{"invalid distance code"};
    const std::uint32_t distance =
        kDistanceBase[distance_symbol] + bits(kDistanceExtra[distance_symbol]);
    // A match can't reach back before the first byte produced. The largest encodable distance is
    // 49153 + 16383 = 65536, exactly the window.
    if (distance > position_ || distance > kWindowSize) throw Failure{"distance too far back"};
    copy_length_ = length;
    copy_distance_ = distance;
  }

  // Reads one bit at a time, with `first` the lowest code of the current length and `index` the
  // place of its symbol. For lengths A=1, B=2, C=2 the bits 1, 1 pass length 1, then give value 3,
  // first 2 and index 1, so symbol[1 + (3 - 2)] is C.
  std::uint16_t decode(const HuffmanCode& code) {
    int first = 0;
    int index = 0;
    int value = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      value |= static_cast<int>(bits(1));
      const int count = code.count[len];
      if (value - count < first) return code.symbol[index + (value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    throw Failure{"invalid Huffman code"};
  }

  // Takes bits from the low end of each byte and returns 0 for need 0. Less than a byte stays
  // buffered afterwards.
  std::uint32_t bits(int need) {
    while (bit_count_ < need) {
      bit_buffer_ |= static_cast<std::uint64_t>(next_byte()) << bit_count_;
      bit_count_ += 8;
    }
    const std::uint32_t value = static_cast<std::uint32_t>(bit_buffer_ & ((1ull << need) - 1));
    bit_buffer_ >>= need;
    bit_count_ -= need;
    return value;
  }

  std::uint8_t next_byte() {
    if (chunk_at_ == chunk_.size()) {
      // The finished chunk is consumed only now, since `chunk_` points into data the input still
      // holds.
      input_.consume(chunk_at_);
      auto filled = input_.fill();
      if (!filled) throw std::move(filled).error();
      chunk_ = *filled;
      chunk_at_ = 0;
      if (chunk_.empty()) throw Failure{"compressed data is truncated"};
    }
    return chunk_[chunk_at_++];
  }

  // Consumes just the bytes used, leaving what follows the last block in the input. Repeated calls
  // at the end consume 0.
  void finish_input() {
    input_.consume(chunk_at_);
    chunk_ = {};
    chunk_at_ = 0;
  }

  ByteInput& input_;
  std::span<const std::uint8_t> chunk_;
  std::size_t chunk_at_ = 0;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;

  State state_ = State::BlockHeader;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  HuffmanCode literals_;
  HuffmanCode distances_;
  std::uint32_t copy_length_ = 0;
  std::uint32_t copy_distance_ = 0;

  std::array<std::uint8_t, kWindowSize> window_{};
  std::uint64_t position_ = 0;  // bytes produced so far
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder(ByteInput& input) {
  return std::make_unique<Deflate64Decoder>(input);
}

}  // namespace kelvo::zip
