// Hand-written sample records in the exact form the record generator emits (see
// docs/records.md): `Tag` (a nested record with rules), `Node` (a record that holds its own
// kind) and `KitchenSink` (an input record with a member of every kind). Tests of the
// walkers use them.
// Their members and descriptor tables are held against the generator's for kitchen_sink.model
// (tools/samplecheck.py, CTest qev_shape_testdata_records).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/qevutil/prettify.h"
#include "qev/request/validate.h"
#include "qev/shape/shape.h"

namespace qev::shape::testdata {

// The fields are optional so that unset and empty text stay apart. The row for Key in kTagMembers
// marks it required and gives it a minimum of 1.
struct Tag {
  std::optional<std::string> Key;
  std::optional<std::string> Value;

  // Declared here and defined once in kitchen_sink.cc, so users of the header see a single object
  // whose address can stand for the record type.
  static const ::qev::shape::Record kShape;
  std::string String() const { return ::qev::qevutil::Prettify(*this); }
  std::string KrtString() const { return String(); }
  ::errors::Error Validate() const { return ::qev::request::ValidateRecord(*this); }
  // Takes the text by value and moves it in, then returns *this so that calls chain. On a
  // temporary the result is still an lvalue, so handing the chain on copies the record.
  Tag& SetKey(std::string v) { Key = std::move(v); return *this; }
  Tag& SetValue(std::string v) { Value = std::move(v); return *this; }
};

// A class cannot contain a std::optional of itself, since its size is not known yet. Next
// therefore goes through Box, and Children through List.
struct Node {
  std::optional<std::string> Name;
  ::qev::shape::Box<::qev::shape::testdata::Node> Next;
  std::optional<::qev::shape::List<::qev::shape::testdata::Node>> Children;

  static const ::qev::shape::Record kShape;
  std::string String() const { return ::qev::qevutil::Prettify(*this); }
  std::string KrtString() const { return String(); }
  ::errors::Error Validate() const { return ::qev::request::ValidateRecord(*this); }
  Node& SetName(std::string v) { Name = std::move(v); return *this; }
  // The parameter is a full copy, so root.SetNext(root) nests a copy of the old root and cannot
  // make a cycle.
  Node& SetNext(::qev::shape::testdata::Node v) { Next = std::move(v); return *this; }
  Node& SetChildren(::qev::shape::List<::qev::shape::testdata::Node> v) { Children = std::move(v); return *this; }
};

// The declaration order is also the row order of kKitchenSinkMembers, so adding or moving a member
// means changing both.
struct KitchenSink {
  std::optional<std::string> Name;
  std::optional<int64_t> Count;
  std::optional<double> Ratio;
  std::optional<bool> Enabled;
  std::optional<::qev::shape::Time> CreatedAt;
  std::optional<::qev::shape::Bytes> Blob;
  std::optional<std::vector<std::string>> Names;
  std::optional<std::map<std::string, std::string>> Attributes;
  // The member name Tag hides the type of the same name inside the class, which is why the type is
  // written out in full here and below.
  std::optional<::qev::shape::testdata::Tag> Tag;
  std::optional<::qev::shape::List<::qev::shape::testdata::Tag>> Tags;
  std::optional<std::map<std::string, ::qev::shape::testdata::Tag>> TagMap;
  std::optional<::qev::shape::testdata::Node> Root;
  // A plain string: the enum name SinkStatus is in the member's descriptor, not in this type, so
  // other text can be stored too.
  std::optional<std::string> Status;
  std::optional<std::string> Secret;
  std::optional<std::string> ClientToken;
  std::optional<::qev::shape::JsonValue> Document;
  ::qev::shape::ReaderPtr Body;
  std::optional<std::map<std::string, std::vector<std::string>>> Groups;

  static const ::qev::shape::Record kShape;
  std::string String() const { return ::qev::qevutil::Prettify(*this); }
  std::string KrtString() const { return String(); }
  ::errors::Error Validate() const { return ::qev::request::ValidateRecord(*this); }
  KitchenSink& SetName(std::string v) { Name = std::move(v); return *this; }
  // Count becomes set even when v is 0, which is a different state from an unset Count.
  KitchenSink& SetCount(int64_t v) { Count = v; return *this; }
  KitchenSink& SetRatio(double v) { Ratio = v; return *this; }
  KitchenSink& SetEnabled(bool v) { Enabled = v; return *this; }
  KitchenSink& SetCreatedAt(::qev::shape::Time v) { CreatedAt = v; return *this; }
  KitchenSink& SetBlob(::qev::shape::Bytes v) { Blob = std::move(v); return *this; }
  KitchenSink& SetNames(std::vector<std::string> v) { Names = std::move(v); return *this; }
  KitchenSink& SetAttributes(std::map<std::string, std::string> v) { Attributes = std::move(v); return *this; }
  KitchenSink& SetTag(::qev::shape::testdata::Tag v) { Tag = std::move(v); return *this; }
  KitchenSink& SetTags(::qev::shape::List<::qev::shape::testdata::Tag> v) { Tags = std::move(v); return *this; }
  KitchenSink& SetTagMap(std::map<std::string, ::qev::shape::testdata::Tag> v) { TagMap = std::move(v); return *this; }
  KitchenSink& SetRoot(::qev::shape::testdata::Node v) { Root = std::move(v); return *this; }
  KitchenSink& SetStatus(std::string v) { Status = std::move(v); return *this; }
  KitchenSink& SetSecret(std::string v) { Secret = std::move(v); return *this; }
  KitchenSink& SetClientToken(std::string v) { ClientToken = std::move(v); return *this; }
  KitchenSink& SetDocument(::qev::shape::JsonValue v) { Document = std::move(v); return *this; }
  // Body alone among the members has no std::optional around it, so whether it is set is up to the
  // ReaderPtr itself.
  KitchenSink& SetBody(::qev::shape::ReaderPtr v) { Body = std::move(v); return *this; }
  KitchenSink& SetGroups(std::map<std::string, std::vector<std::string>> v) { Groups = std::move(v); return *this; }
};

}  // namespace qev::shape::testdata
