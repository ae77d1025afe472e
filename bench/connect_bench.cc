// The Connect unary framing of a large answer: the request body encoded, and
// a 200 answer of 10,000 bots checked and decoded as the client reads it.

#include <string>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "client/connect.h"
#include "client/http.h"

namespace kelvo::client {
namespace {

void ConnectAnswerDecode(benchmark::State& state) {
  Response resp;
  resp.status = 200;
  setHeader(resp.headers, "Content-Type", "application/proto");
  resp.body = bench::botListing().SerializeAsString();
  for (auto _ : state) {
    kelvo::v1::ListBotsResponse decoded;
    auto res = decodeUnaryAnswer(resp, &decoded);
    if (!res) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * resp.body.size()));
}
BENCHMARK(ConnectAnswerDecode)->Unit(benchmark::kMillisecond);

void ConnectRequestEncode(benchmark::State& state) {
  kelvo::v1::ListBotsRequest req;
  req.set_version(1);
  for (auto _ : state) benchmark::DoNotOptimize(req.SerializeAsString());
}
BENCHMARK(ConnectRequestEncode);

}  // namespace
}  // namespace kelvo::client
