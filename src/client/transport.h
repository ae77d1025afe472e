#pragma once
// The connections behind HttpClient: one HTTP/1.1 exchange at a time over a
// kept-alive connection from the dialer (client/dialer.h: direct or through
// an http, https or socks5 proxy, TLS verified), with absolute-form requests
// for http targets behind an http(s) proxy. Redirects, header checks and
// error wording stay in HttpClient; this layer moves bytes and says why it
// stopped.
//
// Each connection owns its own event loop, run only by the thread that holds
// the connection, so concurrent calls never share mutable state beyond the
// locked pool of idle connections. The calling thread drives the loop in
// short slices and closes the socket once the context ends or the deadline
// passes, which ends any read, write, connect or handshake in progress.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "client/http.h"
#include "client/url.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::client {

// Why an exchange produced no response.
struct ExchangeFailure {
  enum class Why { Failed, Canceled, DeadlinePassed, BodyTooLarge };
  Why why = Why::Failed;
  Error cause = Error::make("");  // what failed, for Why::Failed
  bool headersDone = false;        // the response's head had arrived
};

// One request without redirects.
struct Exchange {
  const Context& ctx;
  const Request& request;
  const UrlParts& url;               // request.url, parsed; scheme http or https
  std::optional<std::string> proxy;  // the proxy's URL, or direct
  Clock::time_point deadline;        // the whole exchange, connection included
  std::size_t maxBody;               // applies to the decoded body too
};

class Transport {
 public:
  // `caFile` and `caPath` replace the system's certificate file and folder
  // when not empty.
  Transport(std::string caFile, std::string caPath);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request, reusing an idle connection to the same place when
  // one is still open, and reads the whole response. A gzip answer to a
  // request that named no Accept-Encoding of its own is decoded. Safe to
  // call from several threads at once.
  std::expected<Response, ExchangeFailure> roundTrip(const Exchange& x);

  struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
};

}  // namespace kelvo::client
