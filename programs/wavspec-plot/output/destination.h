// Where the picture goes.
//
// A regular file (or a path where nothing stands yet) gets the picture by
// rename from a temporary file in its folder, made at the start (which is
// also the check that the folder is writable): IMAGE.XXXXXX, or
// .wavspec-plot-XXXXXX when the image's name is too long for that. It is
// synced before the rename, so a failed or interrupted run, or a crash,
// leaves the old picture or the new one, never a partial picture or a stray
// temporary file. The file replaced keeps its mode. A symlink is followed
// and its target replaced.
//
// A target with other hard links is overwritten in place once the picture
// is complete in the temporary file, so that every name sees it: the space
// for the new size is reserved first (fallocate, or, where the file system
// has no fallocate, by writing and syncing the part beyond the old end
// first, cut back if it does not fit), and only then are the old bytes
// written over, with the stopping signals held until the end, which is cut
// to the new size and synced. So a full disk, a file-size limit or a signal
// leaves the image exactly as it was (a signal that comes before the first
// old byte is written over still ends the run), or (a signal during the
// overwrite) complete with the new picture and the run ending 0. What
// cannot be kept is an image whose overwriting itself fails (an I/O error,
// SIGKILL, a crash, a sparse old file on a full disk without fallocate):
// it may then hold the new picture's first bytes and the old picture's
// after them, and the message says so.
//
// "-" is standard output, refused when it is a terminal. Standard output, a
// character device or a FIFO (/dev/stdout on a pipe) is written straight
// into; when its reader goes away the run ends by SIGPIPE, as cat does,
// without a message, unless SIGPIPE is ignored (then "Broken pipe" is a write
// error). Directories and other special files are refused.
//
// Every message names the image as given, or "standard output".
#ifndef WAVSPEC_PLOT_DESTINATION_H
#define WAVSPEC_PLOT_DESTINATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"

// Refuses an image path that leads to the input's own file, then prepares
// the destination as above. From then on Die, SIGINT, SIGTERM, SIGHUP,
// SIGXFSZ and SIGPIPE remove the temporary file (a signal then ends the
// run as it does by default; one that is ignored stays ignored). Once
// CommitDestination has put the new picture in place, these signals are
// dropped: the run ends 0, so that its status never says the old picture
// stayed when it did not.
Failure OpenDestination(const std::string& image, const std::string& input);

// Appends bytes of the picture; a write error names the image and the
// reason.
Failure WriteDestination(const unsigned char* bytes, std::size_t count);

// Whether the destination is a file that may be written at offsets (a
// temporary file), rather than a stream written straight into.
bool DestinationSeekable();

// Writes bytes at an offset of a seekable destination; from any thread.
// The file's size is then what SetDestinationSize last set.
Failure WriteDestinationAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count);

// Cuts or extends a seekable destination to `size` bytes: the size of what
// WriteDestinationAt wrote.
Failure SetDestinationSize(std::uint64_t size);

// Puts the finished picture in place.
Failure CommitDestination();

#endif
