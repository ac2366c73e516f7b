// The JSON form of the endpoint model. The built-in table is constant data and never goes
// through here; these readers exist for models given as JSON documents (and make small test
// models easy to write). A model read from JSON keeps its texts, lists, maps and patterns in
// a `ModelStore`, which must outlive every record, view and resolver that refers to it.
//
//   auto model = internal::Model::Decode(R"([{"partition": "p", "dnsSuffix": "example.test",
//                                            "regionRegex": "^p\\-\\w+\\-\\d+$", ...}])");
//   if (!model) return model.error();
//   auto ep = (*model)->Resolver().EndpointFor("svc", "p-east-1");
//
// Each reader takes the raw text of one JSON value. Maps are merged into what the target
// already holds (a key that occurs again is replaced); a decoding error stores nothing.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/endpoints/endpoints.h"
#include "qev/endpoints/model.h"

namespace qev::endpoints::internal {

// ModelStore: owns what the records of a model read from JSON refer to. Every Keep* call
// returns a view that stays valid for the store's life.
class ModelStore {
 public:
  ModelStore();
  ~ModelStore();
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  std::string_view KeepText(std::string_view text);
  TextList KeepList(std::vector<std::string_view> items);
  EndpointDefaults KeepDefaults(std::vector<DefaultEntry> entries);
  // KeepEndpoints: sorts the entries into map order (each key must occur once).
  ServiceEndpoints KeepEndpoints(std::vector<EndpointEntry> entries);
  Regions KeepRegions(std::vector<RegionEntry> entries);
  Services KeepServices(std::vector<ServiceEntry> entries);
  const re2::RE2* KeepRegex(std::unique_ptr<re2::RE2> re);

 private:
  std::deque<std::string> texts_;
  std::deque<std::vector<std::string_view>> lists_;
  std::deque<std::vector<DefaultEntry>> defaults_;
  std::deque<std::vector<EndpointEntry>> endpoints_;
  std::deque<std::vector<RegionEntry>> regions_;
  std::deque<std::vector<ServiceEntry>> services_;
  std::deque<std::unique_ptr<re2::RE2>> regexes_;
};

// parseVariantTags: the variant bits of a tag list ("fips", "dualstack", any letter case)
// and whether it is unknown (empty, or holding any other tag).
std::pair<EndpointVariant, bool> parseVariantTags(std::span<const std::string_view> tags);

// UnmarshalBoxedBool: the raw token "1", "t", "T", "TRUE", "true", "True" gives boxedTrue,
// "0", "f", "F", "FALSE", "false", "False" boxedFalse; anything else fails and leaves `b`.
errors::Error UnmarshalBoxedBool(std::string_view json, BoxedBool& b);

// UnmarshalRegionRegex: a JSON string whose text (unquoted by the language's quoted-literal
// rules) is compiled as the region pattern.
errors::Error UnmarshalRegionRegex(std::string_view json, ModelStore& store, RegionRegex& rr);

// UnmarshalEndpointDefaults: an object of endpoint fields plus "variants"; the plain fields
// go under variant 0, each variant with known tags under its bits (merged over the base
// without its host and DNS suffix).
errors::Error UnmarshalEndpointDefaults(std::string_view json, ModelStore& store, EndpointDefaults& defaults);

// UnmarshalServiceEndpoints: an object from entry name to the same form as the defaults.
errors::Error UnmarshalServiceEndpoints(std::string_view json, ModelStore& store, ServiceEndpoints& endpoints);

// UnmarshalPartition: one partition object ("partition", "partitionName", "dnsSuffix",
// "regionRegex", "defaults", "regions", "services").
errors::Error UnmarshalPartition(std::string_view json, ModelStore& store, Partition& p);

// Model: a partition list read from a JSON array of partition objects, with its store.
class Model {
 public:
  static errors::Result<std::unique_ptr<Model>> Decode(std::string_view json);

  // Resolver: the partition list in document order.
  const PartitionList& Resolver() const { return list_; }
  std::span<const Partition> Partitions() const { return partitions_; }

 private:
  Model() = default;

  ModelStore store_;
  std::vector<Partition> partitions_;
  PartitionList list_{std::span<const Partition>()};
};

}  // namespace qev::endpoints::internal
