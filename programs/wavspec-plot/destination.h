// Where the picture goes.
//
// A regular file (or a path where nothing stands yet) gets the picture by
// rename from a temporary file beside it, made at the start (which is also
// the check that the folder is writable), so that a failed or interrupted
// run never leaves a partial picture or a stray temporary file. A symlink
// is followed and its target replaced; a target with other hard links is
// overwritten in place once the picture is complete, so the links stay. A
// character device or FIFO (/dev/stdout on a pipe) is written straight
// into. Directories and other special files are refused.
#ifndef WAVSPEC_PLOT_DESTINATION_H
#define WAVSPEC_PLOT_DESTINATION_H

#include <cstddef>
#include <string>

// Refuses an image path that leads to the input's own file, then prepares
// the destination as above. From then on Die, SIGINT, SIGTERM and SIGHUP
// remove the temporary file.
void OpenDestination(const std::string& image, const std::string& input);

// Appends bytes of the picture; false on a write error (errno tells).
bool WriteDestination(const unsigned char* bytes, std::size_t count);

// Puts the finished picture in place; Die on failure.
void CommitDestination();

#endif
