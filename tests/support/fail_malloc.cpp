// A preloaded library that makes chosen allocations fail, to test how the
// programs meet out of memory at one place at a time:
//   FAIL_MALLOC_SIZE=BYTES    fail every request for exactly this many bytes
//   FAIL_MALLOC_MIN=BYTES     fail every request for at least this many bytes
//                             (1: every request; with SIZE, either matches)
//   FAIL_MALLOC_THREAD=main   only on the main thread (worker: only on others)
//   FAIL_MALLOC_SKIP=K        let the first K matching requests through
//   FAIL_MALLOC_COUNT=N       after those, fail only the next N (default: all)
//   FAIL_MALLOC_AFTER=BYTES   match only once a request of this size was made
//   FAIL_MALLOC_TRACE=1       list every request's size on standard error
// SKIP=K-1 with COUNT=1 fails the K-th matching request alone, counted over
// every thread in the order they ask. The count of matching requests so far
// is fail_malloc_matched, for a debugger to read at a breakpoint (with
// FAIL_MALLOC_MIN=1 and a SKIP beyond the run, it counts every request and
// fails none).
// It forwards to glibc's own allocator entry points, so it needs no dlsym.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

struct Settings {
  bool read = false;
  std::size_t size = 0;
  std::size_t min = 0;
  int thread = 0;  // 0 any, 1 main, 2 worker
  long skip = 0;
  long count = -1;  // -1: no end
  std::size_t after = 0;
  bool trace = false;
};

Settings Read() {
  Settings s;
  if (const char* v = std::getenv("FAIL_MALLOC_SIZE")) s.size = std::strtoul(v, nullptr, 10);
  if (const char* v = std::getenv("FAIL_MALLOC_THREAD"))
    s.thread = std::strcmp(v, "main") == 0 ? 1 : std::strcmp(v, "worker") == 0 ? 2 : 0;
  if (const char* v = std::getenv("FAIL_MALLOC_MIN")) s.min = std::strtoul(v, nullptr, 10);
  if (const char* v = std::getenv("FAIL_MALLOC_SKIP")) s.skip = std::strtol(v, nullptr, 10);
  if (const char* v = std::getenv("FAIL_MALLOC_COUNT")) s.count = std::strtol(v, nullptr, 10);
  if (const char* v = std::getenv("FAIL_MALLOC_AFTER")) s.after = std::strtoul(v, nullptr, 10);
  if (const char* v = std::getenv("FAIL_MALLOC_TRACE")) s.trace = v[0] == '1';
  s.read = true;
  return s;
}

Settings settings;
bool reachedAfter = false;

}  // namespace

// Matching requests so far, counted atomically, so that COUNT=1 fails one
// request even when threads ask at once.
extern "C" long fail_malloc_matched;
long fail_malloc_matched = 0;

namespace {

bool Refuse(std::size_t size) {
  if (!settings.read) settings = Read();
  if (settings.trace) {
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "alloc %zu %s\n", size, syscall(SYS_gettid) == getpid() ? "main" : "worker");
    if (write(2, line, static_cast<std::size_t>(n)) < 0) {}
  }
  if (settings.after != 0 && !reachedAfter) {
    reachedAfter = size == settings.after;
    return false;
  }
  const bool matches = (settings.size != 0 && size == settings.size) || (settings.min != 0 && size >= settings.min);
  if (!matches) return false;
  const bool main = syscall(SYS_gettid) == getpid();
  if ((settings.thread == 1 && !main) || (settings.thread == 2 && main)) return false;
  const long n = __atomic_add_fetch(&fail_malloc_matched, 1, __ATOMIC_RELAXED);
  return n > settings.skip && (settings.count < 0 || n - settings.skip <= settings.count);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (Refuse(size)) return errno = ENOMEM, nullptr;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count <= static_cast<std::size_t>(-1) / size && Refuse(count * size)) return errno = ENOMEM, nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  if (Refuse(size)) return errno = ENOMEM, nullptr;
  return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (Refuse(size)) return errno = ENOMEM, nullptr;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (Refuse(size)) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
