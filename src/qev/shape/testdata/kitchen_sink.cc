// The descriptor tables of the sample records, as the record generator emits them.
#include "qev/shape/testdata/kitchen_sink.h"

#include <cstddef>
#include <iterator>

namespace qev::shape::testdata {
namespace {

namespace s = ::qev::shape;

// Lives outside the member row, which points to it through .extra, so it needs static storage for
// as long as the table is used.
constexpr s::MemberExtra kStatusExtra = {.enum_name = "SinkStatus"};

QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kTagMembers[] = {
    {QEV_SHAPE_MEMBER(Tag, Key), .bits = s::kRequired | s::kHasMin, .min = 1},
    {QEV_SHAPE_MEMBER(Tag, Value)},
};
// Next and Children lead back to Node itself, so a walk that followed the types alone would not
// end; the values set the depth.
constinit const s::Member kNodeMembers[] = {
    {QEV_SHAPE_MEMBER(Node, Name), .bits = s::kRequired},
    {QEV_SHAPE_MEMBER(Node, Next)},
    {QEV_SHAPE_MEMBER(Node, Children)},
};
// Row order is the index order of Record::members and follows the declarations in the struct:
// Secret is row 13 and Groups row 17. The rows that give a min also set kHasMin, so a minimum of 0
// could be told from none at all.
constinit const s::Member kKitchenSinkMembers[] = {
    {QEV_SHAPE_MEMBER(KitchenSink, Name), .bits = s::kInUri | s::kRequired | s::kHasMin,
     .min = 1, .wire_name = "name"},
    {QEV_SHAPE_MEMBER(KitchenSink, Count), .bits = s::kInQueryString | s::kHasMin |
     s::kIntegerType, .min = 1, .wire_name = "count"},
    {QEV_SHAPE_MEMBER(KitchenSink, Ratio), .bits = s::kHasMin, .min = 0.5, .wire_name = "ratio"},
    {QEV_SHAPE_MEMBER(KitchenSink, Enabled), .wire_name = "enabled"},
    {QEV_SHAPE_MEMBER(KitchenSink, CreatedAt), .bits = s::kTsIso8601, .wire_name = "createdAt"},
    {QEV_SHAPE_MEMBER(KitchenSink, Blob), .wire_name = "blob"},
    {QEV_SHAPE_MEMBER(KitchenSink, Names), .bits = s::kHasMin, .min = 1, .wire_name = "names"},
    {QEV_SHAPE_MEMBER(KitchenSink, Attributes), .wire_name = "attributes"},
    {QEV_SHAPE_MEMBER(KitchenSink, Tag), .wire_name = "tag"},
    {QEV_SHAPE_MEMBER(KitchenSink, Tags), .wire_name = "tags"},
    {QEV_SHAPE_MEMBER(KitchenSink, TagMap), .wire_name = "tagMap"},
    {QEV_SHAPE_MEMBER(KitchenSink, Root), .wire_name = "root"},
    {QEV_SHAPE_MEMBER(KitchenSink, Status), .wire_name = "status", .extra = &kStatusExtra},
    {QEV_SHAPE_MEMBER(KitchenSink, Secret), .bits = s::kInHeader | s::kSensitive,
     .wire_name = "x-secret"},
    {QEV_SHAPE_MEMBER(KitchenSink, ClientToken), .bits = s::kIdempotencyToken,
     .wire_name = "clientToken"},
    {QEV_SHAPE_MEMBER(KitchenSink, Document), .wire_name = "document"},
    {QEV_SHAPE_MEMBER(KitchenSink, Body)},
    {QEV_SHAPE_MEMBER(KitchenSink, Groups), .wire_name = "groups"},
};
QEV_SHAPE_TABLES_END

}  // namespace

// constinit makes the compiler reject start-up code for this object, so other static initialisers
// can read it whatever order they run in.
constinit const s::Record Tag::kShape = {
    .name = "Tag", .type = &s::kType<Tag>, .members = kTagMembers, .bits = s::kRecValidated};
constinit const s::Record Node::kShape = {
    .name = "Node", .type = &s::kType<Node>, .members = kNodeMembers,
    .bits = s::kRecValidated};
// Of the three records this one alone carries kRecInput, which Role reports as kInput.
constinit const s::Record KitchenSink::kShape = {
    .name = "KitchenSink", .type = &s::kType<KitchenSink>, .members = kKitchenSinkMembers,
    .bits = s::kRecInput | s::kRecValidated};

}  // namespace qev::shape::testdata
