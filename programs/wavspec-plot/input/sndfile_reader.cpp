#include "input/sndfile_reader.h"

#include <fcntl.h>
#include <poll.h>

namespace {

// Frames read at a time, all channels together: 128 KiB of doubles, so that
// a thread per core keeps little memory.
const long kReadSamples = 1 << 14;

}  // namespace

// libsndfile's reason for a failed open or read, without its closing full
// stop. Its short-read error (7) says "File does not exist or is not a
// regular file (possibly a pipe?)" even of a regular file that is there:
// what it means then is a file that ends inside what its header announced.
std::string LibraryReason(SNDFILE* file, bool regular) {
  const int kShortRead = 7;
  if (regular && sf_error(file) == kShortRead) return "the file ends before its header or its first frames do";
  std::string reason = sf_strerror(file);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

const char kPipeHint[] = " (libsndfile cannot read every format from a pipe: give a file, or pipe WAV)";

// "-" is standard input, from its start when it is a file (opened again
// for a second pass). Each handle reads a duplicate of it, its own to
// close: libsndfile closes the descriptor of an input it refuses, even one
// it was told to leave open, and standard input itself would go with it.
SNDFILE* OpenSndfile(const std::string& path, SF_INFO& format) {
  if (path != "-") return sf_open(path.c_str(), SFM_READ, &format);
  (void)lseek(0, 0, SEEK_SET);  // fails on a pipe, which stands where it is
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return sf_open_fd(fd, SFM_READ, &format, 1);
}

// Whether a byte can be read from fd at once (without waiting for a
// writer that keeps a pipe open).
bool BytesWaiting(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return false;
  char byte;
  return read(fd, &byte, 1) == 1;
}

// Frames per piece read: kReadSamples values, or fewer for a short read
// (expected: about how many frames will be read in all, -1 unknown), so
// that a short read does not take the buffers of a long one.
long PieceFor(int channels, long expected) {
  return std::max(1L, std::min(kReadSamples / channels, expected < 0 ? kReadSamples : std::max(expected, 1024L)));
}
