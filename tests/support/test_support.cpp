/*
 * Builds WAV images in memory, keeps files in scratch directories, runs programs with their
 * streams captured, and makes and hashes repeatable doubles. The little-endian writers append to a
 * Bytes; Wav strings its header and chunks together from them. RunProgram gives the child three
 * unlinked scratch files as its standard streams, waits for it, and only then reads the two
 * outputs back. A directory it cannot enter or a program it cannot start shows as status 127.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

void PutLE16(Bytes& out, unsigned value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}

void PutLE32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back((value >> (8 * i)) & 0xFF);
}

// Takes exactly four characters and no terminator, so a shorter id needs its padding space, as in
// "fmt ".
void PutTag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(tag[i]));
}

Wav Wav::Header(int channels, int bits, std::uint32_t formatLength) {
  Wav wav;
  Bytes& b = wav.bytes;
  PutTag(b, "RIFF");
  PutLE32(b, 0);  // the RIFF length is not used by the reader
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  PutLE32(b, formatLength);
  PutLE16(b, 1);  // PCM
  PutLE16(b, static_cast<unsigned>(channels));
  PutLE32(b, 8000);
  PutLE32(b, 8000 * channels * (bits / 8));
  PutLE16(b, static_cast<unsigned>(channels * (bits / 8)));
  PutLE16(b, static_cast<unsigned>(bits));
  // A length of 18 adds two zero bytes. From 1024 up nothing is added, so a huge length can be
  // declared without allocating memory for it.
  if (formatLength > 16 && formatLength < 1024) b.resize(b.size() + formatLength - 16, 0);
  return wav;
}

Wav& Wav::Chunk(const char* id, std::uint32_t length, const Bytes& payload) {
  PutTag(bytes, id);
  PutLE32(bytes, length);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return *this;
}

Wav& Wav::Chunk(const char* id, const Bytes& payload) {
  return Chunk(id, static_cast<std::uint32_t>(payload.size()), payload);
}

Wav& Wav::Raw(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

Bytes MonoWav(int bits, const std::vector<int>& samples) {
  Bytes payload;
  for (int s : samples) {
    if (bits == 8) payload.push_back(static_cast<unsigned char>(s));
    else PutLE16(payload, static_cast<unsigned>(s) & 0xFFFF);
  }
  return Wav::Header(1, bits).Data(payload).bytes;
}

std::string TestName(const char* text) {
  std::string name;
  // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
  // Texts differing only in punctuation, such as "a-b" and "a b", give the same name.
  for (const char* p = text; *p != '\0'; p++) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = TemporaryBase() + "/wavspec-test-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), error.message().c_str());
}

std::string TempDir::Write(const std::string& name, const Bytes& contents) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string Slurp(int fd) {
  std::string text;
  char buffer[4096];
  // The child shares this file offset and left it at the end of what it wrote.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

int ScratchFile(const std::string& contents) {
  std::string name = TemporaryBase() + "/wavspec-io-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Without a name the file lasts until its last descriptor is closed, so no path is left behind.
  unlink(name.c_str());
  if (!contents.empty() && write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
    throw std::runtime_error("cannot write scratch file");
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     const std::string& cwd, int timeoutSeconds, const std::function<void()>& inChild,
                     const std::function<void(int pid)>& whileRunning) {
  // Files rather than pipes: nothing can block however much either side writes.
  const int in = ScratchFile(input);
  const int out = ScratchFile("");
  const int err = ScratchFile("");
  // Empties the stdio buffers, or the child would get a copy of the pending text and a flush in
  // inChild would send it into the captured streams.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Changed before execv, so a relative program path is taken from cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (inChild) inChild();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    alarm(static_cast<unsigned>(timeoutSeconds));  // survives exec: a hang ends in SIGALRM
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The child has not been waited for yet, so its process id stays its own even if it has already
  // ended.
  if (whileRunning) whileRunning(pid);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  RunResult result;
  result.maxResidentKiB = usage.ru_maxrss;
  // One of the two is set: a normal exit leaves signal 0, and a run killed by the alarm leaves
  // status -1 with SIGALRM.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = Slurp(out);
  result.errors = Slurp(err);
  close(in);
  close(out);
  close(err);
  return result;
}

std::vector<double> RandomBlock(int n, std::uint64_t seed) {
  std::vector<double> block(static_cast<std::size_t>(n));
  for (double& v : block) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits k, scaled to [0, 2) and shifted: k = 0 gives -1, k = 2^52 gives 0, and the
    // largest gives 1 - 2^-52, without rounding.
    v = static_cast<double>(seed >> 11) * 0x1p-52 - 1.0;
  }
  return block;
}

std::uint64_t Fnv1a(const std::vector<double>& values) {
  std::uint64_t hash = 14695981039346656037ull;
  for (double v : values) {
    // Hashes the bytes as they lie in memory, so 0.0 and -0.0 differ and the result depends on the
    // machine's byte order.
    unsigned char bytes[8];
    std::memcpy(bytes, &v, 8);
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  }
  return hash;
}
