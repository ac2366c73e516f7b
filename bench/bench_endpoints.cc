// Endpoint resolution against the built-in table: what every client constructor pays once.
// bench-deps: qev_endpoints
#include <benchmark/benchmark.h>

#include "qev/endpoints/endpoints.h"

namespace {

using qev::endpoints::DefaultResolver;
using qev::endpoints::Options;

void BM_ResolveRegional(benchmark::State& state) {
  auto resolver = DefaultResolver();
  for (auto _ : state) {
    auto ep = resolver->EndpointFor("iot", "hv-north-1");
    benchmark::DoNotOptimize(ep);
  }
}
BENCHMARK(BM_ResolveRegional);

void BM_ResolveLegacyGlobalSts(benchmark::State& state) {
  auto resolver = DefaultResolver();
  for (auto _ : state) {
    auto ep = resolver->EndpointFor("sts", "kr-east-1");
    benchmark::DoNotOptimize(ep);
  }
}
BENCHMARK(BM_ResolveLegacyGlobalSts);

// The session's form: one option function, FIPS on, an unknown-service fallback allowed.
void BM_ResolveWithSessionOptions(benchmark::State& state) {
  auto resolver = DefaultResolver();
  qev::endpoints::OptionFuncs opts = {[](Options& o) {
    o.UseFIPSEndpoint = qev::endpoints::FIPSEndpointStateEnabled;
    o.ResolveUnknownService = true;
    o.ResolvedRegion = "kr-west-2";
  }};
  for (auto _ : state) {
    auto ep = resolver->EndpointFor("z5", "kr-west-2-fips", opts);
    benchmark::DoNotOptimize(ep);
  }
}
BENCHMARK(BM_ResolveWithSessionOptions);

// A region of a later partition, chosen by its pattern.
void BM_ResolveByRegionPattern(benchmark::State& state) {
  auto resolver = DefaultResolver();
  for (auto _ : state) {
    auto ep = resolver->EndpointFor("iot", "cn-north-9");
    benchmark::DoNotOptimize(ep);
  }
}
BENCHMARK(BM_ResolveByRegionPattern);

}  // namespace
