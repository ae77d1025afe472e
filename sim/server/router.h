#pragma once
// The route table of kelvo-sim: exact paths first, then the longest matching
// prefix, then a fallback (404 unless set). Routes see the whole request and
// check the method themselves, so one path can answer GET and POST.

#include <string>
#include <utility>
#include <vector>

#include "sim/server/http.h"

namespace kelvo::sim {

class Router {
 public:
  void exact(std::string path, HttpHandler h) { exact_.emplace_back(std::move(path), std::move(h)); }
  void prefix(std::string prefix, HttpHandler h) { prefix_.emplace_back(std::move(prefix), std::move(h)); }
  void fallback(HttpHandler h) { fallback_ = std::move(h); }

  HttpResponse route(const HttpRequest& req) const;

 private:
  std::vector<std::pair<std::string, HttpHandler>> exact_;
  std::vector<std::pair<std::string, HttpHandler>> prefix_;
  HttpHandler fallback_;
};

// 405 with an Allow header, for routes that received the wrong method.
HttpResponse methodNotAllowed(std::string allow);

}  // namespace kelvo::sim
