// Turning a fetched page into text, at the reader's 2,000,000-byte limit (64 KB when
// TOVIK_BENCH_SHORT is set and not "0"), and reading a search results page.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "BuiltinTools/DuckDuckGo.h"
#include "BuiltinTools/HTMLText.h"

#include "../ShortRun.h"

namespace {

using tovik::bench::shortRun;

// An article-like page: head, scripts, paragraphs with inline markup and references.
std::string page(size_t bytes) {
  std::string html = "<html><head><title>T</title><style>p{margin:0}</style></head><body>";
  for (int i = 0; html.size() < bytes; ++i) {
    html += "<div class=\"post\"><h2>Section " + std::to_string(i) + "</h2><p>Some <b>bold</b> text &amp; a "
            "<a href=\"https://example.com/" + std::to_string(i) + "\">link</a>&nbsp;with caf&#xE9; and more.</p>"
            "<script>var x = 1 < 2;</script><!-- note --><ul><li>one</li><li>two</li></ul></div>\n";
  }
  return html + "</body></html>";
}

void HTMLToText(benchmark::State& state) {
  const std::string html = page(shortRun() ? 64 * 1024 : 2'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(tovik::HTMLText::plain(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(HTMLToText)->Unit(benchmark::kMillisecond);

void ResultsPage(benchmark::State& state) {
  std::string html;
  for (int i = 0; i < 30; ++i) {
    html += "<div><a rel=\"nofollow\" class=\"result__a\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fsite" +
            std::to_string(i) + ".example%2F&amp;rut=x\">Result <b>" + std::to_string(i) +
            "</b></a><a class=\"result__snippet\" href=\"x\">A snippet about the result.</a></div>\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(tovik::DuckDuckGo::parse(html));
}
BENCHMARK(ResultsPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
