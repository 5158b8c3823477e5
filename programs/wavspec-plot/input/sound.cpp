#include "input/sound.h"

#include <sndfile.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <vector>

#include "core/write_all.h"
#include "input/sndfile_reader.h"
#include "options/options.h"
#include "plan/plan.h"

namespace {

// The sample rates an MP3 stream can have.
bool Mp3Rate(int rate) {
  for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    if (r == rate) return true;
  return false;
}

// An encoded file growing in memory, as libsndfile's virtual I/O sees it.
struct Memory {
  std::string bytes;
  sf_count_t at = 0;
  bool short_ = false;  // an allocation failed
};

extern "C" sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

extern "C" sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : static_cast<sf_count_t>(m.bytes.size());
  if (base + offset < 0) return -1;
  m.at = base + offset;
  return m.at;
}

extern "C" sf_count_t MemoryRead(void* to, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m.at));
  if (n > 0) std::memcpy(to, m.bytes.data() + m.at, static_cast<std::size_t>(n));
  m.at += n;
  return n;
}

extern "C" sf_count_t MemoryWrite(const void* from, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  try {
    const std::size_t end = static_cast<std::size_t>(m.at + count);
    if (m.bytes.size() < end) m.bytes.resize(end);
    std::memcpy(&m.bytes[static_cast<std::size_t>(m.at)], from, static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    m.short_ = true;
    return 0;
  }
  m.at += count;
  return count;
}

extern "C" sf_count_t MemoryTell(void* user) { return static_cast<Memory*>(user)->at; }

Result<Sound> EncodeHere(const std::string& path, const Analysis& analysis) {
  const std::string shown = ShownName(path);
  SF_INFO format = {};
  const File input(OpenSndfile(path, format), sf_close);
  if (input == nullptr) return Failure::Input("cannot read " + shown + " again for its sound");
  Sound sound;
  SF_INFO encoded = {};
  encoded.samplerate = format.samplerate;
  encoded.channels = format.channels;
  const bool mp3 = Mp3Rate(format.samplerate) && format.channels <= 2;
  encoded.format = mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  sound.type = mp3 ? "audio/mpeg" : "audio/flac";
  Memory memory;
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  File output(sf_open_virtual(&io, SFM_WRITE, &encoded, &memory), sf_close);
  if (output == nullptr)
    return Failure::Output(std::string("cannot encode the page's sound: ") + sf_strerror(nullptr));
  if (mp3) {
    // Variable bit rate at a middle quality: clean speech and music, about
    // 64 kbit/s for a mono channel of noise.
    int mode = SF_BITRATE_MODE_VARIABLE;
    double level = 0.5;
    sf_command(output.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    sf_command(output.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (sf_seek(input.get(), analysis.partStart, SEEK_SET) != analysis.partStart)
    return Failure::Input("cannot read " + shown + " again for its sound: it cannot be reached by seeking");
  const long piece = 4096;
  std::vector<float> samples(static_cast<std::size_t>(piece) * static_cast<std::size_t>(format.channels));
  for (long at = analysis.partStart; at < analysis.partEnd;) {
    const sf_count_t want = std::min<sf_count_t>(piece, analysis.partEnd - at);
    const sf_count_t got = sf_readf_float(input.get(), samples.data(), want);
    if (got <= 0) break;  // the file ended early: the sound is what it holds
    if (sf_writef_float(output.get(), samples.data(), got) != got || memory.short_)
      return memory.short_ ? Failure::OutOfMemory()
                           : Failure::Output(std::string("cannot encode the page's sound: ") +
                                             sf_strerror(output.get()));
    at += got;
  }
  if (sf_error(input.get()) != SF_ERR_NO_ERROR)
    return Failure::Input("cannot read " + shown + " again for its sound: " + LibraryReason(input.get(), true));
  // Closing writes the encoder's last frames.
  const int closed = sf_close(output.release());
  if (memory.short_) return Failure::OutOfMemory();
  if (closed != 0) return Failure::Output("cannot encode the page's sound");
  sound.bytes = std::move(memory.bytes);
  return sound;
}


// The child's side: the sound encoded, handed back through fd as one byte
// of the failure's kind, one of the length of the type, the type, then the
// encoded bytes (or the failure's message).
[[noreturn]] void EncodeForParent(int fd, const std::string& path, const Analysis& analysis, pid_t parent,
                                  const sigset_t& before) {
  // The parent's handlers would remove its temporary file: a crash or a
  // signal here ends this process alone, as the parent then sees. (The
  // signals are held from before the fork until the handlers are reset.)
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) std::signal(signal, SIG_DFL);
  }
  // A parent that ends (a signal, say) takes this one with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  bool sent = false;
  try {
    Result<Sound> sound = EncodeHere(path, analysis);
    const char kind = static_cast<char>(sound.failure().kind);
    const std::string& type = sound.value().type;
    const char length = static_cast<char>(type.size());
    const std::string& rest = sound.failed() ? sound.failure().message : sound.value().bytes;
    sent = WriteAll(fd, &kind, 1) && WriteAll(fd, &length, 1) && WriteAll(fd, type.data(), type.size()) &&
           WriteAll(fd, rest.data(), rest.size());
  } catch (const std::bad_alloc&) {
    const char kind = static_cast<char>(Failure::Kind::kOutOfMemory), length = 0;
    sent = WriteAll(fd, &kind, 1) && WriteAll(fd, &length, 1);
  } catch (...) {
    // Never back into the parent's code: a copy of it must not go on.
    _exit(1);
  }
  _exit(sent ? 0 : 1);
}

}  // namespace

// The MP3 encoder (LAME, inside libsndfile) does not check its own
// allocations: short of memory, it crashes. So the sound is encoded in a
// child process that hands the encoded bytes back through a pipe, and a
// child that crashes is a failure of this run like any other.
Result<Sound> EncodeSound(const std::string& path, const Analysis& analysis) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return errno == ENOMEM ? Failure::OutOfMemory()
                           : Failure::Output(std::string("cannot encode the page's sound: ") + std::strerror(errno));
  const pid_t parent = getpid();
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const pid_t child = fork();
  if (child != 0) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (child < 0) {
    const int error = errno;
    close(fds[0]), close(fds[1]);
    return error == ENOMEM || error == EAGAIN
               ? Failure::OutOfMemory()
               : Failure::Output(std::string("cannot encode the page's sound: ") + std::strerror(error));
  }
  if (child == 0) {
    close(fds[0]);
    EncodeForParent(fds[1], path, analysis, parent, before);
  }
  close(fds[1]);
  std::string got;
  bool short_ = false;
  try {
    std::vector<char> piece(1 << 16);
    for (;;) {
      const ssize_t n = read(fds[0], piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(piece.data(), static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    short_ = true;
  }
  close(fds[0]);  // a child still writing ends on SIGPIPE
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
  if (waited < 0) return Failure::Output(std::string("cannot encode the page's sound: ") + std::strerror(errno));
  if (short_) return Failure::OutOfMemory();
  if (WIFSIGNALED(status))
    return Failure::Output(std::string("cannot encode the page's sound: its encoder crashed (") +
                           strsignal(WTERMSIG(status)) + ")");
  const std::size_t typeLength = got.size() >= 2 ? static_cast<unsigned char>(got[1]) : 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < 2 + typeLength)
    return Failure::Output("cannot encode the page's sound");
  const auto kind = static_cast<Failure::Kind>(got[0]);
  Sound sound;
  sound.type = got.substr(2, typeLength);
  got.erase(0, 2 + typeLength);  // in place: the rest is the bytes, or the message
  if (kind != Failure::Kind::kNone) return Failure{kind, std::move(got)};
  sound.bytes = std::move(got);
  return sound;
}
