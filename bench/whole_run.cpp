// Whole-run benchmark: wavspec on a 100 MB 16-bit mono file against the I/O
// floor (a program that only reads the input and writes as many bytes), at
// N = 512 and 4096. Prints the median times, their ratio and the peak
// resident memory.
//   whole_run WAVSPEC IO_FLOOR WORKDIR [REPEATS]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const long kSamples = 50000000;  // 100 MB of 16-bit samples

void Put32(std::FILE* f, std::uint32_t v) {
  for (int i = 0; i < 4; i++) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

void MakeWav(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size == 44 + 2 * kSamples) return;
  std::printf("writing %s (%ld samples)\n", path.c_str(), kSamples);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, static_cast<std::uint32_t>(36 + 2 * kSamples));
  std::fwrite("WAVEfmt ", 1, 8, f);
  const std::uint32_t fmt[] = {16, 0x00010001u, 48000, 96000, 0x00100002u};
  for (std::uint32_t v : fmt) Put32(f, v);
  std::fwrite("data", 1, 4, f);
  Put32(f, static_cast<std::uint32_t>(2 * kSamples));
  // A slow sweep plus noise: every bin gets something to do.
  std::vector<unsigned char> piece(1 << 16);
  std::uint32_t seed = 1;
  double phase = 0;
  for (long i = 0; i < kSamples;) {
    std::size_t n = 0;
    for (; n < piece.size() && i < kSamples; n += 2, i++) {
      phase += 0.001 + 3.0 * static_cast<double>(i) / kSamples;
      seed = seed * 1664525u + 1013904223u;
      const int v = static_cast<int>(12000 * std::sin(phase)) + static_cast<int>(seed >> 20) - 2048;
      piece[n] = static_cast<unsigned char>(v & 0xFF);
      piece[n + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    std::fwrite(piece.data(), 1, n, f);
  }
  if (std::fclose(f) != 0) std::exit(1);
}

struct Sample {
  double seconds;
  long maxResidentKiB;
};

Sample Time(const std::vector<std::string>& command) {
  std::fflush(stdout);  // or the child would write our buffered text again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: whole_run WAVSPEC IO_FLOOR WORKDIR [REPEATS]\n");
    return 2;
  }
  const std::string wavspec = argv[1], floor = argv[2], dir = argv[3];
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 7;
  mkdir(dir.c_str(), 0755);
  const std::string input = dir + "/whole_run_input.wav", output = dir + "/whole_run_output.bin";
  MakeWav(input);
  Time({floor, input, output});  // warm the page cache

  long peak = 0;
  std::printf("%-6s %12s %12s %8s\n", "N", "wavspec (s)", "I/O floor (s)", "ratio");
  for (const char* points : {"512", "4096"}) {
    std::vector<double> run, io;
    for (int r = 0; r < repeats; r++) {  // alternate, so drift hits both alike
      io.push_back(Time({floor, input, output}).seconds);
      const Sample s = Time({wavspec, input, output, points});
      run.push_back(s.seconds);
      peak = std::max(peak, s.maxResidentKiB);
    }
    std::printf("%-6s %12.4f %12.4f %8.2f\n", points, Median(run), Median(io), Median(run) / Median(io));
  }
  std::printf("peak resident memory of wavspec: %.2f MiB\n", peak / 1024.0);
  std::remove(output.c_str());
  return 0;
}
