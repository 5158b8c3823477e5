// The record file that wavspec writes and wavspec-plot reads: no header, no
// separators, one record per block in block order. A record of an N-point
// analysis is N/2 IEEE-754 binary64 values in little-endian byte order
// (N * 4 bytes); value k is the magnitude of frequency bin k, at
// k * rate / N Hz. The rate is not recorded.
#ifndef WAVSPEC_RECORD_FORMAT_H
#define WAVSPEC_RECORD_FORMAT_H

#include <cstddef>

#include "byte_order.h"

inline int RecordValues(int points) { return points / 2; }
inline long RecordBytes(int points) { return 8L * RecordValues(points); }

// On a little-endian host a record is the values' own bytes, so an aligned
// array of doubles can be written, or read, as it stands.
constexpr bool kRecordIsNative = kLittleEndianHost;

inline void EncodeRecord(const double* values, int count, unsigned char* record) {
  for (int k = 0; k < count; k++) StoreLE64(record + 8 * k, values[k]);
}

inline void DecodeRecord(const unsigned char* record, int count, double* values) {
  for (int k = 0; k < count; k++) values[k] = LoadLE64(record + 8 * static_cast<std::size_t>(k));
}

#endif
