// A preloaded library that makes std::thread fail to start, to test how a
// program meets a thread it cannot have after others started:
//   FAIL_THREAD_AFTER=K   let the first K std::thread starts through; every
//                         later one fails
//   FAIL_THREAD_HOW=bad_alloc   throw std::bad_alloc from the start (what a
//                         start that cannot have memory throws), else it
//                         fails with EAGAIN (std::system_error)
// Only starts asked by libstdc++ (std::thread) count: the threads a C
// library starts of its own (an HTTP daemon's) start as usual.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> started{0};

bool FromLibstdcxx(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (real == nullptr) return EAGAIN;
  if (FromLibstdcxx(__builtin_return_address(0))) {
    const char* after = std::getenv("FAIL_THREAD_AFTER");
    if (after != nullptr && started.fetch_add(1) >= std::atol(after)) {
      const char* how = std::getenv("FAIL_THREAD_HOW");
      if (how != nullptr && std::strcmp(how, "bad_alloc") == 0) throw std::bad_alloc();
      return EAGAIN;
    }
  }
  return real(thread, attr, start, arg);
}
