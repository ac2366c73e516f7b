// Hand-written sample records in the generated form (plain structs with one descriptor table
// each), for the tests of the XML codec and of the Query and REST-XML protocols.
// Their members and descriptor tables are held against the generator's for records.model
// (tools/samplecheck.py, CTest private_protocol_xml_xmlutil_testdata_records).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qev/shape/shape.h"

namespace protocol::xml::xmlutil::testdata {

// Nested: a small nested record.
struct Nested {
  std::optional<std::string> Key;
  std::optional<int64_t> Count;
  static const ::qev::shape::Record kShape;
};

// Everything: a body record with a member of every kind the codecs handle; its element is
// "Everything" (record tag locationName).
struct Everything {
  std::optional<std::string> Str;
  std::optional<int64_t> Int;
  std::optional<double> Dbl;
  std::optional<double> Flt;  // type "float"
  std::optional<bool> Bool;
  std::optional<::qev::shape::Time> When;      // no timestampFormat
  std::optional<::qev::shape::Time> WhenHttp;  // rfc822
  std::optional<::qev::shape::Time> WhenUnix;  // unixTimestamp
  std::optional<::qev::shape::Bytes> Blob;
  std::optional<std::vector<std::string>> Names;
  std::optional<std::vector<std::string>> Flat;      // flattened, locationName "Item"
  std::optional<std::vector<std::string>> ItemList;  // locationNameList "item"
  std::optional<std::map<std::string, std::string>> Attrs;
  std::optional<std::map<std::string, std::string>> FlatMap;  // flattened, key "k", value "v"
  std::optional<std::map<std::string, int64_t>> Counts;
  std::optional<::protocol::xml::xmlutil::testdata::Nested> Child;                              // locationName "child"
  std::optional<::qev::shape::List<::protocol::xml::xmlutil::testdata::Nested>> Children;              // locationNameList "Entry"
  std::optional<::qev::shape::List<::protocol::xml::xmlutil::testdata::Nested>> FlatChildren;          // flattened, locationName "FC"
  std::optional<std::map<std::string, ::protocol::xml::xmlutil::testdata::Nested>> NestedMap;
  std::optional<std::string> Token;       // idempotencyToken
  std::optional<std::string> HeaderOnly;  // location header "x-prv-h"
  std::optional<std::string> Skipped;     // ignore
  std::optional<std::string> Attribute;   // xmlAttribute, locationName "attr"
  std::optional<::qev::shape::JsonValue> Doc;  // no XML form
  static const ::qev::shape::Record kShape;
};

// Grantee: a record with a namespace prefix whose type travels as an attribute.
struct Grantee {
  std::optional<std::string> Type;  // xmlAttribute, locationName "xsi:type"
  std::optional<std::string> ID;
  std::optional<std::string> DisplayName;
  static const ::qev::shape::Record kShape;
};

struct Grant {
  std::optional<::protocol::xml::xmlutil::testdata::Grantee> Grantee;
  std::optional<std::string> Permission;
  static const ::qev::shape::Record kShape;
};

struct Owner {
  std::optional<std::string> ID;
  std::optional<std::string> DisplayName;
  static const ::qev::shape::Record kShape;
};

struct AccessControlPolicy {
  std::optional<::qev::shape::List<::protocol::xml::xmlutil::testdata::Grant>> Grants;  // locationName "AccessControlList", list "Grant"
  std::optional<::protocol::xml::xmlutil::testdata::Owner> Owner;
  static const ::qev::shape::Record kShape;
};

// PutBucketAclInput: an input whose body is its structure payload member.
struct PutBucketAclInput {
  std::optional<std::string> ACL;     // header "x-prv-acl"
  std::optional<::protocol::xml::xmlutil::testdata::AccessControlPolicy> AccessControlPolicy;  // payload, xmlURI
  std::optional<std::string> Bucket;  // uri
  static const ::qev::shape::Record kShape;
};

// DeleteBucketInput: an input whose members all travel outside the body.
struct DeleteBucketInput {
  std::optional<std::string> Bucket;  // uri
  static const ::qev::shape::Record kShape;
};

// PutObjectInput: an input whose body is a blob payload.
struct PutObjectInput {
  std::optional<::qev::shape::Bytes> Body;  // payload
  std::optional<std::string> Bucket;        // uri
  std::optional<std::string> Key;           // uri
  static const ::qev::shape::Record kShape;
};

// GetBucketAclOutput: an output whose members the document's top element fills.
struct GetBucketAclOutput {
  std::optional<::qev::shape::List<::protocol::xml::xmlutil::testdata::Grant>> Grants;  // locationName "AccessControlList", list "Grant"
  std::optional<::protocol::xml::xmlutil::testdata::Owner> Owner;
  std::optional<std::string> RequestCharged;  // header "x-prv-request-charged"
  static const ::qev::shape::Record kShape;
};

// GetObjectOutput: an output whose body is a blob payload.
struct GetObjectOutput {
  std::optional<::qev::shape::Bytes> Body;  // payload
  std::optional<std::string> ETag;          // header "ETag"
  static const ::qev::shape::Record kShape;
};

// Tag and AssumeRoleInput / AssumeRoleOutput: a Query request and response.
struct Tag {
  std::optional<std::string> Key;
  std::optional<std::string> Value;
  static const ::qev::shape::Record kShape;
};

struct AssumeRoleInput {
  std::optional<int64_t> DurationSeconds;
  std::optional<std::string> Policy;
  std::optional<std::string> RoleQrn;
  std::optional<std::string> RoleSessionName;
  std::optional<::qev::shape::List<::protocol::xml::xmlutil::testdata::Tag>> Tags;
  std::optional<std::vector<std::string>> TransitiveTagKeys;
  std::optional<std::vector<std::string>> Flat;      // flattened, locationNameList "Item"
  std::optional<std::vector<std::string>> Listed;    // locationNameList "item"
  std::optional<std::map<std::string, std::string>> Attributes;
  std::optional<std::map<std::string, std::string>> FlatAttributes;  // flattened, "Name"/"Val"
  std::optional<double> Ratio;
  std::optional<double> Ratio32;  // type "float"
  std::optional<bool> Enabled;
  std::optional<::qev::shape::Time> Since;
  std::optional<::qev::shape::Time> SinceUnix;  // unixTimestamp
  std::optional<::qev::shape::Bytes> Blob;
  std::optional<std::string> ClientToken;  // idempotencyToken
  std::optional<std::string> Renamed;      // locationName "Other"
  std::optional<std::string> Skipped;      // ignore
  std::optional<std::string> InHeader;     // location header: still in the form
  std::optional<::qev::shape::JsonValue> Doc;  // cannot travel in a form
  static const ::qev::shape::Record kShape;
};

struct Credentials {
  std::optional<std::string> AccessKeyId;
  std::optional<::qev::shape::Time> Expiration;
  std::optional<std::string> SecretAccessKey;
  std::optional<std::string> SessionToken;
  static const ::qev::shape::Record kShape;
};

struct AssumeRoleOutput {
  std::optional<::protocol::xml::xmlutil::testdata::Credentials> Credentials;
  std::optional<int64_t> PackedPolicySize;
  std::optional<std::vector<std::string>> Names;
  static const ::qev::shape::Record kShape;
};

}  // namespace protocol::xml::xmlutil::testdata
