// The record model of the cloud SDK. Every generated input, output, nested and exception
// record is a plain struct with std::optional members in declaration order, chainable
// setters, and ONE constant descriptor table (`Record`, with one `Member` entry per member).
// The generic walkers (pretty printer, deep copy, equality, path values, validation, codecs)
// reach every member through that table; generated code holds data, not logic.
//
//   struct Tag {
//     std::optional<std::string> Key;
//     std::optional<std::string> Value;
//     static const qev::shape::Record kShape;
//     Tag& SetKey(std::string v) { Key = std::move(v); return *this; }
//     ...
//   };
//   // in the generated tables file:
//   QEV_SHAPE_TABLES_BEGIN
//   constinit const qev::shape::Member kTagMembers[] = {
//       {QEV_SHAPE_MEMBER(Tag, Key), .bits = qev::shape::kRequired | qev::shape::kHasMin,
//        .min = 1},
//       {QEV_SHAPE_MEMBER(Tag, Value), .wire_name = "value"},
//   };
//   QEV_SHAPE_TABLES_END
//   constinit const qev::shape::Record Tag::kShape = {
//       .name = "Tag", .type = &qev::shape::kType<Tag>, .members = kTagMembers};
//
// Member C++ types: std::optional<X> for scalars, lists, maps and nested records, where X is
// std::string (text and enums), int64_t (integer and long), double, bool, `Time`, `Bytes`,
// `JsonValue`, std::vector<E> (`List<E>` when the elements hold records),
// std::map<std::string, V> or a record; `Box<R>` in place of
// std::optional<R> for a record that holds its own kind; `ReaderPtr` (no optional: a null
// pointer is the unset value) for streams. List elements and map values are always present.
//
// `kType<T>` describes any such C++ type at run time (`Type`: its kind and the operations the
// walkers need); `Value` is a typed, non-owning view of one value and `Any` an owning one;
// `RecordRef` is the type-erased pointer to a record that a request holds for its input and
// output.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qev/http/http.h"
#include "qev/shape/box.h"
#include "qev/shape/json_value.h"
#include "qev/shape/time.h"

namespace qev::shape {

// Bytes: the value of a "blob" member.
using Bytes = std::vector<std::uint8_t>;
// ReaderPtr: the value of a stream member (input streams are also `qev::http::ReadSeeker`s).
using ReaderPtr = std::shared_ptr<qev::http::Reader>;

// Kind: what a walker sees in a value.
enum class Kind : std::uint8_t {
  kString,    // std::string
  kInteger,   // int64_t
  kFloat,     // double
  kBool,      // bool
  kTime,      // Time
  kBytes,     // Bytes
  kJson,      // JsonValue
  kReader,    // ReaderPtr: a dynamic slot holding a reader or nothing
  kOpaque,    // std::shared_ptr<U> of another U: a dynamic slot, shared on copy
  kList,      // std::vector<E> or List<E>
  kMap,       // std::map<std::string, V>
  kRecord,    // a generated record
  kOptional,  // std::optional<X> or Box<X>: a reference, absent or holding one X
};

struct Record;
struct Type;

// TypeOp: one operation of `TypeOps`.
enum class TypeOp : std::uint8_t {
  kMake, kDestroy, kAssign, kMove, kHas, kGet, kEmplace, kReset, kSize, kAt, kResize,
  kEntries, kInsert, kClear, kTarget,
};

// TypeOps: the operations on values of one C++ type, all through one function per type (so
// that a type costs one instantiated function, not one per operation). An operation that does
// not apply to the type's kind is a fault of the caller. Pointers passed in point to values of
// that exact type.
struct TypeOps {
  using Fn = void* (*)(TypeOp op, void* a, const void* b, std::size_t n);
  Fn fn = nullptr;

  void* make() const { return fn(TypeOp::kMake, nullptr, nullptr, 0); }  // a fresh value on the heap
  void destroy(void* v) const { fn(TypeOp::kDestroy, v, nullptr, 0); }   // deletes what make gave
  // *dst = *src, a deep copy: scalars, records and slots only. Optionals, lists and maps are
  // copied by `Assign` below through their other operations.
  void assign(void* dst, const void* src) const { fn(TypeOp::kAssign, dst, src, 0); }
  void move(void* dst, void* src) const { fn(TypeOp::kMove, dst, src, 0); }  // as assign
  // kOptional
  bool has(const void* slot) const {
    return fn(TypeOp::kHas, const_cast<void*>(slot), nullptr, 0) != nullptr;
  }
  void* get(void* slot) const { return fn(TypeOp::kGet, slot, nullptr, 0); }  // must hold one
  // emplace: the slot now holds a fresh default value; returns it.
  void* emplace(void* slot) const { return fn(TypeOp::kEmplace, slot, nullptr, 0); }
  void reset(void* slot) const { fn(TypeOp::kReset, slot, nullptr, 0); }
  // kList and kMap (size also for kBytes)
  std::size_t size(const void* c) const {
    return reinterpret_cast<std::uintptr_t>(fn(TypeOp::kSize, const_cast<void*>(c), nullptr, 0));
  }
  void* at(void* list, std::size_t i) const { return fn(TypeOp::kAt, list, nullptr, i); }
  void resize(void* list, std::size_t n) const { fn(TypeOp::kResize, list, nullptr, n); }
  void entries(void* map, std::vector<std::pair<const std::string*, void*>>& out) const {
    fn(TypeOp::kEntries, map, &out, 0);
  }
  // insert: a fresh default value under key (replacing any).
  void* insert(void* map, const std::string& key) const {
    return fn(TypeOp::kInsert, map, &key, 0);
  }
  void clear(void* c) const { fn(TypeOp::kClear, c, nullptr, 0); }  // kMap: no entries left
  // kReader and kOpaque: the object the slot holds, or null
  const void* target(const void* slot) const {
    return fn(TypeOp::kTarget, const_cast<void*>(slot), nullptr, 0);
  }
};

// Type: the run-time description of one C++ type.
struct Type {
  Kind kind;
  const char* name;       // "string", "int64", ..., the record's name, "list", "map", "optional"
  const Type* elem;       // kOptional: the held type; kList: the element; kMap: the value
  const Record* record;   // kRecord: the record's descriptor
  const TypeOps* ops;
};

// Where a member travels (the `location` tag); kBody when it has none.
enum class Location : std::uint8_t {
  kBody = 0,
  kUri = 1,
  kQueryString = 2,
  kHeader = 3,
  kHeaders = 4,
  kStatusCode = 5,
};

// The member's own timestamp format (the `timestampFormat` tag); kDefault when it has none.
enum class TimestampFormat : std::uint8_t {
  kDefault = 0,
  kIso8601 = 1,
  kRfc822 = 2,
  kUnixTimestamp = 3,
};

// Member bits. Bits 0-2 hold the Location, bits 3-4 the TimestampFormat, the rest are flags.
inline constexpr std::uint32_t kInUri = 1u;
inline constexpr std::uint32_t kInQueryString = 2u;
inline constexpr std::uint32_t kInHeader = 3u;
inline constexpr std::uint32_t kInHeaders = 4u;
inline constexpr std::uint32_t kInStatusCode = 5u;
inline constexpr std::uint32_t kLocationMask = 7u;
inline constexpr std::uint32_t kTsIso8601 = 1u << 3;
inline constexpr std::uint32_t kTsRfc822 = 2u << 3;
inline constexpr std::uint32_t kTsUnixTimestamp = 3u << 3;
inline constexpr std::uint32_t kTsMask = 3u << 3;
inline constexpr std::uint32_t kRequired = 1u << 5;             // `required`
inline constexpr std::uint32_t kHasMin = 1u << 6;               // `min` (in Member::min)
inline constexpr std::uint32_t kSensitive = 1u << 7;            // `sensitive`
inline constexpr std::uint32_t kIdempotencyToken = 1u << 8;     // `idempotencyToken`
inline constexpr std::uint32_t kFlattened = 1u << 9;            // `flattened`
inline constexpr std::uint32_t kXmlAttribute = 1u << 10;        // `xmlAttribute`
inline constexpr std::uint32_t kIgnore = 1u << 11;              // `ignore`
inline constexpr std::uint32_t kNoJson = 1u << 12;              // `json:"-"`
inline constexpr std::uint32_t kNoXml = 1u << 13;               // `xml:"-"`
inline constexpr std::uint32_t kSuppressedJsonValue = 1u << 14; // `suppressedJSONValue`
inline constexpr std::uint32_t kMarshalAsBlob = 1u << 15;       // `marshal-as:"blob"`
inline constexpr std::uint32_t kDeprecated = 1u << 16;          // `deprecated`
inline constexpr std::uint32_t kIntegerType = 1u << 17;         // type "integer", not "long"
inline constexpr std::uint32_t kFloatType = 1u << 18;           // type "float", not "double"
inline constexpr std::uint32_t kHostLabel = 1u << 19;           // `hostLabel`
// kMinUntagged: the minimum in Member::min is Validate's own, not a `min` tag (the service
// declares none, or none that a tag can hold, such as -1).
inline constexpr std::uint32_t kMinUntagged = 1u << 20;
inline constexpr std::uint32_t kLastMemberBit = kMinUntagged;
static_assert(kLastMemberBit < (1u << 31), "member bits must fit 32 bits");
static_assert((kLocationMask & kTsMask) == 0 && ((kLocationMask | kTsMask) & kRequired) == 0);

// MemberExtra: the tags few members carry; null in a Member when it has none of them.
struct MemberExtra {
  const char* location_name_list = nullptr;   // `locationNameList`
  const char* location_name_key = nullptr;    // `locationNameKey`
  const char* location_name_value = nullptr;  // `locationNameValue`
  const char* enum_name = nullptr;            // `enum`
  const char* xml_uri = nullptr;              // `xmlURI`
  const char* xml_prefix = nullptr;           // `xmlPrefix`
};

// Member: one entry of a record's table, in declaration order.
struct Member {
  const char* name = nullptr;           // the member's name as declared (RoleSessionName)
  const Type* type = nullptr;           // the member's C++ type (kType<decltype(R::Name)>)
  std::uint32_t offset = 0;             // offsetof(R, Name)
  std::uint32_t bits = 0;               // Location, TimestampFormat and flags above
  double min = 0;                       // `min`: minimum length or value, when kHasMin
  const char* wire_name = nullptr;      // `locationName`; null: the member's name
  const MemberExtra* extra = nullptr;

  bool Has(std::uint32_t flag) const { return (bits & flag) == flag; }
  shape::Location Location() const { return static_cast<shape::Location>(bits & kLocationMask); }
  shape::TimestampFormat TimestampFormat() const {
    return static_cast<shape::TimestampFormat>((bits & kTsMask) >> 3);
  }
  // Public: the member's name begins with an upper-case letter. The others (a response's
  // event stream) are not part of the record's wire form: they are neither printed nor copied.
  bool Public() const { return name != nullptr && name[0] >= 'A' && name[0] <= 'Z'; }
  // WireName: `locationName`, or the member's name when it has none.
  std::string_view WireName() const { return wire_name != nullptr ? wire_name : name; }
  // Slot: where the member lives inside a record of the table's type.
  void* Slot(void* record) const { return static_cast<char*>(record) + offset; }
  const void* Slot(const void* record) const {
    return static_cast<const char*>(record) + offset;
  }
};
static_assert(sizeof(Member) == 48, "keep table entries small: 48 bytes per member");

// Record bits: bits 0-1 the role, then flags.
inline constexpr std::uint16_t kRecNested = 0;
inline constexpr std::uint16_t kRecInput = 1;
inline constexpr std::uint16_t kRecOutput = 2;
inline constexpr std::uint16_t kRecException = 3;
inline constexpr std::uint16_t kRecRoleMask = 3;
inline constexpr std::uint16_t kRecNoPayload = 1u << 2;  // record tag `nopayload`
inline constexpr std::uint16_t kRecValidated = 1u << 3;  // the record has `Validate`
inline constexpr std::uint16_t kRecDeprecated = 1u << 4; // record tag `deprecated`

// Role: what a record is.
enum class Role : std::uint8_t { kNested = 0, kInput = 1, kOutput = 2, kException = 3 };

// Record: the descriptor of one record type.
struct Record {
  const char* name = nullptr;              // the type's name (AssumeRoleInput)
  const Type* type = nullptr;              // &kType<R>
  std::span<const Member> members;         // declaration order
  std::uint16_t bits = 0;                  // role and flags above
  const char* payload = nullptr;           // record tag `payload`: the member forming the body
  const char* location_name = nullptr;     // record tag `locationName`
  const char* xml_uri = nullptr;           // record tag `xmlURI`
  const char* xml_prefix = nullptr;        // record tag `xmlPrefix`

  shape::Role Role() const { return static_cast<shape::Role>(bits & kRecRoleMask); }
  bool Validated() const { return (bits & kRecValidated) != 0; }
  bool NoPayload() const { return (bits & kRecNoPayload) != 0; }
  bool Deprecated() const { return (bits & kRecDeprecated) != 0; }
  // Find: the member named exactly `name`, or null.
  const Member* Find(std::string_view name) const;
};

// Tag: the text of a member's tag as the tag vocabulary writes it ("" when absent):
// "type", "location", "locationName", "locationNameList", "locationNameKey",
// "locationNameValue", "flattened", "idempotencyToken", "timestampFormat",
// "suppressedJSONValue", "marshal-as", "enum", "ignore", "json", "xml", "xmlURI", "xmlPrefix",
// "xmlAttribute", "required", "min", "sensitive", "deprecated", "hostLabel".
std::string Tag(const Member& m, std::string_view key);
// RecordTag: a record-level tag ("type", "payload", "nopayload", "deprecated", "locationName",
// "xmlURI", "xmlPrefix").
std::string RecordTag(const Record& r, std::string_view key);
// TypeTag: the `type` tag of a value type ("structure", "list", "map", "string", "long",
// "double", "boolean", "timestamp", "blob", "jsonvalue"; "" for others); `bits` picks
// "integer" / "float" where the member says so.
std::string_view TypeTag(const Type& t, std::uint32_t bits = 0);

// Assign: *dst = *src for values of type `t`, a deep copy (readers and other slots are
// shared). Lists and maps take the source's elements; an absent optional source resets the
// destination.
void Assign(const Type& t, void* dst, const void* src);

// Move: *dst = std::move(*src) for values of type `t`; `src` is left valid but unspecified.
void Move(const Type& t, void* dst, void* src);

// AssignMembers / MoveMembers: member by member, Assign or Move for two records of the
// descriptor `r`.
void AssignMembers(const Record& r, void* dst, const void* src);
void MoveMembers(const Record& r, void* dst, void* src);

// kType<T>: the Type of T (defined below for every supported T).
template <class T>
struct TypeOf;
template <class T>
inline constexpr Type kType = TypeOf<T>::kValue;

// Value: a typed, non-owning view of one value, or nothing (type == nullptr).
struct Value {
  const Type* type = nullptr;
  const void* ptr = nullptr;

  template <class T>
  static Value Of(const T& v) {
    return Value{&kType<T>, &v};
  }
  bool IsNothing() const { return type == nullptr; }
  // IsReference: whether the value is an optional slot (present or absent).
  bool IsReference() const { return type != nullptr && type->kind == Kind::kOptional; }
  // IsAbsentReference: an optional slot that holds nothing.
  bool IsAbsentReference() const { return IsReference() && !type->ops->has(ptr); }
  // Deref: the held value of a reference (nothing when absent); other values unchanged.
  Value Deref() const;
  // As: the value as a T when it is exactly of type T, else null.
  template <class T>
  const T* As() const {
    return type == &kType<T> ? static_cast<const T*>(ptr) : nullptr;
  }
};

// Ref: a typed, non-owning, mutable view of one value (what the copy and path writers take).
struct Ref {
  const Type* type = nullptr;
  void* ptr = nullptr;

  template <class T>
  static Ref Of(T& v) {
    return Ref{&kType<T>, &v};
  }
  bool IsNothing() const { return type == nullptr || ptr == nullptr; }
  Value view() const { return Value{type, ptr}; }
};

// Any: an owning value of any described type, or nothing. Copies are deep.
//
//   qev::shape::Any expected("ACTIVE");   // holds a std::string
//   qev::shape::Any status(int64_t{200});
class Any {
 public:
  Any() = default;
  Any(const char* s) : Any(std::string(s)) {}
  Any(int v) : Any(static_cast<int64_t>(v)) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Any> && !std::is_same_v<std::decay_t<T>, Value>)
  Any(T&& v) : type_(&kType<std::decay_t<T>>), ptr_(new std::decay_t<T>(std::forward<T>(v))) {}
  // CopyOf: a deep copy of the viewed value (nothing for nothing).
  static Any CopyOf(Value v);
  // Fresh: a fresh default value of type `t` (an unset reference, an empty record, ...).
  static Any Fresh(const Type& t);

  Any(const Any& o);
  Any(Any&& o) noexcept : type_(o.type_), ptr_(o.ptr_) {
    o.type_ = nullptr;
    o.ptr_ = nullptr;
  }
  Any& operator=(const Any& o);
  Any& operator=(Any&& o) noexcept;
  ~Any();

  bool IsNothing() const { return type_ == nullptr; }
  const Type* type() const { return type_; }
  Value view() const { return Value{type_, ptr_}; }
  Ref ref() { return Ref{type_, ptr_}; }
  void* get() { return ptr_; }
  template <class T>
  const T* As() const {
    return view().As<T>();
  }

 private:
  const Type* type_ = nullptr;
  void* ptr_ = nullptr;
};

namespace internal {
// ListOps: the operations of every List type, given its element type.
void* ListOps(const Type& elem, TypeOp op, void* a, const void* b, std::size_t n);
}  // namespace internal

// ListBase: the storage of every `List<T>`, the same whatever the element type: the elements
// live on the heap, one allocation each, in order, and the operations that create, copy or
// destroy them take the element's Type. So a list of records costs no container code per
// element type; only the thin `List<T>` members that a file calls are compiled there.
class ListBase {
 public:
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void reserve(std::size_t n) { items_.reserve(n); }

 protected:
  ListBase() = default;
  ListBase(ListBase&& o) noexcept : items_(std::move(o.items_)) {}
  ~ListBase() = default;
  ListBase& operator=(const ListBase&) = delete;

  // CopyFrom: the list becomes a deep copy of `o`.
  void CopyFrom(const Type& elem, const ListBase& o);
  // MoveFrom: the list takes `o`'s elements (its own are destroyed); `o` is left empty.
  void MoveFrom(const Type& elem, ListBase& o) noexcept;
  void Clear(const Type& elem) noexcept;
  // Resize: drops elements past `n`, or appends fresh default ones up to `n`.
  void Resize(const Type& elem, std::size_t n);
  // Adopt: appends `value`, which the element type's `make` (or `new T`) gave; destroys it
  // when there is no room.
  void* Adopt(const Type& elem, void* value);
  // Erase: destroys and removes the elements [first, last).
  void Erase(const Type& elem, std::size_t first, std::size_t last) noexcept;

  std::vector<void*> items_;

  friend void* internal::ListOps(const Type& elem, TypeOp op, void* a, const void* b,
                                 std::size_t n);
};

// ListIterator: a random-access iterator over a `List<T>` (T const for the const iterator).
template <class T>
class ListIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<T>;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  ListIterator() = default;
  explicit ListIterator(void* const* p) : p_(p) {}
  operator ListIterator<const T>() const
    requires(!std::is_const_v<T>)
  {
    return ListIterator<const T>(p_);
  }

  T& operator*() const { return *static_cast<T*>(*p_); }
  T* operator->() const { return static_cast<T*>(*p_); }
  T& operator[](difference_type n) const { return *static_cast<T*>(p_[n]); }
  ListIterator& operator++() { ++p_; return *this; }
  ListIterator operator++(int) { ListIterator t = *this; ++p_; return t; }
  ListIterator& operator--() { --p_; return *this; }
  ListIterator operator--(int) { ListIterator t = *this; --p_; return t; }
  ListIterator& operator+=(difference_type n) { p_ += n; return *this; }
  ListIterator& operator-=(difference_type n) { p_ -= n; return *this; }
  friend ListIterator operator+(ListIterator i, difference_type n) { return i += n; }
  friend ListIterator operator+(difference_type n, ListIterator i) { return i += n; }
  friend ListIterator operator-(ListIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(ListIterator a, ListIterator b) { return a.p_ - b.p_; }
  friend bool operator==(ListIterator a, ListIterator b) { return a.p_ == b.p_; }
  friend auto operator<=>(ListIterator a, ListIterator b) { return a.p_ <=> b.p_; }
  void* const* raw() const { return p_; }

 private:
  void* const* p_ = nullptr;
};

// List: the value of a list member whose elements are records (or hold records): a sequence
// with std::vector's everyday interface and value semantics (copying a list copies its
// elements). T may be incomplete where the List is declared, so a record may list its own
// kind.
//
//   rec.Items.emplace().push_back(item);
//   for (const Item& i : *rec.Items) ...
template <class T>
class List : public ListBase {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = ListIterator<T>;
  using const_iterator = ListIterator<const T>;

  List() = default;
  List(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  template <std::input_iterator It>
  List(It first, It last) { assign(first, last); }
  List(const List& o) : ListBase() { CopyFrom(kType<T>, o); }
  List(List&& o) noexcept = default;
  List& operator=(const List& o) {
    if (this != &o) CopyFrom(kType<T>, o);
    return *this;
  }
  List& operator=(List&& o) noexcept {
    if (this != &o) MoveFrom(kType<T>, o);
    return *this;
  }
  List& operator=(std::initializer_list<T> values) {
    clear();
    assign(values.begin(), values.end());
    return *this;
  }
  ~List() { Clear(kType<T>); }

  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) emplace_back(*first);
  }

  T& operator[](std::size_t i) { return *static_cast<T*>(items_[i]); }
  const T& operator[](std::size_t i) const { return *static_cast<const T*>(items_[i]); }
  T& at(std::size_t i) { return *static_cast<T*>(items_.at(i)); }
  const T& at(std::size_t i) const { return *static_cast<const T*>(items_.at(i)); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  iterator begin() { return iterator(items_.data()); }
  iterator end() { return iterator(items_.data() + items_.size()); }
  const_iterator begin() const { return const_iterator(items_.data()); }
  const_iterator end() const { return const_iterator(items_.data() + items_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return *static_cast<T*>(Adopt(kType<T>, new T(std::forward<A>(a)...)));
  }
  void pop_back() { Erase(kType<T>, size() - 1, size()); }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const std::size_t i = static_cast<std::size_t>(first.raw() - items_.data());
    Erase(kType<T>, i, static_cast<std::size_t>(last.raw() - items_.data()));
    return iterator(items_.data() + i);
  }
  void clear() noexcept { Clear(kType<T>); }
  void resize(std::size_t n) { Resize(kType<T>, n); }
};

// RecordRef: a type-erased pointer to a record (what a request holds as its input and output
// record); null when there is no record.
struct RecordRef {
  void* ptr = nullptr;
  const Record* shape = nullptr;

  template <class R>
  static RecordRef Of(R* r) {
    return RecordRef{r, &R::kShape};
  }
  explicit operator bool() const { return ptr != nullptr; }
  // As: the record as an R when it is one, else null.
  template <class R>
  R* As() const {
    return shape == &R::kShape ? static_cast<R*>(ptr) : nullptr;
  }
  Value view() const { return ptr ? Value{shape->type, ptr} : Value{}; }
  Ref ref() const { return ptr ? Ref{shape->type, ptr} : Ref{}; }
};

// Generated tables take member offsets with offsetof; records are not standard-layout (their
// members are std::optional), which g++ supports for classes without virtual bases.
#define QEV_SHAPE_TABLES_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define QEV_SHAPE_TABLES_END _Pragma("GCC diagnostic pop")
// QEV_SHAPE_MEMBER: the first three fields of a Member entry for member `m` of record `R`.
#define QEV_SHAPE_MEMBER(R, m) \
  .name = #m, .type = &::qev::shape::kType<decltype(R::m)>, .offset = offsetof(R, m)

// The special members of a generated record, declared in its struct and defined once, out of
// line, in the service's tables file: copying goes through the descriptor table, so no copy
// code is instantiated per record in the files that use the records.
#define QEV_SHAPE_RECORD_SPECIALS(R)                                      \
  R::R() = default;                                                       \
  R::R(const R& o) : R() { ::qev::shape::AssignMembers(R::kShape, this, &o); } \
  R::R(R&& o) noexcept : R() { ::qev::shape::MoveMembers(R::kShape, this, &o); } \
  R& R::operator=(const R& o) {                                           \
    if (this != &o) ::qev::shape::AssignMembers(R::kShape, this, &o);     \
    return *this;                                                         \
  }                                                                       \
  R& R::operator=(R&& o) noexcept {                                       \
    if (this != &o) ::qev::shape::MoveMembers(R::kShape, this, &o);       \
    return *this;                                                         \
  }                                                                       \
  R::~R() = default;

// ---------------------------------------------------------------------------------------------
// Implementation details of kType.

namespace internal {

template <class T>
struct IsOptionalLike : std::false_type {};
template <class X>
struct IsOptionalLike<std::optional<X>> : std::true_type {};
template <class X>
struct IsOptionalLike<Box<X>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class U>
struct IsShared<std::shared_ptr<U>> : std::true_type {};

// BadOp: an operation that does not apply to the type (a fault: std::logic_error).
[[noreturn]] void* BadOp(TypeOp op);

// Ops: every operation on a T, in one function.
template <class T>
void* Ops(TypeOp op, void* a, const void* b, std::size_t n) {
  T* t = static_cast<T*>(a);
  switch (op) {
    case TypeOp::kMake:
      return new T();
    case TypeOp::kDestroy:
      delete t;
      return nullptr;
    default:
      break;
  }
  if constexpr (IsOptionalLike<T>::value) {
    switch (op) {
      case TypeOp::kHas:
        return t->has_value() ? a : nullptr;
      case TypeOp::kGet:
        return &**t;
      case TypeOp::kEmplace:
        return &t->emplace();
      case TypeOp::kReset:
        t->reset();
        return nullptr;
      default:
        break;
    }
  } else if constexpr (IsVector<T>::value) {
    switch (op) {
      case TypeOp::kSize:
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(t->size()));
      case TypeOp::kAt:
        return &(*t)[n];
      case TypeOp::kResize:
        t->resize(n);
        return nullptr;
      case TypeOp::kAssign:  // byte sequences only: lists of other kinds go through Assign
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          *t = *static_cast<const T*>(b);
          return nullptr;
        }
        break;
      case TypeOp::kMove:
        *t = std::move(*static_cast<T*>(const_cast<void*>(b)));
        return nullptr;
      default:
        break;
    }
  } else if constexpr (IsMap<T>::value) {
    switch (op) {
      case TypeOp::kSize:
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(t->size()));
      case TypeOp::kEntries: {
        auto& out = *static_cast<std::vector<std::pair<const std::string*, void*>>*>(
            const_cast<void*>(b));
        for (auto& [k, v] : *t) out.emplace_back(&k, &v);
        return nullptr;
      }
      case TypeOp::kInsert: {
        auto& slot = (*t)[*static_cast<const std::string*>(b)];
        slot = typename T::mapped_type();
        return &slot;
      }
      case TypeOp::kClear:
        t->clear();
        return nullptr;
      case TypeOp::kMove:
        *t = std::move(*static_cast<T*>(const_cast<void*>(b)));
        return nullptr;
      default:
        break;
    }
  } else {
    switch (op) {
      case TypeOp::kAssign:
        *t = *static_cast<const T*>(b);
        return nullptr;
      case TypeOp::kMove:
        *t = std::move(*static_cast<T*>(const_cast<void*>(b)));
        return nullptr;
      case TypeOp::kTarget:
        if constexpr (IsShared<T>::value) {
          return const_cast<void*>(static_cast<const void*>(t->get()));
        }
        break;
      default:
        break;
    }
  }
  return BadOp(op);
}

template <class T>
inline constexpr TypeOps kOps = {.fn = &Ops<T>};

// ListOpsOf: the TypeOps function of List<E>: making and destroying here, the rest generic.
template <class E>
void* ListOpsOf(TypeOp op, void* a, const void* b, std::size_t n) {
  switch (op) {
    case TypeOp::kMake:
      return new List<E>();
    case TypeOp::kDestroy:
      delete static_cast<List<E>*>(a);
      return nullptr;
    default:
      return ListOps(kType<E>, op, a, b, n);
  }
}

template <class E>
inline constexpr TypeOps kListOps = {.fn = &ListOpsOf<E>};

template <class T>
concept IsRecord = requires { { T::kShape } -> std::convertible_to<const Record&>; };

template <class T>
constexpr Type Scalar(Kind k, const char* name) {
  return Type{k, name, nullptr, nullptr, &kOps<T>};
}

}  // namespace internal

template <>
struct TypeOf<std::string> {
  static constexpr Type kValue = internal::Scalar<std::string>(Kind::kString, "string");
};
template <>
struct TypeOf<int64_t> {
  static constexpr Type kValue = internal::Scalar<int64_t>(Kind::kInteger, "int64");
};
template <>
struct TypeOf<double> {
  static constexpr Type kValue = internal::Scalar<double>(Kind::kFloat, "float64");
};
template <>
struct TypeOf<bool> {
  static constexpr Type kValue = internal::Scalar<bool>(Kind::kBool, "bool");
};
template <>
struct TypeOf<Time> {
  static constexpr Type kValue = internal::Scalar<Time>(Kind::kTime, "Time");
};
template <>
struct TypeOf<JsonValue> {
  static constexpr Type kValue = internal::Scalar<JsonValue>(Kind::kJson, "JSONValue");
};
template <>
struct TypeOf<Bytes> {
  static constexpr Type kValue = Type{Kind::kBytes, "bytes", nullptr, nullptr,
                                      &internal::kOps<Bytes>};
};
template <class U>
struct TypeOf<std::shared_ptr<U>> {
  static constexpr Type kValue =
      Type{std::is_base_of_v<qev::http::Reader, U> ? Kind::kReader : Kind::kOpaque,
           std::is_base_of_v<qev::http::Reader, U> ? "reader" : "shared", nullptr, nullptr,
           &internal::kOps<std::shared_ptr<U>>};
};
template <class E>
struct TypeOf<std::vector<E>> {
  static constexpr Type kValue = Type{Kind::kList, "list", &kType<E>, nullptr,
                                      &internal::kOps<std::vector<E>>};
};
template <class E>
struct TypeOf<List<E>> {
  static constexpr Type kValue =
      Type{Kind::kList, "list", &kType<E>, nullptr, &internal::kListOps<E>};
};
template <class V>
struct TypeOf<std::map<std::string, V>> {
  static constexpr Type kValue = Type{Kind::kMap, "map", &kType<V>, nullptr,
                                      &internal::kOps<std::map<std::string, V>>};
};
template <class X>
struct TypeOf<std::optional<X>> {
  static constexpr Type kValue = Type{Kind::kOptional, "optional", &kType<X>, nullptr,
                                      &internal::kOps<std::optional<X>>};
};
template <class X>
struct TypeOf<Box<X>> {
  static constexpr Type kValue =
      Type{Kind::kOptional, "box", &kType<X>, nullptr, &internal::kOps<Box<X>>};
};
template <class R>
  requires internal::IsRecord<R>
struct TypeOf<R> {
  static constexpr Type kValue =
      Type{Kind::kRecord, "record", nullptr, &R::kShape, &internal::kOps<R>};
};

}  // namespace qev::shape
