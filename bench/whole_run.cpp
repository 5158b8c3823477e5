// Whole-run benchmark, timed as a user meets it: wavspec on a 100 MB 16-bit
// mono file at N = 512 and 4096, and on a 1000-sample file at N = 4096 (the
// start-up), beside the I/O floor (a program that only reads the input and
// writes as many bytes) and, optionally, another build of wavspec. The
// programs alternate; before every timed run the previous output is
// removed, written-back data is synced and the machine is left a second to
// settle, all outside the timing, so that no run pays for another's
// writeback or truncation. Prints medians, spreads, ratios and the peak
// resident memory.
//   whole_run WAVSPEC IO_FLOOR WORKDIR [REPEATS [BASELINE_WAVSPEC]]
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

const long kLongSamples = 50000000;  // 100 MB of 16-bit samples
const long kShortSamples = 1000;

void Put32(std::FILE* f, std::uint32_t v) {
  for (int i = 0; i < 4; i++) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

void MakeWav(const std::string& path, long samples) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size == 44 + 2 * samples) return;
  std::printf("writing %s (%ld samples)\n", path.c_str(), samples);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, static_cast<std::uint32_t>(36 + 2 * samples));
  std::fwrite("WAVEfmt ", 1, 8, f);
  const std::uint32_t fmt[] = {16, 0x00010001u, 48000, 96000, 0x00100002u};
  for (std::uint32_t v : fmt) Put32(f, v);
  std::fwrite("data", 1, 4, f);
  Put32(f, static_cast<std::uint32_t>(2 * samples));
  // A slow sweep plus noise: every bin gets something to do.
  std::vector<unsigned char> piece(1 << 16);
  std::uint32_t seed = 1;
  double phase = 0;
  for (long i = 0; i < samples;) {
    std::size_t n = 0;
    for (; n < piece.size() && i < samples; n += 2, i++) {
      phase += 0.001 + 3.0 * static_cast<double>(i) / samples;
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

// Removes the output and lets writeback settle, then times the command.
Sample Time(const std::vector<std::string>& command, const std::string& output) {
  std::remove(output.c_str());
  sync();
  usleep(1000000);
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

std::string Spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f (%.4f-%.4f)", Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: whole_run WAVSPEC IO_FLOOR WORKDIR [REPEATS [BASELINE_WAVSPEC]]\n");
    return 2;
  }
  const std::string wavspec = argv[1], floor = argv[2], dir = argv[3];
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 7;
  const std::string baseline = argc > 5 ? argv[5] : "";
  mkdir(dir.c_str(), 0755);
  const std::string longInput = dir + "/whole_run_input.wav", shortInput = dir + "/whole_run_short.wav";
  const std::string output = dir + "/whole_run_output.bin";
  MakeWav(longInput, kLongSamples);
  MakeWav(shortInput, kShortSamples);
  Time({floor, longInput, output}, output);  // warm the page cache

  struct Case {
    const char* name;
    std::string input;
    const char* points;
  };
  long peak = 0;
  std::printf("%-12s %-26s %-26s %-26s %9s %9s\n", "case", "wavspec (s)", "I/O floor (s)",
              baseline.empty() ? "" : "baseline (s)", "/floor", baseline.empty() ? "" : "/baseline");
  for (const Case& c : {Case{"100MB N=512", longInput, "512"}, Case{"100MB N=4096", longInput, "4096"},
                        Case{"1000 N=4096", shortInput, "4096"}}) {
    std::vector<double> run, io, old;
    for (int r = 0; r < repeats; r++) {  // alternate, so drift hits all alike
      io.push_back(Time({floor, c.input, output}, output).seconds);
      const Sample s = Time({wavspec, c.input, output, c.points}, output);
      run.push_back(s.seconds);
      peak = std::max(peak, s.maxResidentKiB);
      if (!baseline.empty()) old.push_back(Time({baseline, c.input, output, c.points}, output).seconds);
    }
    std::printf("%-12s %-26s %-26s %-26s %9.2f", c.name, Spread(run).c_str(), Spread(io).c_str(),
                baseline.empty() ? "" : Spread(old).c_str(), Median(run) / Median(io));
    if (!baseline.empty()) std::printf(" %9.2f", Median(run) / Median(old));
    std::printf("\n");
  }
  std::printf("peak resident memory of wavspec: %.2f MiB\n", peak / 1024.0);
  std::remove(output.c_str());
  return 0;
}
