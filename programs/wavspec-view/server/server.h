// The viewer's HTTP server (libmicrohttpd): one thread per connection, at
// most kConnections of them, each request's headers within a bounded
// memory. Every request must carry the token (in the URL once, then in an
// HttpOnly, SameSite=Strict cookie) and a Host header naming the address
// served; only GET and HEAD are answered; a bad request gets a 4xx with one
// sentence, and the server goes on serving everyone else.
#ifndef WAVSPEC_VIEW_SERVER_H
#define WAVSPEC_VIEW_SERVER_H

#include <atomic>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "core/failure.h"
#include "options/view_options.h"

class ViewServer;

// A random token of 128 bits, as 32 hex digits (getrandom).
std::string MakeToken();

class Server {
 public:
  // Listens on the options' address and port; the failure says why not.
  static Result<std::unique_ptr<Server>> Start(const ViewOptions& options, Catalog catalog, std::string token);
  ~Server();
  int Port() const;
  // The address to give the browser, with the token.
  std::string Url() const;
  // Stops the background computing, then the connections (after their
  // responses), and returns once every thread is gone.
  void Stop();

 private:
  Server() = default;
  std::unique_ptr<ViewServer> state_;
};

#endif
