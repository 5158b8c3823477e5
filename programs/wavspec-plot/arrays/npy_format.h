// numpy's .npy and .npz formats, written from their published description
// (numpy's "format" documentation): a .npy file is the magic string
// "\x93NUMPY", the version (1.0), the header's length (2 bytes, little
// endian), the header (a Python literal dict with 'descr', 'fortran_order'
// and 'shape', padded with spaces and ended by a newline so that the data
// starts at a multiple of 64 bytes), then the array's bytes in C order. A
// .npz file is a ZIP archive of .npy members, here stored without
// compression, with ZIP64 records wherever a member, an offset or the
// archive passes what 32 bits hold.
//
// Every writer here writes through a WriteAt, at offsets, so that the
// parts of a large array may be written by several threads and the
// headers patched once the sizes are known.
#ifndef WAVSPEC_PLOT_NPY_FORMAT_H
#define WAVSPEC_PLOT_NPY_FORMAT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"

using WriteAt = std::function<Failure(std::uint64_t offset, const unsigned char* bytes, std::size_t count)>;

// The header of an array of numpy type `descr` ("<f8", "<f4", "<i8",
// "<U12") and `shape` (empty for a 0-d array), padded to `length` bytes
// (a multiple of 64, from NpyHeaderLength), magic string included.
std::string NpyHeader(const std::string& descr, const std::vector<std::uint64_t>& shape, std::size_t length);
// The smallest length of such a header: a multiple of 64.
std::size_t NpyHeaderLength(const std::string& descr, const std::vector<std::uint64_t>& shape);
// A length that holds the header of any 3-d shape (for an array whose
// shape is known only once it has been written).
const std::size_t kNpyHeaderForAnyShape = 128;

// Whole small arrays as .npy bytes.
std::string NpyArray(const std::vector<double>& values, bool scalar = false);  // "<f8"; scalar: 0-d
std::string NpyArray(const std::vector<double>& values, const std::vector<std::uint64_t>& shape);  // "<f8"
std::string NpyInteger(std::int64_t value);                                    // "<i8", 0-d
std::string NpyIntegers(const std::vector<std::int64_t>& values);              // "<i8", 1-d
std::string NpyText(const std::string& ascii);                                 // "<U...", 0-d

// CRC-32 (ZIP's, zlib's crc32) of bytes, and of two pieces joined.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count);
std::uint32_t Crc32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// A ZIP archive of stored members, written through a WriteAt from offset 0.
class ZipWriter {
 public:
  explicit ZipWriter(WriteAt write) : write_(std::move(write)) {}
  // A member written whole.
  Failure Add(const std::string& name, const std::string& bytes);
  // A member whose bytes the caller writes at [DataStart(), DataStart() +
  // size): its local header written now, with room for ZIP64 sizes when
  // `large` (the size may pass 4 GiB, or is not known yet), the sizes
  // and CRC filled in by End.
  Failure Begin(const std::string& name, bool large);
  std::uint64_t DataStart() const { return end_; }
  Failure End(std::uint64_t size, std::uint32_t crc);
  // The central directory and the end records.
  Failure Finish();
  std::uint64_t Size() const { return end_; }

 private:
  struct Member {
    std::string name;
    std::uint64_t header = 0;  // offset of its local header
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool large = false;  // a ZIP64 field in its local header
  };
  std::string LocalHeader(const Member& m) const;
  Failure Put(const std::string& bytes);

  WriteAt write_;
  std::vector<Member> members_;
  std::uint64_t end_ = 0;
};

#endif
