// The I/O floor for a whole run: reads INPUT in the same pieces as wavspec
// and writes 4 bytes per 16-bit sample to OUTPUT, doing nothing else.
#include <cstdint>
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
  // Half a page from the file offsets it meets, as wavspec places its
  // buffers: the kernel's copies crawl on some CPUs when the destination
  // lies a few bytes above the source modulo 4 KiB.
  const std::size_t size = 128 * 1024;
  std::vector<unsigned char> memory(size + 8192);
  const std::size_t phase = (4096 - reinterpret_cast<std::uintptr_t>(memory.data()) % 4096 + 2048) % 4096;
  unsigned char* buffer = memory.data() + phase;
  for (std::size_t got; (got = std::fread(buffer, 1, size, in)) > 0;) {
    // Two bytes in, four bytes out per sample, like wavspec's records.
    if (std::fwrite(buffer, 1, got, out) != got || std::fwrite(buffer, 1, got, out) != got) return 1;
  }
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
