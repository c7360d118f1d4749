// Little-endian encoding of the integers in lx's binary files.
//
// Every record is encoded and decoded field by field through these helpers;
// no struct or host-order integer is ever written whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace lx {

inline void encode_u16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

inline void encode_i32(unsigned char* out, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

inline void encode_u64(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint16_t decode_u16(const unsigned char* in) {
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline std::int32_t decode_i32(const unsigned char* in) {
  return static_cast<std::int32_t>(std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) |
                                   (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[3]} << 24));
}

// The first 8 bytes of a name as a number that orders as the bytes do
// (zeros after a shorter name, which holds no NUL of its own): it settles
// most comparisons of names, and of name fields, before a look at the rest.
inline std::uint64_t decode_u64(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

inline std::uint64_t name_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    prefix = prefix << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
  }
  return prefix;
}

// Copies a NUL-terminated name into a fixed field of `size` bytes, zero
// filled; at most size - 1 characters are kept.
inline void encode_name(unsigned char* out, std::size_t size, const char* name,
                        std::size_t length) {
  std::memset(out, 0, size);
  if (length > size - 1) length = size - 1;
  std::memcpy(out, name, length);
}

}  // namespace lx
