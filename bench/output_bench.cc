// The printers of large answers: canonical JSON of a 10,000-bot listing,
// the string escaper alone, and the bot table through the tab writer. Each
// reports bytes of output per second.

#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "output/json_writer.h"
#include "output/print.h"
#include "output/tab_writer.h"

namespace kelvo::output {
namespace {

// A stream that counts and drops what it is given, so the benchmark times
// the printer and not a copy into memory.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void JsonPrinter(benchmark::State& state) {
  const auto msg = bench::botListing();
  auto probe = ToJSON(msg, JSONOptions{});
  if (!probe) return state.SkipWithError("encoding failed");
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) benchmark::DoNotOptimize(PrintProto(out, msg, "json"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (probe->size() + 1)));
}
BENCHMARK(JsonPrinter)->Unit(benchmark::kMillisecond);

void JsonEscaper(benchmark::State& state) {
  // Names, URLs and messages: mostly plain ASCII with some other text.
  const std::string text =
      "https://seed-1234.bots.kelvo.local Helm install of 1.4.2 succeeded \"quoted\" caf\xc3\xa9 \xe6\x97\xa5\n";
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(appendJSONString(out, text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(JsonEscaper);

void BotTable(benchmark::State& state) {
  const auto msg = bench::botListing();
  std::ostringstream probe;
  (void)PrintProto(probe, msg, "table");
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) benchmark::DoNotOptimize(PrintProto(out, msg, "table"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * probe.str().size()));
}
BENCHMARK(BotTable)->Unit(benchmark::kMillisecond);

void TabWriterAlone(benchmark::State& state) {
  std::string rows;
  for (int i = 0; i < 10'000; ++i)
    rows += "seed-" + std::to_string(i) + "\tseed-" + std::to_string(i) +
            "\topenclaw\tRunning\trunning\treachable\tenabled\thttps://seed.bots.kelvo.local\n";
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) {
    TabWriter tw(out);
    tw.write(rows);
    benchmark::DoNotOptimize(tw.flush());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(TabWriterAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::output
