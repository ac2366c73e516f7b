// The descriptor tables of the sample records, in the form the record generator emits.
#include "private/protocol/xml/xmlutil/testdata/records.h"

#include <cstddef>

namespace protocol::xml::xmlutil::testdata {
namespace {

namespace s = ::qev::shape;

// Both users of this entry are lists without the flattened bit, so the name replaces the default
// "member" inside the container: <Listed><item>a</item></Listed> gives one element.
constexpr s::MemberExtra kItemListExtra = {.location_name_list = "item"};
// Used with the flattened bit and no wire name. MemberElementName then takes "Item" as the name of
// the repeated element itself, so no <Flat> container is looked for.
constexpr s::MemberExtra kFlatExtra = {.location_name_list = "Item"};
// FillMap reads these in place of "key" and "value". As the map is flattened, the pair sits
// directly under the member's element: <FlatMap><k>a</k><v>1</v></FlatMap> gives a=1, with no
// <entry> between.
constexpr s::MemberExtra kFlatMapExtra = {.location_name_key = "k", .location_name_value = "v"};
constexpr s::MemberExtra kChildrenExtra = {.location_name_list = "Entry"};
// Shared by the two Grants members, whose wire name gives the container while this gives the items
// in it.
constexpr s::MemberExtra kGrantListExtra = {.location_name_list = "Grant"};
// A namespace set on the member reaches the tags first, and AppendRecordTags only fills what is
// still empty, so this one wins over any the record type declares.
constexpr s::MemberExtra kPolicyExtra = {.xml_uri = "http://z5.example/doc/2006-03-01/"};
constexpr s::MemberExtra kFlatAttributesExtra = {.location_name_key = "Name",
                                                 .location_name_value = "Val"};

// constinit makes the compiler reject a table that would need run-time initialisation, so the
// descriptors are ready before any dynamic initialiser runs. The order of rows is the order in
// which FillStruct visits the members.
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kNestedMembers[] = {
    {QEV_SHAPE_MEMBER(Nested, Key)},
    {QEV_SHAPE_MEMBER(Nested, Count)},
};
// The rows differ on purpose in how an element name arises. Flat and FlatChildren are flattened
// without extras, so their wire names "Item" and "FC" are the repeated elements; ItemList and
// Children keep a container under their own name and rename only the items. When has no timestamp
// bits, which makes the decoder fall back to ISO 8601, while WhenHttp and WhenUnix select their
// format through the bits.
constinit const s::Member kEverythingMembers[] = {
    {QEV_SHAPE_MEMBER(Everything, Str)},
    {QEV_SHAPE_MEMBER(Everything, Int), .bits = s::kIntegerType},
    {QEV_SHAPE_MEMBER(Everything, Dbl)},
    {QEV_SHAPE_MEMBER(Everything, Flt), .bits = s::kFloatType},
    {QEV_SHAPE_MEMBER(Everything, Bool)},
    {QEV_SHAPE_MEMBER(Everything, When)},
    {QEV_SHAPE_MEMBER(Everything, WhenHttp), .bits = s::kTsRfc822},
    {QEV_SHAPE_MEMBER(Everything, WhenUnix), .bits = s::kTsUnixTimestamp},
    {QEV_SHAPE_MEMBER(Everything, Blob)},
    {QEV_SHAPE_MEMBER(Everything, Names)},
    {QEV_SHAPE_MEMBER(Everything, Flat), .bits = s::kFlattened, .wire_name = "Item"},
    {QEV_SHAPE_MEMBER(Everything, ItemList), .extra = &kItemListExtra},
    {QEV_SHAPE_MEMBER(Everything, Attrs)},
    {QEV_SHAPE_MEMBER(Everything, FlatMap), .bits = s::kFlattened, .extra = &kFlatMapExtra},
    {QEV_SHAPE_MEMBER(Everything, Counts)},
    {QEV_SHAPE_MEMBER(Everything, Child), .wire_name = "child"},
    {QEV_SHAPE_MEMBER(Everything, Children), .extra = &kChildrenExtra},
    {QEV_SHAPE_MEMBER(Everything, FlatChildren), .bits = s::kFlattened, .wire_name = "FC"},
    {QEV_SHAPE_MEMBER(Everything, NestedMap)},
    {QEV_SHAPE_MEMBER(Everything, Token), .bits = s::kIdempotencyToken},
    {QEV_SHAPE_MEMBER(Everything, HeaderOnly), .bits = s::kInHeader, .wire_name = "x-prv-h"},
    {QEV_SHAPE_MEMBER(Everything, Skipped), .bits = s::kIgnore},
    {QEV_SHAPE_MEMBER(Everything, Attribute), .bits = s::kXmlAttribute, .wire_name = "attr"},
    {QEV_SHAPE_MEMBER(Everything, Doc)},
};
// The wire name of Type includes the prefix because an attribute is looked up under its prefixed
// form; plain "type" would not match. The prefix has to agree with xml_prefix in Grantee::kShape.
constinit const s::Member kGranteeMembers[] = {
    {QEV_SHAPE_MEMBER(Grantee, Type), .bits = s::kXmlAttribute, .wire_name = "xsi:type"},
    {QEV_SHAPE_MEMBER(Grantee, ID)},
    {QEV_SHAPE_MEMBER(Grantee, DisplayName)},
};
constinit const s::Member kGrantMembers[] = {
    {QEV_SHAPE_MEMBER(Grant, Grantee)},
    {QEV_SHAPE_MEMBER(Grant, Permission)},
};
constinit const s::Member kOwnerMembers[] = {
    {QEV_SHAPE_MEMBER(Owner, ID)},
    {QEV_SHAPE_MEMBER(Owner, DisplayName)},
};
// Two names work together for Grants: the wire name is the container and the extra is the item,
// giving <AccessControlList><Grant>...</Grant></AccessControlList>.
constinit const s::Member kAccessControlPolicyMembers[] = {
    {QEV_SHAPE_MEMBER(AccessControlPolicy, Grants), .wire_name = "AccessControlList",
     .extra = &kGrantListExtra},
    {QEV_SHAPE_MEMBER(AccessControlPolicy, Owner)},
};
// Only AccessControlPolicy has no location bits; the other two are marked for the header and the
// URI. The record below names it as payload.
constinit const s::Member kPutBucketAclInputMembers[] = {
    {QEV_SHAPE_MEMBER(PutBucketAclInput, ACL), .bits = s::kInHeader, .wire_name = "x-prv-acl"},
    {QEV_SHAPE_MEMBER(PutBucketAclInput, AccessControlPolicy),
     .wire_name = "AccessControlPolicy", .extra = &kPolicyExtra},
    {QEV_SHAPE_MEMBER(PutBucketAclInput, Bucket), .bits = s::kInUri, .wire_name = "Bucket"},
};
constinit const s::Member kDeleteBucketInputMembers[] = {
    {QEV_SHAPE_MEMBER(DeleteBucketInput, Bucket), .bits = s::kInUri, .wire_name = "Bucket"},
};
// Nothing in the Body row marks it as the payload; that comes from the payload name in
// PutObjectInput::kShape.
constinit const s::Member kPutObjectInputMembers[] = {
    {QEV_SHAPE_MEMBER(PutObjectInput, Body)},
    {QEV_SHAPE_MEMBER(PutObjectInput, Bucket), .bits = s::kInUri, .wire_name = "Bucket"},
    {QEV_SHAPE_MEMBER(PutObjectInput, Key), .bits = s::kInUri, .wire_name = "Key"},
};
// Grants and Owner repeat the rows of AccessControlPolicy, but directly in the output, so they are
// read from the children of the top element without a payload step.
constinit const s::Member kGetBucketAclOutputMembers[] = {
    {QEV_SHAPE_MEMBER(GetBucketAclOutput, Grants), .wire_name = "AccessControlList",
     .extra = &kGrantListExtra},
    {QEV_SHAPE_MEMBER(GetBucketAclOutput, Owner)},
    {QEV_SHAPE_MEMBER(GetBucketAclOutput, RequestCharged), .bits = s::kInHeader,
     .wire_name = "x-prv-request-charged"},
};
constinit const s::Member kGetObjectOutputMembers[] = {
    {QEV_SHAPE_MEMBER(GetObjectOutput, Body)},
    {QEV_SHAPE_MEMBER(GetObjectOutput, ETag), .bits = s::kInHeader, .wire_name = "ETag"},
};
constinit const s::Member kTagMembers[] = {
    {QEV_SHAPE_MEMBER(Tag, Key)},
    {QEV_SHAPE_MEMBER(Tag, Value)},
};
// Flat gets its element name from the extra, unlike Everything's Flat, which gets it from the wire
// name; together they cover both branches of MemberElementName. TransitiveTagKeys and Tags have no
// list name, so the XML decoder would expect "member" items.
constinit const s::Member kAssumeRoleInputMembers[] = {
    {QEV_SHAPE_MEMBER(AssumeRoleInput, DurationSeconds), .bits = s::kIntegerType},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Policy)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, RoleQrn)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, RoleSessionName)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Tags)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, TransitiveTagKeys)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Flat), .bits = s::kFlattened, .extra = &kFlatExtra},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Listed), .extra = &kItemListExtra},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Attributes)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, FlatAttributes), .bits = s::kFlattened,
     .extra = &kFlatAttributesExtra},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Ratio)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Ratio32), .bits = s::kFloatType},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Enabled)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Since)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, SinceUnix), .bits = s::kTsUnixTimestamp},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Blob)},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, ClientToken), .bits = s::kIdempotencyToken},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Renamed), .wire_name = "Other"},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Skipped), .bits = s::kIgnore},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, InHeader), .bits = s::kInHeader, .wire_name = "x-in"},
    {QEV_SHAPE_MEMBER(AssumeRoleInput, Doc)},
};
constinit const s::Member kCredentialsMembers[] = {
    {QEV_SHAPE_MEMBER(Credentials, AccessKeyId)},
    {QEV_SHAPE_MEMBER(Credentials, Expiration)},
    {QEV_SHAPE_MEMBER(Credentials, SecretAccessKey), .bits = s::kSensitive},
    {QEV_SHAPE_MEMBER(Credentials, SessionToken)},
};
// Names has no extra, so its items are read from the default element:
// <Names><member>a</member></Names>.
constinit const s::Member kAssumeRoleOutputMembers[] = {
    {QEV_SHAPE_MEMBER(AssumeRoleOutput, Credentials)},
    {QEV_SHAPE_MEMBER(AssumeRoleOutput, PackedPolicySize), .bits = s::kIntegerType},
    {QEV_SHAPE_MEMBER(AssumeRoleOutput, Names)},
};
QEV_SHAPE_TABLES_END

}  // namespace

// The kShape definitions stand outside the unnamed namespace because they define static members
// declared in the header; the tables they point to stay local.
constinit const s::Record Nested::kShape = {
    .name = "Nested", .type = &s::kType<Nested>, .members = kNestedMembers};
// This name is a fallback: AppendRecordTags uses it only when the member that holds the record
// brought no location name of its own.
constinit const s::Record Everything::kShape = {
    .name = "Everything", .type = &s::kType<Everything>, .members = kEverythingMembers,
    .location_name = "Everything"};
// Grant's Grantee member sets neither URI nor prefix, so both are taken from here when the
// record's tags are appended.
constinit const s::Record Grantee::kShape = {
    .name = "Grantee", .type = &s::kType<Grantee>, .members = kGranteeMembers,
    .xml_uri = "http://www.w3.org/2001/XMLSchema-instance", .xml_prefix = "xsi"};
constinit const s::Record Grant::kShape = {
    .name = "Grant", .type = &s::kType<Grant>, .members = kGrantMembers};
constinit const s::Record Owner::kShape = {
    .name = "Owner", .type = &s::kType<Owner>, .members = kOwnerMembers};
// No namespace is declared here; PutBucketAclInput supplies one through its member, so the same
// record can be used elsewhere without it.
constinit const s::Record AccessControlPolicy::kShape = {
    .name = "AccessControlPolicy", .type = &s::kType<AccessControlPolicy>,
    .members = kAccessControlPolicyMembers};
// The payload has to be a name that Find knows among the members. Otherwise FillStruct stops with
// "unknown payload member" before reading anything.
constinit const s::Record PutBucketAclInput::kShape = {
    .name = "PutBucketAclInput", .type = &s::kType<PutBucketAclInput>,
    .members = kPutBucketAclInputMembers, .bits = s::kRecInput,
    .payload = "AccessControlPolicy"};
constinit const s::Record DeleteBucketInput::kShape = {
    .name = "DeleteBucketInput", .type = &s::kType<DeleteBucketInput>,
    .members = kDeleteBucketInputMembers, .bits = s::kRecInput};
constinit const s::Record PutObjectInput::kShape = {
    .name = "PutObjectInput", .type = &s::kType<PutObjectInput>,
    .members = kPutObjectInputMembers, .bits = s::kRecInput, .payload = "Body"};
// Without a payload, FillStruct walks the members against the node it is given instead of handing
// that node on to one member.
constinit const s::Record GetBucketAclOutput::kShape = {
    .name = "GetBucketAclOutput", .type = &s::kType<GetBucketAclOutput>,
    .members = kGetBucketAclOutputMembers, .bits = s::kRecOutput};
// With a payload set, the decoder goes straight to Body and does not visit ETag.
constinit const s::Record GetObjectOutput::kShape = {
    .name = "GetObjectOutput", .type = &s::kType<GetObjectOutput>,
    .members = kGetObjectOutputMembers, .bits = s::kRecOutput, .payload = "Body"};
constinit const s::Record Tag::kShape = {
    .name = "Tag", .type = &s::kType<Tag>, .members = kTagMembers};
constinit const s::Record AssumeRoleInput::kShape = {
    .name = "AssumeRoleInput", .type = &s::kType<AssumeRoleInput>,
    .members = kAssumeRoleInputMembers, .bits = s::kRecInput};
constinit const s::Record Credentials::kShape = {
    .name = "Credentials", .type = &s::kType<Credentials>, .members = kCredentialsMembers};
constinit const s::Record AssumeRoleOutput::kShape = {
    .name = "AssumeRoleOutput", .type = &s::kType<AssumeRoleOutput>,
    .members = kAssumeRoleOutputMembers, .bits = s::kRecOutput};

}  // namespace protocol::xml::xmlutil::testdata
