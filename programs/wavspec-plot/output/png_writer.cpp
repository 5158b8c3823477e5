#include "output/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "core/threads.h"

// The image data is cut into pieces of whole rows, about kPieceBytes each,
// and each piece is deflated on its own (as a raw stream that ends on a
// byte boundary, with a sync flush, or the final block for the last), so
// that several threads can compress at once. Put one after the other
// behind the zlib header, they are one zlib stream; each starts with an
// empty dictionary, which costs well under one per cent in size at these
// piece sizes. The pieces depend only on the image, never on the number
// of threads, so neither do the bytes.
//
// libpng frames the file: the signature, IHDR, the pieces as IDAT chunks
// and IEND, written in order by the calling thread as the pieces are done.
namespace {

constexpr std::size_t kPieceBytes = 128 * 1024;

using RowFunction = std::function<void(int y, unsigned char* out)>;

struct Piece {
  std::vector<unsigned char> bytes;
  uLong adler = 1;      // Adler-32 of the piece's filtered rows
  std::size_t raw = 0;  // their length
  Failure failure;      // what stopped its compression (kind and zlib's complaint)
  bool done = false;
};

struct Rows {
  const PngShape& shape;
  const RowFunction& row;
  std::size_t rowBytes;  // without the filter byte
  int perPiece;
  int pieces;
};

// Frees zlib's state however the compression ends.
struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

Failure Compress(const Rows& r, int index, Piece& piece) {
  const int first = index * r.perPiece;
  const int end = std::min(r.shape.height, first + r.perPiece);
  const bool up = r.shape.filter == PngShape::Filter::kUp;
  std::vector<unsigned char> above(r.rowBytes, 0), current(r.rowBytes), line(r.rowBytes + 1);
  // The Up filter's first row refers to the row above it, in the piece
  // before.
  if (up && first > 0) r.row(first - 1, above.data());
  Deflater d;
  const int status = deflateInit2(&d.z, r.shape.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return status == Z_MEM_ERROR ? Failure::OutOfMemory() : Failure::Output("zlib failed");
  d.open = true;
  piece.raw = static_cast<std::size_t>(end - first) * (r.rowBytes + 1);
  std::vector<unsigned char> out(deflateBound(&d.z, static_cast<uLong>(piece.raw)) + 64);
  std::size_t used = 0;
  line[0] = up ? 2 : 0;
  for (int y = first; y < end; y++) {
    r.row(y, current.data());
    if (up) {
      for (std::size_t i = 0; i < r.rowBytes; i++) line[i + 1] = static_cast<unsigned char>(current[i] - above[i]);
      std::swap(above, current);
    } else {
      std::copy(current.begin(), current.end(), line.begin() + 1);
    }
    piece.adler = adler32(piece.adler, line.data(), static_cast<uInt>(line.size()));
    const int flush = y + 1 < end ? Z_NO_FLUSH : index + 1 < r.pieces ? Z_SYNC_FLUSH : Z_FINISH;
    d.z.next_in = line.data();
    d.z.avail_in = static_cast<uInt>(line.size());
    for (;;) {
      if (out.size() - used < 64) out.resize(out.size() * 2);
      d.z.next_out = out.data() + used;
      d.z.avail_out = static_cast<uInt>(out.size() - used);
      const int result = deflate(&d.z, flush);
      used = out.size() - d.z.avail_out;
      if (result == Z_STREAM_ERROR) return Failure::Output("zlib failed");
      if (flush == Z_FINISH ? result == Z_STREAM_END : d.z.avail_in == 0 && d.z.avail_out != 0) break;
    }
  }
  out.resize(used);
  out.shrink_to_fit();
  piece.bytes = std::move(out);
  return Failure::None();
}

// Fills the piece, catching what goes wrong into it.
void CompressInto(const Rows& r, int index, Piece& piece) {
  try {
    piece.failure = Compress(r, index, piece);
  } catch (const std::bad_alloc&) {
    piece.failure = Failure::OutOfMemory();
  }
}

struct Context {
  const PngSink* sink;
  std::string error;         // libpng's complaint
  Failure refused;           // what the sink said when it took no more
  bool outOfMemory = false;  // one of libpng's allocations failed
};

// libpng's allocations, through here so that one that fails is known as
// such (libpng then gives up with a complaint of its own).
extern "C" png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) static_cast<Context*>(png_get_mem_ptr(png))->outOfMemory = true;
  return p;
}

extern "C" void PngFree(png_structp, png_voidp p) { std::free(p); }

extern "C" void PngError(png_structp png, png_const_charp message) {
  static_cast<Context*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  Context& context = *static_cast<Context*>(png_get_io_ptr(png));
  context.refused = (*context.sink)(data, length);
  if (context.refused.failed()) png_error(png, "the destination refused the bytes");
}

extern "C" void PngFlush(png_structp) {}

// What stopped one of libpng's calls: the sink's refusal, an allocation,
// or libpng's complaint.
Failure Complaint(const Context& context, const std::string& what) {
  if (context.refused.failed()) return context.refused;
  if (context.outOfMemory) return Failure::OutOfMemory();
  return Failure::Output(what + ": " + (context.error.empty() ? "libpng failed" : context.error));
}

// libpng's calls, each with its own landing place for libpng's longjmp,
// so that it leaves only libpng's frames and never one with C++ objects.
bool WriteHeader(png_structp png, png_infop info, const PngShape& shape) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height), 8,
               shape.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool WriteChunk(png_structp png, const char* name, const unsigned char* data, std::size_t length) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, length);
  return true;
}

// The two bytes zlib puts before a stream at this level with a 32 KiB
// window.
void AddZlibHeader(std::vector<unsigned char>& bytes, int level) {
  if (level < 0) level = 6;
  const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | flags << 6;
  header += 31 - header % 31;
  bytes.insert(bytes.begin(), {static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header)});
}

void AddAdler(std::vector<unsigned char>& bytes, uLong adler) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(adler >> shift));
}

// Compresses the pieces on up to `threads` threads (this one among them)
// and writes each through libpng as soon as those before it are written.
Failure WritePieces(png_structp png, Context& context, const Rows& r, long threads, const std::string& what) {
  std::vector<Piece> pieces(static_cast<std::size_t>(r.pieces));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ready, room;
  // The workers keep at most `ahead` pieces past the last one written, so
  // that a slow destination does not hold the whole image compressed.
  const int ahead = static_cast<int>(std::max(2L, 2 * threads));
  int written = 0;                         // pieces written, under mutex
  auto take = [&](bool mayWait) -> bool {  // compresses the next piece nobody has taken
    const int i = next.fetch_add(1);
    if (i >= r.pieces || stop.load()) return false;
    if (mayWait) {
      std::unique_lock<std::mutex> lock(mutex);
      room.wait(lock, [&] { return stop.load() || i < written + ahead; });
      if (stop.load()) return false;
    }
    Piece piece;
    CompressInto(r, i, piece);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      pieces[static_cast<std::size_t>(i)] = std::move(piece);
      pieces[static_cast<std::size_t>(i)].done = true;
    }
    ready.notify_all();
    return true;
  };
  // Every worker is stopped, and then joined, however this function is left.
  Workers workers;
  struct Stopper {
    std::atomic<bool>& stop;
    std::mutex& mutex;
    std::condition_variable& room;
    ~Stopper() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop.store(true);
      }
      room.notify_all();
    }
  } stopper{stop, mutex, room};
  // Where fewer threads can be had, fewer do the work.
  workers.Start(std::min<long>(threads, r.pieces) - 1, [&](long) {
    while (take(true)) {}
  });

  Failure failure;
  uLong adler = 1;
  for (int w = 0; w < r.pieces && !failure.failed(); w++) {
    Piece piece;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (pieces[static_cast<std::size_t>(w)].done || next.load() >= r.pieces) {
          ready.wait(lock, [&] { return pieces[static_cast<std::size_t>(w)].done; });
          piece = std::move(pieces[static_cast<std::size_t>(w)]);
          break;
        }
      }
      take(false);  // this thread never waits for room: it makes it
    }
    if (piece.failure.failed()) {
      failure = piece.failure.is(Failure::Kind::kOutOfMemory) ? piece.failure
                                                              : Failure::Output(what + ": " + piece.failure.message);
      break;
    }
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.raw));
    try {
      if (w == 0) AddZlibHeader(piece.bytes, r.shape.level);
      if (w + 1 == r.pieces) AddAdler(piece.bytes, adler);
    } catch (const std::bad_alloc&) {
      failure = Failure::OutOfMemory();
      break;
    }
    if (!WriteChunk(png, "IDAT", piece.bytes.data(), piece.bytes.size())) {
      failure = Complaint(context, what);
      break;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      written = w + 1;
    }
    room.notify_all();
  }
  if (!failure.failed() && !WriteChunk(png, "IEND", nullptr, 0)) failure = Complaint(context, what);
  return failure;
}

}  // namespace

Failure WritePng(const PngShape& shape, const RowFunction& row, const PngSink& sink, long threads,
                 const std::string& what) {
  Context context{&sink, "", Failure::None()};
  png_structp png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning, &context, PngAllocate, PngFree);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  Failure failure;
  if (png == nullptr || info == nullptr) {
    failure = Failure::OutOfMemory();
  } else {
    png_set_write_fn(png, &context, PngWrite, PngFlush);
    const std::size_t rowBytes = static_cast<std::size_t>(shape.width) * (shape.gray ? 1 : 3);
    const int perPiece = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / (rowBytes + 1)));
    const Rows rows{shape, row, rowBytes, perPiece, (shape.height + perPiece - 1) / perPiece};
    if (!WriteHeader(png, info, shape)) failure = Complaint(context, what);
    else failure = WritePieces(png, context, rows, std::max(1L, threads), what);
  }
  png_destroy_write_struct(&png, &info);
  // The sink's refusal stands, whatever libpng made of it.
  if (context.refused.failed()) return context.refused;
  return failure;
}
