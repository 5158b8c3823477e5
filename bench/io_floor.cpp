// The I/O floor for a whole run: reads INPUT in the same pieces as wavspec
// and writes 4 bytes per 16-bit sample to OUTPUT, doing nothing else.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: io_floor INPUT OUTPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 1;
  std::vector<unsigned char> buffer(128 * 1024);
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    // Two bytes in, four bytes out per sample, like wavspec's records.
    if (std::fwrite(buffer.data(), 1, got, out) != got || std::fwrite(buffer.data(), 1, got, out) != got) return 1;
  }
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
