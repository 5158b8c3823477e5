// Little-endian encoding and decoding that does not depend on the host's
// byte order; compilers turn these into plain loads and stores on
// little-endian machines.
#ifndef WAVSPEC_BYTE_ORDER_H
#define WAVSPEC_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

inline std::uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Two's-complement reinterpretation without implementation-defined casts.
inline std::int32_t ToSigned32(std::uint32_t v) {
  return v < 0x80000000u ? static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v - 0x80000000u) + INT32_MIN;
}

inline std::int16_t LoadLE16Signed(const unsigned char* p) {
  const int v = p[0] | p[1] << 8;
  return static_cast<std::int16_t>(v < 0x8000 ? v : v - 0x10000);
}

inline void StoreLE64(unsigned char* p, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline double LoadLE64(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

#endif
