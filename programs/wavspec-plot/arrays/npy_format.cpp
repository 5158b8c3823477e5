/*
 * Builds .npy arrays as byte strings in memory and lays a ZIP archive out at explicit offsets.
 * Every multi-byte field goes through Put16, Put32 and Put64, low byte first, so the output does
 * not depend on the host's byte order. ZipWriter shares two things among its methods: end_, the
 * next free offset, and members_, from which Finish builds the directory. Add writes a member
 * whole, while Begin and End enclose one whose bytes the caller writes itself; no other member may
 * start between the two, and Finish comes last.
 */
#include "arrays/npy_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A one-element shape needs the trailing comma to be a Python tuple: {5} gives "(5,)", {2, 3}
// gives "(2, 3)" and an empty shape "()".
std::string Dict(const std::string& descr, const std::vector<std::uint64_t>& shape) {
  std::string text = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); i++) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  if (shape.size() == 1) text += ",";
  return text + "), }";
}

const char kMagic[] = "\x93NUMPY\x01\x00";  // version 1.0
const std::size_t kPreamble = 10;             // magic, version, header length

std::string Header(const std::string& descr, const std::vector<std::uint64_t>& shape) {
  return NpyHeader(descr, shape, NpyHeaderLength(descr, shape));
}

// ZIP's fixed fields: a stored member, made on 1980-01-01 00:00 (the
// earliest time the format holds), so that the same arrays give the same
// bytes whenever they are written.
const std::uint32_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
const std::uint32_t kMax32 = 0xFFFFFFFFu;

}  // namespace

std::size_t NpyHeaderLength(const std::string& descr, const std::vector<std::uint64_t>& shape) {
  const std::size_t bare = kPreamble + Dict(descr, shape).size() + 1;  // and the newline
  // Rounds up to a multiple of 64: "<f8" with shape {5} has a 57-byte dict, so bare is 68 and the
  // result 128.
  return (bare + 63) / 64 * 64;
}

std::string NpyHeader(const std::string& descr, const std::vector<std::uint64_t>& shape, std::size_t length) {
  std::string dict = Dict(descr, shape);
  const std::size_t headerLength = length - kPreamble;
  // The length must be no less than NpyHeaderLength gives, or this resize would cut the dict short
  // instead of padding it. One byte is kept back for the newline.
  dict.resize(headerLength - 1, ' ');
  dict += '\n';
  // The count is explicit because the magic ends in a zero byte, which a C string would lose.
  std::string out(kMagic, 8);
  Put16(out, static_cast<std::uint32_t>(headerLength));
  return out + dict;
}

std::string NpyArray(const std::vector<double>& values, bool scalar) {
  return NpyArray(values, scalar ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{values.size()});
}

// The product of the shape has to equal values.size(): the header takes the shape as given.
std::string NpyArray(const std::vector<double>& values, const std::vector<std::uint64_t>& shape) {
  std::string out = Header("<f8", shape);
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put64(out, bits);
  }
  return out;
}

std::string NpyInteger(std::int64_t value) {
  std::string out = Header("<i8", {});
  Put64(out, static_cast<std::uint64_t>(value));
  return out;
}

std::string NpyIntegers(const std::vector<std::int64_t>& values) {
  std::string out = Header("<i8", {values.size()});
  for (std::int64_t v : values) Put64(out, static_cast<std::uint64_t>(v));
  return out;
}

// "abc" becomes type "<U3" with 12 bytes of data; an empty string becomes "<U1" holding one zero
// code point, which numpy reads back as empty.
std::string NpyText(const std::string& ascii) {
  // numpy's unicode strings: UTF-32, little endian, a fixed number of code
  // points (at least one).
  const std::size_t count = ascii.empty() ? 1 : ascii.size();
  std::string out = Header("<U" + std::to_string(count), {});
  for (std::size_t i = 0; i < count; i++) Put32(out, i < ascii.size() ? static_cast<unsigned char>(ascii[i]) : 0);
  return out;
}

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  uLong c = crc;
  while (count > 0) {
    // zlib takes its count as a uInt, so longer input goes in pieces of at most 1 GiB, each
    // continuing the CRC of the last.
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
    c = crc32(c, bytes, piece);
    bytes += piece;
    count -= piece;
  }
  return static_cast<std::uint32_t>(c);
}

// Needs only the two CRCs and the second piece's length in bytes, so pieces can be summed
// separately; their order matters.
std::uint32_t Crc32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
  return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

// The length depends on the name and on large alone, never on the sizes or CRC, which is what lets
// End rewrite the header in place.
std::string ZipWriter::LocalHeader(const Member& m) const {
  std::string h;
  Put32(h, 0x04034b50);
  Put16(h, m.large ? 45 : 20);  // version needed: 4.5 for ZIP64
  Put16(h, 0);                  // flags
  Put16(h, 0);                  // stored
  Put16(h, kDosTime);
  Put16(h, kDosDate);
  Put32(h, m.crc);
  // All ones sends the reader to the ZIP64 field below. Both sizes are equal because the member is
  // stored.
  Put32(h, m.large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put32(h, m.large ? kMax32 : static_cast<std::uint32_t>(m.size));
  Put16(h, static_cast<std::uint32_t>(m.name.size()));
  Put16(h, m.large ? 20 : 0);
  h += m.name;
  if (m.large) {
    Put16(h, 0x0001);  // ZIP64 extended information
    Put16(h, 16);
    Put64(h, m.size);
    Put64(h, m.size);
  }
  return h;
}

Failure ZipWriter::Put(const std::string& bytes) {
  Failure f = write_(end_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  end_ += bytes.size();
  return f;
}

Failure ZipWriter::Add(const std::string& name, const std::string& bytes) {
  Member m;
  m.name = name;
  m.header = end_;
  m.size = bytes.size();
  m.crc = Crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // A size of exactly 0xFFFFFFFF counts as large too, since that value is the ZIP64 marker.
  m.large = m.size >= kMax32;
  members_.push_back(m);
  if (Failure f = Put(LocalHeader(m)); f.failed()) return f;
  return Put(bytes);
}

Failure ZipWriter::Begin(const std::string& name, bool large) {
  Member m;
  m.name = name;
  m.header = end_;
  m.large = large;
  members_.push_back(m);
  // The CRC is still zero here and so are the sizes, unless large puts markers in the 32-bit
  // fields; End writes the header again.
  return Put(LocalHeader(m));
}

Failure ZipWriter::End(std::uint64_t size, std::uint32_t crc) {
  Member& m = members_.back();
  m.size = size;
  m.crc = crc;
  // A header begun without the ZIP64 field cannot gain one now: it would run over the start of the
  // data.
  if (size >= kMax32 && !m.large) return Failure::Output("a member of the archive passed 4 GiB unannounced");
  const std::string header = LocalHeader(m);
  // Goes through write_ and not Put, which would write at end_ instead of over the old header.
  if (Failure f = write_(m.header, reinterpret_cast<const unsigned char*>(header.data()), header.size()); f.failed())
    return f;
  // Moves past the data the caller wrote. A large member "a.npy" at offset 0 has a 55-byte header,
  // so 128 bytes of data leave end_ at 183.
  end_ = m.header + header.size() + size;
  return Failure::None();
}

Failure ZipWriter::Finish() {
  const std::uint64_t directory = end_;
  std::string cd;
  for (const Member& m : members_) {
    const bool bigSize = m.size >= kMax32, bigOffset = m.header >= kMax32;
    std::string extra;
    // Unlike the local header, the directory's ZIP64 field holds only the values that do not fit,
    // in this fixed order: sizes, then offset. It is therefore 8, 16 or 24 bytes long, or absent.
    if (bigSize) Put64(extra, m.size), Put64(extra, m.size);
    if (bigOffset) Put64(extra, m.header);
    std::string zip64;
    if (!extra.empty()) {
      Put16(zip64, 0x0001);
      Put16(zip64, static_cast<std::uint32_t>(extra.size()));
      zip64 += extra;
    }
    const bool needs64 = m.large || !zip64.empty();
    Put32(cd, 0x02014b50);
    Put16(cd, (3 << 8) | 45);  // made by: Unix, 4.5
    Put16(cd, needs64 ? 45 : 20);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, kDosTime);
    Put16(cd, kDosDate);
    Put32(cd, m.crc);
    Put32(cd, bigSize ? kMax32 : static_cast<std::uint32_t>(m.size));
    Put32(cd, bigSize ? kMax32 : static_cast<std::uint32_t>(m.size));
    Put16(cd, static_cast<std::uint32_t>(m.name.size()));
    Put16(cd, static_cast<std::uint32_t>(zip64.size()));
    Put16(cd, 0);                // comment
    Put16(cd, 0);                // disk
    Put16(cd, 0);                // internal attributes
    Put32(cd, 0100644u << 16);   // a regular file, rw-r--r--
    Put32(cd, bigOffset ? kMax32 : static_cast<std::uint32_t>(m.header));
    cd += m.name;
    cd += zip64;
  }
  // Taken before the end records are appended to cd, so that size covers the directory alone.
  const std::uint64_t count = members_.size(), size = cd.size();
  const bool big = directory >= kMax32 || size >= kMax32 || count >= 0xFFFF;
  if (big) {
    // The ZIP64 end record follows the directory directly; the locator below needs its offset.
    const std::uint64_t record = directory + size;
    Put32(cd, 0x06064b50);  // ZIP64 end of central directory
    // The bytes of this record that come after this field: 2 + 2 + 4 + 4 + 4 * 8.
    Put64(cd, 44);
    Put16(cd, (3 << 8) | 45);
    Put16(cd, 45);
    Put32(cd, 0);
    Put32(cd, 0);
    Put64(cd, count);
    Put64(cd, count);
    Put64(cd, size);
    Put64(cd, directory);
    Put32(cd, 0x07064b50);  // its locator
    Put32(cd, 0);
    Put64(cd, record);
    Put32(cd, 1);
  }
  Put32(cd, 0x06054b50);
  Put16(cd, 0);
  Put16(cd, 0);
  // Once one value is too big, all four of these fields carry markers and the ZIP64 record holds
  // the real ones.
  Put16(cd, big ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put16(cd, big ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put32(cd, big ? kMax32 : static_cast<std::uint32_t>(size));
  Put32(cd, big ? kMax32 : static_cast<std::uint32_t>(directory));
  Put16(cd, 0);
  return Put(cd);
}
