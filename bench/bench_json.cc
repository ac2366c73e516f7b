// The JSON decoder: a 700 KB list response decoded into kitchen-sink records, beside
// simdjson's raw parse of the same bytes (which every decode includes). The goal is a decode
// within twice the raw parse. A second decode takes the same response with every object's
// keys in reverse order, so that no key arrives where the member order expects it.
// BM_DecodeBesideParse and BM_DecodeReversedKeysBesideParse do one decode and one raw parse
// at every iteration, each timed by this thread's CPU clock, and report decode_us, parse_us
// and their ratio from the one interleaved run.
//
// bench-deps: private_protocol_json_jsonutil qev_kitchensink_records simdjson::simdjson qmv_bench_paired
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <string>

#include "paired.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = ::kitchensink;

ks::ListItemsOutput Page(size_t target_bytes) {
  ks::ListItemsOutput out;
  out.SetNextToken("eyJvZmZzZXQiOjIwMDB9").SetItems({});
  for (int i = 0; out.Items->size() < 100000; ++i) {
    ks::Item item;
    item.SetId("item-" + std::to_string(100000 + i))
        .SetName("kitchen sink item number " + std::to_string(i))
        .SetState(i % 3 == 0 ? "ACTIVE" : "RETIRED")
        .SetSize(int64_t{1} << (i % 40))
        .SetScore(i * 0.125)
        .SetActive(i % 2 == 0)
        .SetCreatedAt(qev::shape::Time::UnixMilli(1709622489000 + i * 1001))
        .SetUpdatedAt(qev::shape::Time::UnixMilli(1709622489000 + i * 997))
        .SetChecksum(qev::shape::Bytes(16, static_cast<uint8_t>(i)))
        .SetTags({"red", "green", "tag-" + std::to_string(i % 17)})
        .SetAttributes({{"zone", std::string("z").append(std::to_string(i % 5))}, {"tier", "gold"}})
        .SetOwner(ks::Owner().SetId("owner-" + std::to_string(i % 100)).SetDisplayName("Owner"));
    out.Items->push_back(std::move(item));
    if (i % 100 == 99 &&
        protocol::json::jsonutil::BuildJSON(qev::shape::Value::Of(out))->size() >= target_bytes) {
      break;
    }
  }
  return out;
}

const std::string& Body() {
  static const std::string body = [] {
    ks::ListItemsOutput page = Page(700 * 1024);
    return *protocol::json::jsonutil::BuildJSON(qev::shape::Value::Of(page));
  }();
  return body;
}

// Reversed: the same document with the keys of every object in reverse order.
void Reverse(simdjson::dom::element e, std::string& out) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      std::vector<simdjson::dom::key_value_pair> fields;
      for (auto f : simdjson::dom::object(e)) fields.push_back(f);
      std::reverse(fields.begin(), fields.end());
      out += '{';
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        protocol::json::jsonutil::AppendString(out, fields[i].key);
        out += ':';
        Reverse(fields[i].value, out);
      }
      out += '}';
      return;
    }
    case simdjson::dom::element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (auto item : simdjson::dom::array(e)) {
        if (!first) out += ',';
        first = false;
        Reverse(item, out);
      }
      out += ']';
      return;
    }
    default:
      out += simdjson::minify(e);
  }
}

const std::string& ReversedBody() {
  static const std::string body = [] {
    simdjson::dom::parser p;
    std::string out;
    Reverse(p.parse(simdjson::padded_string(Body())), out);
    return out;
  }();
  return body;
}

// ParseOnce: the raw parse of `body`, copied once into padded storage as the decoder does.
void ParseOnce(benchmark::State& state, simdjson::dom::parser& parser, const std::string& body) {
  simdjson::padded_string padded(body);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
  benchmark::DoNotOptimize(root);
}

// DecodeOnce: `body` decoded into a fresh output record; the number of items read.
size_t DecodeOnce(benchmark::State& state, const std::string& body) {
  ks::ListItemsOutput out;
  if (auto err = protocol::json::jsonutil::UnmarshalJSON(qev::shape::Ref::Of(out), body)) {
    state.SkipWithError(err.Text().c_str());
  }
  benchmark::DoNotOptimize(out);
  return out.Items ? out.Items->size() : 0;
}

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& body = Body();
  simdjson::dom::parser parser;
  for (auto _ : state) ParseOnce(state, parser, body);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void Decode(benchmark::State& state, const std::string& body) {
  size_t items = 0;
  for (auto _ : state) items = DecodeOnce(state, body);
  state.counters["items"] = static_cast<double>(items);
  state.counters["bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void DecodeBesideParse(benchmark::State& state, const std::string& body) {
  simdjson::dom::parser parser;
  bench::Paired paired;
  size_t items = 0;
  for (auto _ : state) {
    paired.First([&] { items = DecodeOnce(state, body); });
    paired.Second([&] { ParseOnce(state, parser, body); });
  }
  paired.Report(state, "decode", "parse");
  state.counters["items"] = static_cast<double>(items);
}

void BM_DecodeListResponse(benchmark::State& state) { Decode(state, Body()); }
void BM_DecodeListResponseReversedKeys(benchmark::State& state) { Decode(state, ReversedBody()); }
void BM_DecodeBesideParse(benchmark::State& state) { DecodeBesideParse(state, Body()); }
void BM_DecodeReversedKeysBesideParse(benchmark::State& state) {
  DecodeBesideParse(state, ReversedBody());
}

BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeListResponse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeListResponseReversedKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBesideParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeReversedKeysBesideParse)->Unit(benchmark::kMicrosecond);

}  // namespace
