// Endpoint resolution: turns an endpoint key (the service's id in the endpoint model, such
// as "iam", "sts" or "z5") and a region into a `ResolvedEndpoint`: the URL, the partition,
// the region and name to sign for, and the signing method, honouring the FIPS and dual-stack
// variants, the partition-wide endpoints of global services and the legacy global regions.
//
// `DefaultResolver()` resolves against the built-in endpoint table; `ResolverFunc` wraps a
// plain function; the views `Partition`, `Region`, `Service` and `Endpoint` list what a
// partition offers and resolve from there.
//
//   auto ep = qev::endpoints::DefaultResolver()->EndpointFor("iot", "kr-east-1", {});
//   if (!ep) return ep.error();
//   client_url = ep->URL;          // "https://iot.kr-east-1.qevcloud.com"
//
// The model never changes after start-up: resolution takes no lock, keeps no state, and the
// views stay valid for the life of the program (for a model read from JSON, of its store).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/endpoints/errors.h"
#include "qev/endpoints/model.h"
#include "qev/endpoints/options.h"

namespace qev::endpoints {

// ResolvedEndpoint: the answer of a resolution.
struct ResolvedEndpoint {
  // URL: scheme, "://" and host (only the metadata pseudo-service's URL carries a path).
  std::string URL;
  // PartitionID: id of the partition that answered.
  std::string PartitionID;
  // SigningRegion: region to sign for.
  std::string SigningRegion;
  // SigningName: service name to sign for.
  std::string SigningName;
  // SigningNameDerived: the model gave no signing name; it is simply the endpoint key.
  bool SigningNameDerived = false;
  // SigningMethod: the signature version, "v4" unless the model says otherwise.
  std::string SigningMethod;

  bool operator==(const ResolvedEndpoint&) const = default;
};

// Resolver: resolves an endpoint key and a region.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // EndpointFor: the endpoint of `service` in `region`, the option functions applied in order.
  virtual errors::Result<ResolvedEndpoint> EndpointFor(std::string_view service, std::string_view region,
                                                       const OptionFuncs& opts = {}) const = 0;
};

// ResolverFunc: a resolver that is a plain function; EndpointFor calls it unchanged.
class ResolverFunc : public Resolver {
 public:
  using Func = std::function<errors::Result<ResolvedEndpoint>(std::string_view service, std::string_view region,
                                                              const OptionFuncs& opts)>;
  explicit ResolverFunc(Func fn) : fn_(std::move(fn)) {}
  errors::Result<ResolvedEndpoint> EndpointFor(std::string_view service, std::string_view region,
                                               const OptionFuncs& opts = {}) const override;

 private:
  Func fn_;
};

class Partition;
class Region;
class Service;
class Endpoint;

// PartitionList: an ordered list of partitions; its EndpointFor is the default resolution:
// the first partition that can resolve the request answers it. The list refers to partition
// records that outlive it (the built-in table, or a model store).
class PartitionList : public Resolver {
 public:
  explicit PartitionList(std::span<const internal::Partition> partitions) : list_(partitions) {}

  errors::Result<ResolvedEndpoint> EndpointFor(std::string_view service, std::string_view region,
                                               const OptionFuncs& opts = {}) const override;
  // Partitions: one view per partition, in list order.
  std::vector<endpoints::Partition> Partitions() const;

 private:
  std::span<const internal::Partition> list_;
};

// Partition: a read-only view of one partition.
class Partition {
 public:
  explicit Partition(const internal::Partition& p);

  const std::string& ID() const { return id_; }
  const std::string& DNSSuffix() const { return dns_suffix_; }
  // EndpointFor: resolution within this partition.
  errors::Result<ResolvedEndpoint> EndpointFor(std::string_view service, std::string_view region,
                                               const OptionFuncs& opts = {}) const;
  // Regions: every region of the partition.
  std::map<std::string, endpoints::Region> Regions() const;
  // Services: every service of the partition, and "vq7metadata" (always listed).
  std::map<std::string, endpoints::Service> Services() const;

 private:
  std::string id_;
  std::string dns_suffix_;
  internal::Partition p_;
};

// Region: a read-only view of one region of a partition.
class Region {
 public:
  Region(std::string id, std::string desc, const internal::Partition& p);

  const std::string& ID() const { return id_; }
  const std::string& Description() const { return desc_; }
  // ResolveEndpoint: `service` resolved for this region within the partition.
  errors::Result<ResolvedEndpoint> ResolveEndpoint(std::string_view service, const OptionFuncs& opts = {}) const;
  // Services: the services with a plain entry named exactly this region.
  std::map<std::string, endpoints::Service> Services() const;

 private:
  std::string id_;
  std::string desc_;
  internal::Partition p_;
};

// Service: a read-only view of one service of a partition.
class Service {
 public:
  Service(std::string id, const internal::Partition& p);

  const std::string& ID() const { return id_; }
  // ResolveEndpoint: this service resolved for `region` within the partition.
  errors::Result<ResolvedEndpoint> ResolveEndpoint(std::string_view region, const OptionFuncs& opts = {}) const;
  // Regions: the listed regions that have a plain entry of this service.
  std::map<std::string, endpoints::Region> Regions() const;
  // Endpoints: every plain entry of the service, partition-wide entries included.
  std::map<std::string, endpoints::Endpoint> Endpoints() const;

 private:
  std::string id_;
  internal::Partition p_;
};

// Endpoint: a read-only view of one plain endpoint entry of a service.
class Endpoint {
 public:
  Endpoint(std::string id, std::string service_id, const internal::Partition& p);

  const std::string& ID() const { return id_; }
  const std::string& ServiceID() const { return service_id_; }
  // ResolveEndpoint: the service resolved for this entry's name within the partition.
  errors::Result<ResolvedEndpoint> ResolveEndpoint(const OptionFuncs& opts = {}) const;

 private:
  std::string id_;
  std::string service_id_;
  internal::Partition p_;
};

// DefaultPartitions: the built-in partition list: "qev", "qev-cn", "qev-us-gov", "qev-iso",
// "qev-iso-b", "qev-iso-e", "qev-iso-f", in that order.
const PartitionList& DefaultPartitions();

// DefaultResolver: the built-in partition list as a shared resolver (it is never freed), the
// form in which the SDK's default configuration holds it.
std::shared_ptr<Resolver> DefaultResolver();

}  // namespace qev::endpoints
