/*
 * Serves the spectrogram viewer over HTTP with libmicrohttpd, one thread per connection. A request
 * enters at Answer, passes the method, Host and token checks in Respond, and goes through Route to
 * a handler whose Reply is queued by Send; sound is streamed by Audio, which builds its own
 * response. Handlers share the file facts, the overview jobs, the session numbers and the count of
 * running computations, under one mutex that is let go during slow reading and computing. A view
 * is answered from the memory cache, else from an overview that a single worker thread fills in
 * the background, else by direct computation once a turn is free. Listen must succeed before the
 * port, the URL and the worker exist, and Stop wakes the waiting threads before it joins them.
 */
#include "server/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cache/cache.h"
#include "compute/compute.h"
#include "core/threads.h"
#include "page/viewer_page.h"
#include "server/audio_stream.h"

namespace {

// Connections served at once (each its own thread), the memory each may
// use for the request's line and headers, and how long an idle one is kept.
const unsigned kConnections = 64;
const std::size_t kConnectionMemory = 32 * 1024;
const unsigned kIdleSeconds = 30;
// Views computed at once: one per core (a wide view takes every core, a
// narrow one a single core); the others wait their turn.
int Computing() {
  // Set once, on the first call. The floor of 2 lets a second view run beside the first even where
  // one core is usable.
  static const int n = static_cast<int>(std::max(2L, UsableCores()));
  return n;
}
// The widest view in columns; the most level codes a view may hold (all
// channels), and the memory the views being computed may take together
// (their codes and the grid's magnitudes, 6 bytes a cell).
const long kMaxPixels = 8192;
const long kMaxCells = 8L << 20;
// The largest view allowed just fits: 6 bytes x 8388608 cells = 50331648 = 48 << 20. Raise
// kMaxCells alone and such a view would have to run with no other beside it.
const long kMaxInFlight = 48L << 20;
const char kCookie[] = "wavspec_token";

// What a route returns and Send turns into a response. When shared is set, body is ignored;
// headers come on top of the fixed ones that Send adds.
struct Reply {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> shared;  // a cached body, in place of body
};

// The type stays plain text, so the message is not taken for a page, and Respond's redirect for
// HTML pages leaves it alone.
Reply Error(int status, const std::string& sentence) {
  Reply r;
  r.status = status;
  r.body = sentence + "\n";
  return r;
}

bool SameText(const std::string& a, const std::string& b) {
  // In time that does not depend on where they differ.
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of all the pairs; a single unequal byte leaves d nonzero, and the
  // loop runs to the end either way.
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); i++) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// A query's number, or false when it is missing or not a finite number.
bool Number(const char* text, double& v) {
  // The null test lets callers pass a lookup's result straight in. After it, errno catches values
  // out of range ("1e999") and the test on end catches trailing text ("12s"); v may have been
  // written even when the answer is false.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 40) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(text, &end);
  return errno == 0 && *end == '\0' && std::isfinite(v);
}

// A number without a fraction within lo..hi, both included: "1e3" gives 1000, "16.5" is refused.
// The range is tested on the double, before the cast, so the cast cannot overflow, and v is left
// as it was on failure.
bool Whole(const char* text, long lo, long hi, long& v) {
  double d;
  if (!Number(text, d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
    return false;
  v = static_cast<long>(d);
  return true;
}

std::string Fixed(double v, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// The state of a running server.
class ViewServer {
 public:
  // Opens nothing yet; Listen does. The cast to size_t comes before the multiplications, as 4096
  // MB is 4294967296 bytes, more than a 32-bit int holds.
  ViewServer(const ViewOptions& options, Catalog catalog, std::string token)
      : options_(options),
        catalog_(std::move(catalog)),
        token_(std::move(token)),
        cache_(static_cast<std::size_t>(options.cacheMb) * 1024 * 1024),
        cacheFolder_(CacheFolder()) {}

  bool Listen(std::string& why);
  void Stop();
  // The port really bound, known once Listen has succeeded.
  int port = 0;
  std::string host;  // as the URL names it: "127.0.0.1:8723", "[::1]:8723"

 private:
  // Lets Server::Url read token_.
  friend class Server;
  // Static because MHD calls it as a C function; cls is the ViewServer given to MHD_start_daemon.
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, size_t* uploadSize, void** state);
  MHD_Result Respond(MHD_Connection* connection, const char* url, const char* method);
  Reply Route(MHD_Connection* connection, const std::string& path);
  // The routes.
  Reply Index();
  Reply Page(MHD_Connection* c);
  Reply Files();
  Reply View(MHD_Connection* c);
  Reply SpectrumAt(MHD_Connection* c);
  Reply OverviewState(MHD_Connection* c);
  MHD_Result Audio(MHD_Connection* c, bool head);

  // The file a request's "file" names, and its facts; or the reply that says why not.
  bool FileOf(MHD_Connection* c, FoundFile& file, FileFacts& facts, Reply& why);
  bool ChoiceOf(MHD_Connection* c, int bins, AnalysisChoice& choice, Reply& why);
  // One overview and its progress, held through shared_ptr by the map, the queue, the worker and
  // the requests using it, so dropping it from the map does not pull it from under them. finished
  // and failure are read and written under mutex_; the overview itself is used outside it, by the
  // worker and by requests at the same time, so its methods must bear that.
  struct OverviewJob {
    std::unique_ptr<Overview> overview;
    std::string path;
    std::string key;
    bool queued = false, finished = false;
    std::string failure;
  };
  // Finds or queues the overview, and returns null when the file needs none or there is no room.
  // It takes mutex_ itself, so the caller must not hold it.
  std::shared_ptr<OverviewJob> OverviewFor(const FoundFile& file, const FileFacts& facts,
                                           const AnalysisChoice& choice);
  void Work();  // the background computing of overviews
  // Whether a newer request of the same page has come since (stale).
  bool Superseded(const std::string& session, long seq);
  void Note(const std::string& session, long seq);

  const ViewOptions options_;
  const Catalog catalog_;
  const std::string token_;
  std::vector<std::string> hosts_;  // Host headers accepted
  MHD_Daemon* daemon_ = nullptr;
  // Its budget is shared: the overviews' bytes are taken out of it and given back when they are
  // dropped.
  MemoryCache cache_;
  const std::string cacheFolder_;

  std::mutex mutex_;  // over what follows
  // By FoundFile::Identity.
  std::map<std::string, FileFacts> facts_;
  // By file identity and analysis key; finished jobs stay here until room is needed.
  std::map<std::string, std::shared_ptr<OverviewJob>> overviews_;
  std::deque<std::shared_ptr<OverviewJob>> queue_;
  // Signalled when a job is queued and on stopping; the worker waits on it.
  std::condition_variable wake_;
  // The highest seq seen from each session.
  std::unordered_map<std::string, long> sessions_;
  int computing_ = 0;
  long inFlight_ = 0;  // bytes of the views being computed
  // Signalled when a computed view gives its turn back and on stopping; View waits on it.
  std::condition_variable turn_;
  // Atomic because the worker hands it to Overview::Compute without holding mutex_.
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// 16 random bytes as 32 hex digits (byte 10 gives "0a"). getrandom may be interrupted or give
// fewer bytes than asked, hence the loop; an empty string means that it failed, which the caller
// has to check.
std::string MakeToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// Binds the address, starts the daemon, then the worker. On false, why holds the reason and
// neither is running.
bool ViewServer::Listen(std::string& why) {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool six = false;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, options_.bind.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(options_.port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, options_.bind.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(options_.port));
    length = sizeof *v6;
    six = true;
  } else {
    why = "--bind " + options_.bind + " is not an address";
    return false;
  }
  (void)length;
  // With a thread per connection a handler may block, as View does while it waits for its turn,
  // without holding up the other connections. The options below go through C varargs, so their
  // types must be exact: unsigned int for the connection limit and the timeout, size_t for the
  // memory limit, int for the strictness.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO |
                         (six ? static_cast<unsigned>(MHD_USE_IPv6) : 0u);
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(options_.port), nullptr, nullptr, &ViewServer::Answer, this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT,
                             kConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_STRICT_FOR_CLIENT, 1,
                             MHD_OPTION_END);
  if (daemon_ == nullptr) {
    why = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
          " (in use? --port picks another, --port 0 any free one)";
    return false;
  }
  // Asked back from the daemon because with port 0 the system picks the port, and the URL and the
  // Host check need the real one.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port = info != nullptr ? info->port : options_.port;
  const std::string p = std::to_string(port);
  host = six ? "[" + options_.bind + "]:" + p : options_.bind + ":" + p;
  hosts_ = {host};
  if (options_.bind == "127.0.0.1" || options_.bind == "::1") hosts_.push_back("localhost:" + p);
  // Started last, so that a failure above leaves no thread to join.
  worker_ = std::thread([this] { Work(); });
  return true;
}

// May be called again: the second time there is no thread to join and no daemon to stop. The order
// matters, since MHD_stop_daemon waits for the connection threads, and one still asleep in View on
// turn_ would keep it waiting forever.
void ViewServer::Stop() {
  {
    // Set under the mutex so that a thread which has just found stop_ false, but is not yet
    // asleep, cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  turn_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

MHD_Result ViewServer::Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char*, size_t* uploadSize, void** state) {
  // The first call brings the headers; the answer comes on the next, once
  // any body has been read (and let be: nothing here takes one).
  static int marker;
  // MHD keeps *state for each request, null at first. Just the marker's address counts, so all
  // requests can share the one marker.
  if (*state == nullptr) {
    *state = &marker;
    return MHD_YES;
  }
  // A request with a body: refused once it is in (nothing here takes one).
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  return static_cast<ViewServer*>(cls)->Respond(connection, url, method);
}

namespace {
// Queues a Reply with the headers common to all replies that pass here; a HEAD gets no body.
MHD_Result Send(MHD_Connection* connection, const Reply& r, bool head, const std::string& cookie) {
  // The body held by the response until it is sent, not copied.
  auto* held = new std::shared_ptr<const std::string>(r.shared ? r.shared : std::make_shared<const std::string>(r.body));
  // Points into *held, so it must not be used once held is deleted.
  const std::string& body = **held;
  MHD_Response* response =
      head ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
           : MHD_create_response_from_buffer_with_free_callback_cls(
                 body.size(), const_cast<char*>(body.data()),
                 [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, held);
  // The free callback deletes held when MHD drops a response with a body. A HEAD response has no
  // such callback and a failed one does not exist, so held is deleted here.
  if (head || response == nullptr) delete held;
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", r.type.c_str());
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  for (const auto& h : r.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
  if (!cookie.empty()) MHD_add_response_header(response, "Set-Cookie", cookie.c_str());
  const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
  // Gives up this function's reference; the queued response keeps its own until it has been sent.
  MHD_destroy_response(response);
  return result;
}
}  // namespace

// The checks run in order: method, Host, token, length of the path. Nothing of the catalog is
// touched before they have passed.
MHD_Result ViewServer::Respond(MHD_Connection* c, const char* url, const char* method) {
  const bool head = std::strcmp(method, "HEAD") == 0;
  if (!head && std::strcmp(method, "GET") != 0) {
    Reply r = Error(405, "Only GET and HEAD are answered here.");
    r.headers.push_back({"Allow", "GET, HEAD"});
    return Send(c, r, head, "");
  }
  // The Host header must name this server (a page of another site that a
  // name resolved to this address, DNS rebinding, names another).
  const char* hostHeader = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
  if (hostHeader == nullptr || std::none_of(hosts_.begin(), hosts_.end(), [&](const std::string& h) { return h == hostHeader; }))
    return Send(c, Error(403, "The Host header must name the address served, " + host + "."), head, "");
  const char* queryToken = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
  const char* cookieToken = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookie);
  // Either the query or the cookie will do: the printed address brings the first, later requests
  // from the page the second.
  const bool byQuery = queryToken != nullptr && SameText(queryToken, token_);
  const bool byCookie = cookieToken != nullptr && SameText(cookieToken, token_);
  if (!byQuery && !byCookie)
    return Send(c, Error(403, "This page needs the address with its token that wavspec-view printed."), head, "");
  // Set when the token came by the query and the browser does not hold it yet. HttpOnly keeps it
  // from the page's scripts, SameSite=Strict from requests that other sites start, and with no
  // lifetime given it ends with the browser's session.
  const std::string cookie = byQuery && !byCookie ? std::string(kCookie) + "=" + token_ +
                                                        "; Path=/; HttpOnly; SameSite=Strict"
                                                  : "";
  const std::string path = url;
  if (path.size() > 256) return Send(c, Error(414, "The address is too long."), head, cookie);
  // Ahead of Route because the sound is streamed in a response of its own, not held in a Reply.
  // The cookie is not sent on this path.
  if (path == "/audio") return Audio(c, head);
  Reply r;
  // An exception must not unwind into MHD's C code, so running out of memory becomes a reply here.
  try {
    r = Route(c, path);
  } catch (const std::bad_alloc&) {
    r = Error(503, "The server is out of memory for this request.");
  }
  // The token out of the address the browser shows, once the cookie holds it.
  if (byQuery && r.status == 200 && r.type.rfind("text/html", 0) == 0) {
    // Replaces the page just made, which the browser asks for again without the token. With a
    // single file, "/" is itself a 303 to /view?file=0; that one passes by this branch and takes
    // the cookie along.
    Reply go;
    go.status = 303;
    go.body = "See the page without its token.\n";
    // The same address and query, but for the token.
    std::vector<std::pair<std::string, std::string>> query;
    // MHD takes a plain function, so the lambda captures nothing and the vector travels through
    // cls. A key without a value comes as null and is kept as an empty one.
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          if (std::strcmp(key, "token") != 0)
            static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->push_back({key, value ? value : ""});
          return MHD_YES;
        },
        &query);
    // MHD has already decoded the query, so it must be encoded again, or a value such as "a b&c"
    // would split in two; it becomes "a%20b%26c".
    auto encode = [](const std::string& text) {
      std::string out;
      for (char letter : text) {
        // isalnum is undefined for negative values, and a negative char would print as more than
        // two hex digits; byte 0xC3 has to give "%C3".
        const auto ch = static_cast<unsigned char>(letter);
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
          out += static_cast<char>(ch);
        } else {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%%%02X", ch);
          out += hex;
        }
      }
      return out;
    };
    // Needs no encoding: an HTML page with status 200 comes just from "/" and "/view". So
    // "/view?file=3&token=...&points=2048" leads to "/view?file=3&points=2048".
    std::string target = path;
    for (std::size_t i = 0; i < query.size(); i++)
      target += (i == 0 ? "?" : "&") + encode(query[i].first) + "=" + encode(query[i].second);
    go.headers.push_back({"Location", target});
    return Send(c, go, head, cookie);
  }
  return Send(c, r, head, cookie);
}

// Whole matches on the path, from which MHD has cut the query: "/view/" finds nothing. "/audio" is
// taken earlier, in Respond.
Reply ViewServer::Route(MHD_Connection* c, const std::string& path) {
  if (path == "/") return Index();
  if (path == "/view") return Page(c);
  if (path == "/api/files") return Files();
  if (path == "/api/view") return View(c);
  if (path == "/api/spectrum") return SpectrumAt(c);
  if (path == "/api/overview") return OverviewState(c);
  if (path == "/favicon.ico") return Error(404, "There is no icon.");
  return Error(404, "There is nothing at this address.");
}

Reply ViewServer::Index() {
  // One file needs no list; the id 0 in the redirect must be one that Catalog::Find knows.
  if (catalog_.OneFile()) {
    Reply go;
    go.status = 303;
    go.body = "See the file's page.\n";
    go.headers.push_back({"Location", "/view?file=0"});
    return go;
  }
  Reply r;
  r.type = "text/html; charset=utf-8";
  r.body = ListPage();
  return r;
}

// Looks the id up in the catalog, then takes the facts from facts_ or reads them. On false, why is
// filled: 400 with no id, 410 for a kInput failure of the lookup, 404 for its other failures, 415
// for a file that does not read as audio. Failed reads are not remembered, so the next request
// tries again.
bool ViewServer::FileOf(MHD_Connection* c, FoundFile& file, FileFacts& facts, Reply& why) {
  const char* id = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "file");
  if (id == nullptr) {
    why = Error(400, "Name the file with file=.");
    return false;
  }
  Result<FoundFile> found = catalog_.Find(id);
  if (found.failed()) {
    why = Error(found.failure().is(Failure::Kind::kInput) ? 410 : 404, found.failure().message);
    return false;
  }
  file = found.take();
  const std::string identity = file.Identity();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = facts_.find(identity);
    if (known != facts_.end()) {
      facts = known->second;
      return true;
    }
  }
  // Read with the mutex released, so a slow file does not hold up other requests. Two threads may
  // then read the same file at once; the later one stores its facts over the earlier one's.
  Result<FileFacts> read = ReadFacts(file.path);
  if (read.failed()) {
    why = Error(415, "The file cannot be read as audio: " + read.failure().message + ".");
    return false;
  }
  facts = read.take();
  std::lock_guard<std::mutex> lock(mutex_);
  // Bounds the map without tracking age: it grows to 4097 entries, and the next insertion starts
  // it afresh. What is lost is simply read again.
  if (facts_.size() > 4096) facts_.clear();
  facts_[identity] = facts;
  return true;
}

// Absent parameters leave the choice's own defaults in place. On false some fields may already be
// changed, so the choice must not be used.
bool ViewServer::ChoiceOf(MHD_Connection* c, int, AnalysisChoice& choice, Reply& why) {
  const char* points = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "points");
  if (points != nullptr) {
    long n = 0;
    // n & (n - 1) clears the lowest set bit, which leaves 0 just for a power of two: 2048 & 2047
    // is 0, 3000 & 2999 is 2992.
    if (!Whole(points, 16, 65536, n) || (n & (n - 1)) != 0) {
      why = Error(400, "The points (N) must be a power of two from 16 to 65536.");
      return false;
    }
    choice.points = static_cast<int>(n);
  }
  const char* window = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "window");
  if (window != nullptr && !ParseWindow(window, choice.window)) {
    why = Error(400, std::string("The window must be one of ") + WindowNames() + ".");
    return false;
  }
  const char* merge = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "merge");
  if (merge != nullptr) {
    if (std::strcmp(merge, "max") == 0) choice.merge = Merge::kMax;
    else if (std::strcmp(merge, "mean") == 0) choice.merge = Merge::kMean;
    else {
      why = Error(400, "The merge must be max or mean.");
      return false;
    }
  }
  return true;
}

// Builds the viewer's page for one file; the levels come later through /api/view.
Reply ViewServer::Page(MHD_Connection* c) {
  FoundFile file;
  FileFacts facts;
  Reply why;
  AnalysisChoice choice;
  if (!FileOf(c, file, facts, why) || !ChoiceOf(c, 0, choice, why)) return why;
  double t0 = 0, t1 = 0;
  const char* a = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "t0");
  const char* b = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "t1");
  // A missing bound is allowed and goes on to ViewerPage as 0; one that is there but is no number
  // is refused.
  if ((a != nullptr && !Number(a, t0)) || (b != nullptr && !Number(b, t1)))
    return Error(400, "The view's t0 and t1 must be numbers of seconds.");
  // The files before and after it, for the keys that go to them.
  std::string previous = "null", next = "null";
  if (!catalog_.OneFile()) {
    const std::vector<FoundFile> all = catalog_.List();
    for (std::size_t i = 0; i < all.size(); i++)
      if (all[i].id == file.id) {
        // These hold JSON, either a quoted id or the bare word null, which stays for the first
        // file's previous and the last file's next.
        if (i > 0) previous = JsonString(all[i - 1].id);
        if (i + 1 < all.size()) next = JsonString(all[i + 1].id);
      }
  }
  // The overview begins at once, in the background.
  OverviewFor(file, facts, choice);
  Reply r;
  r.type = "text/html; charset=utf-8";
  const char* log = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "log");
  r.body = ViewerPage(file, facts, choice, t0, t1, log != nullptr && std::strcmp(log, "1") == 0, previous, next);
  return r;
}

// Lists the catalog as JSON and reads the facts not yet known, so the first call may be slow. A
// file that cannot be read is still listed, with "error" in place of its duration, rate, channels
// and format.
Reply ViewServer::Files() {
  std::string json = "[";
  for (const FoundFile& f : catalog_.List()) {
    FileFacts facts;
    bool known = false;
    {
      // Held for the lookup and again for the insertion, not for the read between them.
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = facts_.find(f.Identity());
      if (found != facts_.end()) facts = found->second, known = true;
    }
    std::string error;
    if (!known) {
      Result<FileFacts> read = ReadFacts(f.path);
      if (read.failed()) {
        error = read.failure().message;
      } else {
        facts = read.take();
        std::lock_guard<std::mutex> lock(mutex_);
        if (facts_.size() > 4096) facts_.clear();
        facts_[f.Identity()] = facts;
      }
    }
    // Longer than the opening bracket means that an entry is already there.
    if (json.size() > 1) json += ",";
    json += "{\"id\":" + JsonString(f.id) + ",\"name\":" + JsonString(f.name) + ",\"size\":" + std::to_string(f.size);
    if (error.empty())
      json += ",\"duration\":" + JsonNumber(static_cast<double>(facts.source.frames) / facts.source.rate) +
              ",\"rate\":" + JsonNumber(facts.source.rate) + ",\"channels\":" + std::to_string(facts.source.channels) +
              ",\"format\":" + JsonString(facts.format);
    else
      json += ",\"error\":" + JsonString(error);
    json += "}";
  }
  Reply r;
  r.type = "application/json";
  r.body = json + "]";
  return r;
}

// Strictly newer: a request does not supersede itself or another with the same seq. A session that
// is unnamed or forgotten counts as not superseded, which costs at most a needless computation.
bool ViewServer::Superseded(const std::string& session, long seq) {
  if (session.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(session);
  return found != sessions_.end() && found->second > seq;
}

void ViewServer::Note(const std::string& session, long seq) {
  if (session.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Forgetting every session loses just the knowledge of stale requests, so clearing the whole map
  // is enough.
  if (sessions_.size() > 1024) sessions_.clear();
  long& latest = sessions_[session];
  // Requests come on separate threads and may arrive out of order: seq 7 and then 5 leaves 7, and
  // 5 is found stale.
  latest = std::max(latest, seq);
}

// Checks the request, then tries the memory cache, the overview and last a computation in its
// turn; the three give a body of the same layout.
Reply ViewServer::View(MHD_Connection* c) {
  FoundFile file;
  FileFacts facts;
  Reply why;
  AnalysisChoice choice;
  if (!FileOf(c, file, facts, why) || !ChoiceOf(c, 0, choice, why)) return why;
  const SourceFacts& s = facts.source;
  const double duration = static_cast<double>(s.frames) / s.rate;
  double t0 = 0, t1 = 0;
  long pixels = 0;
  if (!Number(MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "t0"), t0) ||
      !Number(MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "t1"), t1))
    return Error(400, "The view's t0 and t1 must be numbers of seconds.");
  // The slack lets through an end that rounding has put just past the file's: for 600 s it is
  // 6.01e-7 s. The end is brought back to the last frame below.
  if (t0 < 0 || t1 > duration * (1 + 1e-9) + 1e-9 || t1 <= t0)
    return Error(400, "The view must lie within the file's " + Fixed(duration, 3) + " s, its end after its start.");
  if (!Whole(MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "pixels"), 1, kMaxPixels, pixels))
    return Error(400, "The pixels must be a whole number from 1 to " + std::to_string(kMaxPixels) + ".");
  const char* sessionText = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "session");
  // An overlong name is dropped, and the request then takes no part in the check for stale views.
  const std::string session = sessionText != nullptr && std::strlen(sessionText) <= 64 ? sessionText : "";
  long seq = 0;
  const char* seqText = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "seq");
  if (seqText != nullptr && !Whole(seqText, 0, 1L << 50, seq)) return Error(400, "The seq must be a whole number.");
  // Noted before any waiting, so that an older request still waiting for its turn finds itself
  // superseded when the turn comes.
  Note(session, seq);

  // Columns x bins x channels, with no more columns than the view has samples, plus one: 0.015625
  // s at 48000 Hz gives 751 even if 1920 pixels are asked for. 1920 columns, 2048 points and 2
  // channels make 3932160 cells, which passes; 8192 columns make 16777216, which does not.
  const long cells = std::min<long>(pixels, static_cast<long>(std::ceil((t1 - t0) * s.rate)) + 1) *
                     (choice.points / 2) * s.channels;
  if (cells > kMaxCells)
    return Error(413, "The view would hold more than " + std::to_string(kMaxCells >> 20) +
                          " million levels: ask for fewer pixels or a smaller N.");
  // Widened outwards to whole samples, end excluded, and kept to one sample at least: at 48000 Hz,
  // 1.00001 to 1.00005 s is 48000.48 to 48002.4, so start 48000 and end 48003.
  const long start = std::min(s.frames - 1, static_cast<long>(std::floor(t0 * s.rate)));
  const long end = std::max(start + 1, std::min(s.frames, static_cast<long>(std::ceil(t1 * s.rate))));
  // Holds what the body depends on. The bounds are in samples, so times that round to the same
  // samples share an entry.
  const std::string key = file.Identity() + "\n" + choice.Key() + "\n" + std::to_string(start) + " " +
                          std::to_string(end) + " " + std::to_string(pixels);
  Reply r;
  r.type = "application/octet-stream";
  if ((r.shared = cache_.Get(key))) return r;

  ViewCodes view;
  bool have = false;
  // Null for a short file or for lack of room. Where there is a job but Into returns false, the
  // view is computed directly as well.
  const std::shared_ptr<OverviewJob> job = OverviewFor(file, facts, choice);
  if (job && job->overview->Into(start, end, static_cast<int>(pixels), view)) have = true;
  if (!have) {
    // A turn among the views being computed; a view made stale while it
    // waited is let go.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const long need = 6 * cells;
      // Both limits must hold, the number of views and their bytes. The test for inFlight_ == 0
      // lets a view larger than the budget run alone instead of waiting forever.
      turn_.wait(lock, [&] {
        return stop_ || (computing_ < Computing() && (inFlight_ == 0 || inFlight_ + need <= kMaxInFlight));
      });
      if (stop_) return Error(503, "The server is stopping.");
      computing_++;
      inFlight_ += need;
    }
    // Gives the turn back on leaving this block by any way, an exception included; a turn not
    // given back would be lost until the server ends. The reply's body is built after the block,
    // with the turn already free.
    struct Release {
      ViewServer* s;
      long bytes;
      ~Release() {
        {
          std::lock_guard<std::mutex> lock(s->mutex_);
          s->computing_--;
          s->inFlight_ -= bytes;
        }
        // All are woken, since the waiting views differ in size: a single signal could go to one
        // that still does not fit while another would.
        s->turn_.notify_all();
      }
    } release{this, 6 * cells};
    // Stands outside the block above because Superseded locks mutex_ itself.
    if (Superseded(session, seq)) return Error(409, "A newer view was asked for.");
    Result<ViewCodes> computed = ComputeView(file.path, facts, choice, start, end, static_cast<int>(pixels));
    if (computed.failed()) {
      const Failure& f = computed.failure();
      if (f.is(Failure::Kind::kOutOfMemory)) return Error(503, "The server is out of memory for this view.");
      return Error(409, "The file cannot be read now: " + f.message + ".");
    }
    view = computed.take();
  }
  // A line of JSON, padded so that the codes start on 8 bytes, then the codes.
  std::string head = "{\"start\":" + std::to_string(view.start) + ",\"end\":" + std::to_string(view.end) +
                     ",\"rate\":" + JsonNumber(s.rate) + ",\"columns\":" + std::to_string(view.columns) +
                     ",\"bins\":" + std::to_string(view.bins) + ",\"channels\":" + std::to_string(view.channels) +
                     ",\"hop\":" + std::to_string(view.hop) + ",\"overview\":" + (view.fromOverview ? "true" : "false") +
                     ",\"done\":" + JsonNumber(view.overviewDone);
  // A view taken from the overview goes out without the blocks' bounds.
  if (!view.fromOverview) {
    head += ",\"blockFirst\":[";
    for (std::size_t i = 0; i < view.blockFirst.size(); i++) head += (i ? "," : "") + std::to_string(view.blockFirst[i]);
    head += "],\"blockEnd\":[";
    for (std::size_t i = 0; i < view.blockEnd.size(); i++) head += (i ? "," : "") + std::to_string(view.blockEnd[i]);
    head += "]";
  }
  head += "}";
  while ((head.size() + 1) % 8 != 0) head += ' ';
  // The newline counts in the padding: 61 characters of JSON get 2 spaces, and the newline makes
  // 64.
  head += '\n';
  auto body = std::make_shared<std::string>(std::move(head));
  // Copied as they lie in memory, so in the byte order of this machine.
  body->append(reinterpret_cast<const char*>(view.codes.data()), view.codes.size() * sizeof(std::uint16_t));
  // A view from an overview still under way is not kept, or later requests would go on getting the
  // unfinished one. Put comes before body is moved from.
  if (view.overviewDone >= 1) cache_.Put(key, body);
  r.shared = std::move(body);
  return r;
}

Reply ViewServer::SpectrumAt(MHD_Connection* c) {
  FoundFile file;
  FileFacts facts;
  Reply why;
  AnalysisChoice choice;
  if (!FileOf(c, file, facts, why) || !ChoiceOf(c, 0, choice, why)) return why;
  double t = 0;
  if (!Number(MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "t"), t)) return Error(400, "The instant t must be a number of seconds.");
  // The nearest sample. A slightly negative t would round to sample 0, so t's own sign is tested
  // as well.
  const long at = static_cast<long>(std::llround(t * facts.source.rate));
  if (t < 0 || at >= facts.source.frames) return Error(400, "The instant t must lie within the file.");
  Result<Spectrum> spectrum = ComputeSpectrum(file.path, facts, choice, at);
  if (spectrum.failed()) return Error(409, "The file cannot be read now: " + spectrum.failure().message + ".");
  // The levels lie channel after channel, bins to each: with 2048 points, bin 5 of channel 1 is at
  // 1024 + 5 = 1029. At 48000 Hz a bin is 23.4375 Hz wide.
  const std::size_t bins = static_cast<std::size_t>(choice.points / 2);
  std::string json = "{\"t\":" + JsonNumber(t) + ",\"blockStart\":" + std::to_string(spectrum.value().blockStart) +
                     ",\"binWidth\":" + JsonNumber(facts.source.rate / choice.points) + ",\"channels\":[";
  const std::vector<double>& db = spectrum.value().db;
  for (std::size_t ch = 0; ch * bins < db.size(); ch++) {
    json += ch ? ",[" : "[";
    for (std::size_t k = 0; k < bins; k++) json += (k ? "," : "") + Fixed(db[ch * bins + k], 3);
    json += "]";
  }
  Reply r;
  r.type = "application/json";
  r.body = json + "]}";
  return r;
}

// Reports how far the overview has come. Asking also queues it if it is not there yet.
Reply ViewServer::OverviewState(MHD_Connection* c) {
  FoundFile file;
  FileFacts facts;
  Reply why;
  AnalysisChoice choice;
  if (!FileOf(c, file, facts, why) || !ChoiceOf(c, 0, choice, why)) return why;
  const std::shared_ptr<OverviewJob> job = OverviewFor(file, facts, choice);
  Reply r;
  r.type = "application/json";
  if (!job) {
    // No overview will come, so it is reported as done and the page has nothing to wait for.
    r.body = "{\"done\":1,\"columns\":0}";
    return r;
  }
  std::string failure;
  {
    // The worker may be writing the message, so it is copied under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    failure = job->failure;
  }
  r.body = "{\"done\":" + JsonNumber(job->overview->Done()) + ",\"columns\":" + std::to_string(job->overview->Columns()) +
           ",\"failure\":" + JsonString(failure) + "}";
  return r;
}

std::shared_ptr<ViewServer::OverviewJob> ViewServer::OverviewFor(const FoundFile& file, const FileFacts& facts,
                                                                 const AnalysisChoice& choice) {
  // With 2048 points the limit below is 4 x 1200 x 512 = 2457600 frames, or 51.2 s at 48000 Hz.
  const SourceFacts& s = facts.source;
  // A file short enough to compute whole at any view needs none.
  if (s.frames <= 4L * 1200 * std::max(1, choice.points / 4)) return nullptr;
  const std::string key = file.Identity() + "\n" + choice.Key();
  // Held to the end, so that two requests for the same analysis cannot both make a job. A job that
  // failed is found here too, and is not tried again while it stays in the map.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = overviews_.find(key);
  if (found != overviews_.end()) return found->second;
  // Half the cache at most for the overviews; finished ones make room.
  const std::size_t budget = static_cast<std::size_t>(options_.cacheMb) * 1024 * 1024 / 2;
  const int columns = OverviewColumns(s.frames, choice.points, s.channels, budget);
  const std::size_t bytes = static_cast<std::size_t>(columns) * static_cast<std::size_t>(choice.points / 2) *
                            static_cast<std::size_t>(s.channels) * sizeof(std::uint16_t);
  // Counts the new overview first, then those held. Finished ones are dropped in the order of
  // their keys, not by age, until the sum fits; the worker may still be filling the others.
  std::size_t used = bytes;
  for (const auto& o : overviews_) used += o.second->overview->Bytes();
  for (auto it = overviews_.begin(); it != overviews_.end() && used > budget;) {
    if (it->second->finished) {
      used -= it->second->overview->Bytes();
      // Must come before the erase, which may free the job, and must give back the same number of
      // bytes as was taken when it was made.
      cache_.GiveBack(it->second->overview->Bytes());
      it = overviews_.erase(it);
    } else {
      ++it;
    }
  }
  // No room for another while the others are still being computed: views
  // of this analysis are computed directly instead.
  if (used > budget) return nullptr;
  auto job = std::make_shared<OverviewJob>();
  job->overview = std::make_unique<Overview>(facts, choice, columns);
  job->path = file.path;
  // The key for the file on disk also names the columns: their number follows from the cache's
  // size, and codes laid out for another number would not fit.
  job->key = key + "\ncolumns " + std::to_string(columns);
  cache_.Take(job->overview->Bytes());
  overviews_[key] = job;
  job->queued = true;
  queue_.push_back(job);
  wake_.notify_all();
  return job;
}

// Runs on the one worker thread, a job at a time in the order queued, and holds mutex_ just to
// take a job and to record its outcome.
void ViewServer::Work() {
  for (;;) {
    std::shared_ptr<OverviewJob> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Jobs still queued are left undone.
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    Overview& o = *job->overview;
    std::vector<std::uint16_t> codes;
    // An overview saved earlier spares the computation; the number of codes expected goes along
    // with the key.
    if (ReadOverviewFile(cacheFolder_, job->key, o.Bytes() / sizeof(std::uint16_t), codes)) {
      o.Load(std::move(codes));
    } else {
      // Given stop_ so that a long computation can end early when the server stops.
      const Failure f = o.Compute(job->path, stop_);
      if (f.failed()) {
        std::lock_guard<std::mutex> lock(mutex_);
        job->failure = f.message;
      } else if (o.Complete()) {
        // Reached only by a complete overview, so one cut short by stopping is not saved as whole.
        WriteOverviewFile(cacheFolder_, job->key, o.Codes());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after a failure too, since only finished jobs can be dropped to make room.
    job->finished = true;
  }
}

namespace {
// Belongs to the response and lives until AudioDone; first is the byte of the sound at which the
// response begins.
struct AudioContext {
  std::unique_ptr<AudioStream> stream;
  std::uint64_t first = 0;
};
// MHD counts pos from the start of this response, not of the sound: for a range from byte 1000,
// pos 0 reads at 1000.
ssize_t AudioBytes(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* a = static_cast<AudioContext*>(cls);
  const long n = a->stream->Read(a->first + pos, buf, max);
  if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return n;
}
void AudioDone(void* cls) { delete static_cast<AudioContext*>(cls); }
}  // namespace

// Streams the sound from sample "from" to the file's end, whole or as the byte range asked for.
// Ranges count in the bytes of that stream, so the same range means another stretch when "from"
// changes.
MHD_Result ViewServer::Audio(MHD_Connection* c, bool head) {
  FoundFile file;
  FileFacts facts;
  Reply why;
  if (!FileOf(c, file, facts, why)) return Send(c, why, head, "");
  long from = 0;
  const char* fromText = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "from");
  if (fromText != nullptr && !Whole(fromText, 0, facts.source.frames - 1, from))
    return Send(c, Error(400, "The sound's start (from) must be a sample within the file."), head, "");
  auto context = std::make_unique<AudioContext>();
  context->stream = std::make_unique<AudioStream>(from, facts.source.frames, facts.source.channels, facts.source.rate);
  if (!context->stream->Open(file.path)) return Send(c, Error(409, "The file cannot be read now."), head, "");
  const std::uint64_t size = context->stream->Size();
  std::uint64_t first = 0, end = size;
  // Negative is a range that cannot be met, 0 the whole sound, positive a part in first..end, end
  // excluded.
  const int range = ByteRange(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Range"), size, first, end);
  if (range < 0) {
    Reply r = Error(416, "The range asked for lies outside the sound.");
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return Send(c, r, head, "");
  }
  context->first = first;
  MHD_Response* response =
      head ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
           : MHD_create_response_from_callback(end - first, 64 * 1024, &AudioBytes, context.get(), &AudioDone);
  if (response == nullptr) return MHD_NO;
  // The response now owns the context and frees it through AudioDone. Until here, and for a HEAD,
  // the unique_ptr frees it.
  if (!head) context.release();
  MHD_add_response_header(response, "Content-Type", "audio/wav");
  MHD_add_response_header(response, "Accept-Ranges", "bytes");
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (range > 0) {
    // The header names the last byte included, hence end - 1: first 0 and end 1000 give "bytes
    // 0-999/" and the size.
    const std::string content = "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
    MHD_add_response_header(response, "Content-Range", content.c_str());
  }
  const MHD_Result result = MHD_queue_response(c, range > 0 ? 206u : 200u, response);
  MHD_destroy_response(response);
  return result;
}

// Returns a server that is already listening, or a refusal with the reason; on refusal the
// destructor's Stop finds nothing to end.
Result<std::unique_ptr<Server>> Server::Start(const ViewOptions& options, Catalog catalog, std::string token) {
  std::unique_ptr<Server> server(new Server());
  server->state_ = std::make_unique<ViewServer>(options, std::move(catalog), std::move(token));
  std::string why;
  if (!server->state_->Listen(why)) return Failure::Refused(why);
  return server;
}

Server::~Server() { Stop(); }

int Server::Port() const { return state_->port; }

// Carries the token, so whoever has this address has access. Opening it sets the cookie and leads
// on to an address without the token.
std::string Server::Url() const { return "http://" + state_->host + "/?token=" + state_->token_; }

// Keeps state_, so Port and Url still answer afterwards.
void Server::Stop() {
  if (state_) state_->Stop();
}
