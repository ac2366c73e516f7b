// The frame reader: one frame per call, every byte entering the frame's CRC-32 once.
//
// The prelude and the headers section (all of a small frame) are gathered in one buffer,
// from which the headers are decoded in place into a reused header list, and the payload
// goes into the caller's storage. From a plain source the reader asks for no more bytes
// than the decoding needs next, so a frame that fails part-way leaves the rest of it unread.
// From a seekable source the whole section (or frame) is read at once, and from the
// in-memory reader its bytes are used where they lie; when the decoding stops before the end
// of what was taken (a wrong prelude checksum, an unknown value type, a header cut by the end
// of the section) the source is put back where the plain reads would have left it. Every
// frame, cut and corrupt ones included, has the same outcome either way.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include <fmt/format.h>
#include <zlib.h>
#include <fmt/ranges.h>

#include "private/protocol/eventstream/message.h"

namespace protocol::eventstream {

namespace internal {

// CopyBytes copies n bytes; the short copies of names and values stay inline.
inline void CopyBytes(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<char*>(dst);
  const auto* p = static_cast<const char*>(src);
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n > 16 && n <= 32) {
    char a[16], b[16];
    std::memcpy(a, p, 16);
    std::memcpy(b, p + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
  } else {
    std::memcpy(d, p, n);
  }
}

// SameText: whether `a` holds exactly the bytes of `b`; short texts are compared inline.
inline bool SameText(const std::string& a, std::string_view b) {
  const std::size_t n = b.size();
  if (a.size() != n) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) {
    std::uint64_t x1, x2, y1, y2;
    std::memcpy(&x1, p, 8);
    std::memcpy(&y1, q, 8);
    std::memcpy(&x2, p + n - 8, 8);
    std::memcpy(&y2, q + n - 8, 8);
    return ((x1 ^ y1) | (x2 ^ y2)) == 0;
  }
  return n == 0 || std::memcmp(p, q, n) == 0;
}

// AssignText overwrites `out` with the n bytes at v, in the storage it has when that
// suffices.
inline void AssignText(std::string& out, const void* v, std::size_t n) {
  out.resize_and_overwrite(n, [&](char* d, std::size_t) {
    CopyBytes(d, v, n);
    return n;
  });
}

// HeadersRebuild builds a decoded header list in place of the list it is given, reusing its
// entries in order (their names' and values' storage included); entries left over are
// dropped by Finish. Names are kept unique as `Set` keeps them.
class HeadersRebuild {
 public:
  explicit HeadersRebuild(Headers& headers) : list_(headers.list_) {}

  // ReserveFew makes room for a few headers in a list that has none.
  void ReserveFew() {
    if (list_.capacity() == 0) list_.reserve(8);
  }

  // Slot: the record stored under `name`: that of the header of this name already decoded,
  // or that of the next entry, which takes the name.
  Value::Record& Slot(std::string_view name) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (SameText(list_[i].Name, name)) return list_[i].Value.rec_;
    }
    Header& h = used_ < list_.size() ? list_[used_] : list_.emplace_back();
    ++used_;
    if (!SameText(h.Name, name)) AssignText(h.Name, name.data(), name.size());
    return h.Value.rec_;
  }

  void Finish() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(used_), list_.end()); }

 private:
  std::vector<Header>& list_;
  std::size_t used_ = 0;
};

// Reuse: the record held as a T, made anew unless it already holds one (whose storage the
// caller then overwrites).
template <class T>
T& Reuse(Value::Record& rec) {
  if (auto* t = std::get_if<T>(&rec)) return *t;
  return rec.emplace<T>();
}

}  // namespace internal

namespace {

using internal::HeadersRebuild;
using internal::Reuse;

// Crc32Update: the frame checksum (IEEE CRC-32) continued over `data[0, n)`.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), n));
}

const errors::Error& ErrEOF() {
  static const errors::Error kErr = errors::Error::Make<EndOfInputError>();
  return kErr;
}

const errors::Error& ErrUnexpectedEOF() {
  static const errors::Error kErr = errors::Error::Make<UnexpectedEndError>();
  return kErr;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t BigEndian64(const std::uint8_t* p) {
  return (std::uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

// Filled: what ReadUpTo got: the byte count, and the source error that stopped it (none
// when it got everything or the source ended).
struct Filled {
  std::size_t n = 0;
  errors::Error err;
};

// ReadUpTo reads up to n bytes into buf, asking again after short reads, and stops quietly
// where the source ends.
Filled ReadUpTo(qev::http::Reader& r, std::uint8_t* buf, std::size_t n) {
  Filled f;
  while (f.n < n) {
    auto k = r.Read(reinterpret_cast<char*>(buf + f.n), n - f.n);
    if (!k) {
      f.err = errors::New(k.error());
      return f;
    }
    if (*k == 0) break;
    f.n += std::min(*k, n - f.n);
  }
  return f;
}

// Source: what a byte source offers beyond reading: a position that can be moved back, or
// its bytes in memory (the in-memory reader itself, not a type derived from it).
struct Source {
  qev::http::ReadSeeker* seeker = nullptr;
  qev::http::StringReader* text = nullptr;
};

// SourceOf classifies `r`. The outcome depends only on the dynamic type of the object and on
// which of its subobjects `r` is, so it is remembered per thread for the last such pair: a
// stream's frames then cost one lookup each.
Source SourceOf(qev::http::Reader& r) {
  struct Cache {
    const std::type_info* type = nullptr;
    std::ptrdiff_t within = 0;  // the offset of `r` inside its object
    std::ptrdiff_t delta = 0;   // from `r` to its ReadSeeker subobject
    bool seekable = false;
    bool text = false;
  };
  thread_local Cache cache;
  auto* at = reinterpret_cast<char*>(&r);
  const std::type_info* type = &typeid(r);
  const std::ptrdiff_t within = at - static_cast<char*>(dynamic_cast<void*>(&r));
  if (type != cache.type || within != cache.within) {
    auto* seeker = dynamic_cast<qev::http::ReadSeeker*>(&r);
    cache = Cache{type, within, seeker != nullptr ? reinterpret_cast<char*>(seeker) - at : 0,
                  seeker != nullptr, *type == typeid(qev::http::StringReader)};
  }
  Source src;
  if (cache.text) src.text = static_cast<qev::http::StringReader*>(&r);
  if (cache.seekable) {
    src.seeker = std::launder(reinterpret_cast<qev::http::ReadSeeker*>(at + cache.delta));
  }
  return src;
}

// kStackFrameBytes: preludes and headers sections up to this size are held on the stack.
constexpr std::size_t kStackFrameBytes = 2048;
// kWholeFrameBytes: a frame up to this size is held whole, so that its checksum is computed
// in one pass; its payload is copied into the caller's storage afterwards. A larger one's
// payload is read straight into that storage.
constexpr std::size_t kWholeFrameBytes = 1024;
static_assert(kWholeFrameBytes <= kStackFrameBytes);

// FrameBytes: the bytes of one frame (its prelude and headers section, or the whole of a
// small frame), as far as they have been read; offsets count from the frame's first byte.
// Over an in-memory reader they are a view of its bytes, and the reader's position moves
// past the bytes used when the frame is done.
class FrameBytes {
 public:
  FrameBytes(qev::http::Reader& r, Source src) : r_(r), seeker_(src.seeker), text_(src.text) {
    if (text_ != nullptr) {
      const std::string& bytes = text_->data();
      const auto left = static_cast<std::size_t>(text_->qev::http::StringReader::Len());
      data_ = reinterpret_cast<const std::uint8_t*>(bytes.data() + (bytes.size() - left));
      view_left_ = left;
    }
  }
  ~FrameBytes() {
    if (text_ != nullptr && avail_ != 0) {
      (void)text_->qev::http::StringReader::Seek(static_cast<std::int64_t>(avail_), 1);
    }
  }
  FrameBytes(const FrameBytes&) = delete;
  FrameBytes& operator=(const FrameBytes&) = delete;

  const std::uint8_t* data() const { return data_; }
  // viewing: whether the bytes are a view of an in-memory reader's.
  bool viewing() const { return text_ != nullptr; }
  // avail: how many bytes have been read.
  std::size_t avail() const { return avail_; }
  // ready: how many bytes of the prelude and the headers section have been read.
  std::size_t ready() const { return std::min(avail_, limit_); }
  // error: the source error met while reading, if any; nothing after it was read.
  const errors::Error& error() const { return err_; }

  // ReadPrelude reads the 8 bytes of the two lengths.
  Filled ReadPrelude() {
    if (viewing()) {
      avail_ = std::min<std::size_t>(preludeLen, view_left_);
      return Filled{avail_, {}};
    }
    Filled f = ReadUpTo(r_, buf_, preludeLen);
    avail_ = f.n;
    return f;
  }

  // SetBounds sets the bytes held: the first `size`, of which the first `limit` are the
  // prelude and the headers section, beyond which Ensure does not reach.
  void SetBounds(std::size_t limit, std::size_t size) {
    limit_ = limit;
    size_ = size;
    if (!viewing() && size_ > kStackFrameBytes) {
      heap_.reset(new std::uint8_t[size_]);
      std::memcpy(heap_.get(), stack_, avail_);
      buf_ = heap_.get();
      data_ = buf_;
    }
  }

  // Ensure makes the bytes before offset `end` (at most the limit) available as far as the
  // source has them and gives how many are. A plain source is asked for just the missing
  // bytes; a seekable one for everything up to the size.
  std::size_t Ensure(std::size_t end) {
    end = std::min(end, limit_);
    if (end > avail_) Fill(seeker_ != nullptr ? size_ : end);
    return std::min(end, avail_);
  }

  // EnsureAll reads the rest of the bytes held; gives how many there are.
  std::size_t EnsureAll() {
    if (size_ > avail_) Fill(size_);
    return avail_;
  }

  // Unread moves the source back so that only the bytes before offset `used` count as read.
  void Unread(std::size_t used) {
    if (avail_ <= used) return;
    if (viewing()) {
      avail_ = used;
    } else if (seeker_ != nullptr) {
      (void)seeker_->Seek(-static_cast<std::int64_t>(avail_ - used), 1);
      avail_ = used;
    }
  }

 private:
  void Fill(std::size_t end) {
    if (ended_ || err_) return;
    if (viewing()) {
      avail_ = std::min(end, view_left_);
      ended_ = avail_ < end;
      return;
    }
    const std::size_t want = end - avail_;
    Filled f = ReadUpTo(r_, buf_ + avail_, want);
    avail_ += f.n;
    if (f.err) {
      err_ = std::move(f.err);
    } else if (f.n < want) {
      ended_ = true;
    }
  }

  qev::http::Reader& r_;
  qev::http::ReadSeeker* seeker_;
  qev::http::StringReader* text_;
  std::uint8_t stack_[kStackFrameBytes];
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* buf_ = stack_;
  const std::uint8_t* data_ = stack_;
  std::size_t view_left_ = 0;
  std::size_t limit_ = preludeLen;
  std::size_t size_ = preludeLen;
  std::size_t avail_ = 0;
  bool ended_ = false;
  errors::Error err_;
};

// kLengthPrefixed, kUnknownType: what ValueWidth gives besides a width.
constexpr int kLengthPrefixed = -1;
constexpr int kUnknownType = -2;

// ValueWidth: the number of value bytes of a type code.
int ValueWidth(std::uint8_t type) {
  switch (type) {
    case trueValueType:
    case falseValueType:
      return 0;
    case int8ValueType:
      return 1;
    case int16ValueType:
      return 2;
    case int32ValueType:
      return 4;
    case int64ValueType:
    case timestampValueType:
      return 8;
    case uuidValueType:
      return 16;
    case bytesValueType:
    case stringValueType:
      return kLengthPrefixed;
    default:
      return kUnknownType;
  }
}

// StoreValue stores under `name` the value of a known type code whose bytes (`len` of them
// for a byte list or a text) start at v. Byte lists and texts get storage of their own:
// the frame's bytes do not outlive the call.
void StoreValue(HeadersRebuild& out, std::string_view name, std::uint8_t type,
                const std::uint8_t* v, std::size_t len) {
  Value::Record& rec = out.Slot(name);
  switch (type) {
    case trueValueType:
    case falseValueType:
      rec = BoolValue{type == trueValueType};
      return;
    case int8ValueType:
      rec = Int8Value{static_cast<std::int8_t>(v[0])};
      return;
    case int16ValueType:
      rec = Int16Value{static_cast<std::int16_t>((v[0] << 8) | v[1])};
      return;
    case int32ValueType:
      rec = Int32Value{static_cast<std::int32_t>(BigEndian32(v))};
      return;
    case int64ValueType:
      rec = Int64Value{static_cast<std::int64_t>(BigEndian64(v))};
      return;
    case stringValueType:
      internal::AssignText(Reuse<StringValue>(rec).value, v, len);
      return;
    case bytesValueType: {
      auto& bytes = Reuse<BytesValue>(rec).value;
      bytes.resize(len);
      internal::CopyBytes(bytes.data(), v, len);
      return;
    }
    case timestampValueType:
      rec = TimestampValue{TimeFromMillis(static_cast<std::int64_t>(BigEndian64(v)))};
      return;
    default:  // uuidValueType
      std::memcpy(Reuse<UUIDValue>(rec).value.data(), v, 16);
      return;
  }
}

errors::Error UnknownType(std::uint8_t type) {
  return errors::Errorf("unknown value type {}", type);
}

// ParseSection decodes a headers section held whole at [p, end), with the outcomes of the
// step-by-step reads of HeaderParser where the section (and not the source) ends. After an
// unknown type, `stop` is set to the byte after the type byte: the step-by-step reads stop
// there; after any other failure they have met the end of the section.
errors::Error ParseSection(const std::uint8_t* p, const std::uint8_t* const end,
                           HeadersRebuild& out, const std::uint8_t*& stop) {
  const auto cut = [](std::size_t left) { return left == 0 ? ErrEOF() : ErrUnexpectedEOF(); };
  while (p != end) {
    const std::size_t name_len = *p++;
    if (const auto left = static_cast<std::size_t>(end - p); left <= name_len) {
      if (left == name_len) return ErrEOF();  // the type read meets the end
      if (left == 0) return {};               // the half-read header is dropped
      return ErrUnexpectedEOF();
    }
    const std::string_view name(reinterpret_cast<const char*>(p), name_len);
    const std::uint8_t type = p[name_len];
    p += name_len + 1;
    const int width = ValueWidth(type);
    auto left = static_cast<std::size_t>(end - p);
    std::size_t len = 0;
    if (width == kUnknownType) {
      stop = p;
      return UnknownType(type);
    } else if (width == kLengthPrefixed) {
      if (left < 2) return cut(left);
      len = (std::size_t{p[0]} << 8) | p[1];
      p += 2;
      left -= 2;
      if (left < len) return cut(left);
      StoreValue(out, name, type, p, len);
      p += len;
    } else {
      const auto n = static_cast<std::size_t>(width);
      if (left < n) return cut(left);
      StoreValue(out, name, type, p, 0);
      p += n;
    }
  }
  return {};
}

// HeaderParser decodes the headers section of a FrameBytes while it is being read. Each
// step needs a known number of bytes; a value is taken together with the next header's
// name-length byte and a name together with its type byte, with the outcome of taking them
// one after the other (end of input, an unexpected end, or a source error). Nothing past an
// unknown type byte is read.
class HeaderParser {
 public:
  explicit HeaderParser(FrameBytes& in) : in_(in), data_(in.data()) {}

  // stop: after an unknown type, the offset after its type byte (0 otherwise).
  std::size_t stop() const { return stop_; }

  errors::Error Parse(HeadersRebuild& out) {
    while (true) {
      std::uint8_t name_len = 0;
      if (next_ == kNextEnded) return {};
      if (next_ == kNextKnown) {
        name_len = next_len_;
      } else {
        if (Have(1) == 0) return in_.error();  // the end of the section or of the source
        name_len = data_[pos_++];
      }
      next_ = kNextUnknown;

      const std::size_t need = std::size_t{name_len} + 1;
      const std::size_t got = Have(need);
      if (got < need && in_.error()) return in_.error();
      // The name is whole but the type byte is missing: the type read meets the end.
      if (got == name_len) return ErrEOF();
      // The section may end where a name should start: the half-read header is dropped.
      if (got == 0) return {};
      if (got < name_len) return ErrUnexpectedEOF();
      const std::string_view name(reinterpret_cast<const char*>(data_ + pos_), name_len);
      const std::uint8_t type = data_[pos_ + name_len];
      pos_ += need;

      const int width = ValueWidth(type);
      errors::Error err;
      if (width == kUnknownType) {
        stop_ = pos_;
        return UnknownType(type);
      } else if (width == 0) {
        StoreValue(out, name, type, nullptr, 0);
      } else if (width == kLengthPrefixed) {
        const std::size_t got_len = Have(2);
        if (got_len < 2) {
          if (in_.error()) return in_.error();
          return got_len == 0 ? ErrEOF() : ErrUnexpectedEOF();
        }
        const std::size_t len = (std::size_t{data_[pos_]} << 8) | data_[pos_ + 1];
        pos_ += 2;
        const std::uint8_t* v = TakeValue(len, err);
        if (v == nullptr) return err;
        StoreValue(out, name, type, v, len);
      } else {
        const std::uint8_t* v = TakeValue(static_cast<std::size_t>(width), err);
        if (v == nullptr) return err;
        StoreValue(out, name, type, v, 0);
      }
    }
  }

 private:
  // Have: how many of the next n bytes are available.
  std::size_t Have(std::size_t n) {
    if (pos_ + n <= in_.ready()) return n;
    return in_.Ensure(pos_ + n) - pos_;
  }

  // TakeValue takes the n bytes of a value and, where the section goes on, the next
  // name-length byte; gives the value's first byte, or null with the failure in `err`.
  const std::uint8_t* TakeValue(std::size_t n, errors::Error& err) {
    const std::size_t got = Have(n + 1);
    if (got < n + 1) {
      if (in_.error()) {
        err = in_.error();
        return nullptr;
      }
      if (got < n) {
        err = got == 0 ? ErrEOF() : ErrUnexpectedEOF();
        return nullptr;
      }
    }
    const std::uint8_t* v = data_ + pos_;
    pos_ += n;
    if (got == n + 1) {
      next_ = kNextKnown;
      next_len_ = data_[pos_++];
    } else {
      next_ = kNextEnded;
    }
    return v;
  }

  enum NextState { kNextUnknown, kNextKnown, kNextEnded };

  FrameBytes& in_;
  const std::uint8_t* data_;
  std::size_t pos_ = preludeLen + preludeCRCLen;
  NextState next_ = kNextUnknown;
  std::uint8_t next_len_ = 0;
  std::size_t stop_ = 0;
};

}  // namespace

qev::shape::Time TimeFromMillis(std::int64_t ms) {
  std::int64_t sec = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    sec -= 1;
    rem += 1000;
  }
  return qev::shape::Time::Unix(sec, rem * 1'000'000);
}

bool IsEndOfInput(const errors::Error& err) { return err.As<EndOfInputError>() != nullptr; }

std::string LengthError::Text() const {
  std::string value = "<nil>";
  if (Value) {
    if (const auto* s = std::get_if<std::string>(&*Value)) {
      value = *s;
    } else {
      const auto& b = std::get<qev::shape::Bytes>(*Value);
      value = fmt::format("[{}]", fmt::join(b, " "));
    }
  }
  return fmt::format("{} length invalid, {}/{}, {}", Part, Want, Have, value);
}

errors::Error messagePrelude::ValidateLens() const {
  if (Length == 0 || Length > maxMsgLen) {
    return errors::Error::Make<LengthError>("message prelude", maxMsgLen, Length);
  }
  if (HeadersLen > maxHeadersLen) {
    return errors::Error::Make<LengthError>("message headers", maxHeadersLen, HeadersLen);
  }
  if (PayloadLen() > maxPayloadLen) {
    return errors::Error::Make<LengthError>("message payload", maxPayloadLen, PayloadLen());
  }
  return {};
}

Message Message::Clone() const {
  Message m;
  m.Headers = Headers.Clone();
  m.Payload = Payload;
  return m;
}


namespace {

// ReadFrame reads exactly one frame from `r`, its header list rebuilt into `headers` and its
// payload read into `payload_buf`'s storage; gives whether the frame had a payload. On a
// failure `headers` is left part-built and `payload_buf` as Decode describes.
errors::Result<bool> ReadFrame(qev::http::Reader& r, Headers& headers, PayloadBuffer& payload_buf) {
  FrameBytes in(r, SourceOf(r));

  // The two lengths are read at once, with the outcome of reading them one after the other:
  // a source that ends right after the total length reports the end of input.
  Filled got = in.ReadPrelude();
  if (got.err) return errors::Unexpected(got.err);
  if (got.n < preludeLen) {
    return errors::Unexpected(got.n == 0 || got.n == 4 ? ErrEOF() : ErrUnexpectedEOF());
  }
  messagePrelude prelude;
  prelude.Length = BigEndian32(in.data());
  prelude.HeadersLen = BigEndian32(in.data() + 4);
  if (auto err = prelude.ValidateLens()) return errors::Unexpected(err);

  const std::size_t crc_end = preludeLen + preludeCRCLen;
  const std::size_t section_end = crc_end + prelude.HeadersLen;
  const std::size_t payload_len = prelude.PayloadLen();
  const std::size_t payload_end = section_end + payload_len;
  const bool whole = in.viewing() || prelude.Length <= kWholeFrameBytes;
  in.SetBounds(section_end, whole ? std::size_t{prelude.Length} : section_end);

  if (const std::size_t have = in.Ensure(crc_end); have < crc_end) {
    if (in.error()) return errors::Unexpected(in.error());
    return errors::Unexpected(have == preludeLen ? ErrEOF() : ErrUnexpectedEOF());
  }
  const std::uint32_t prelude_crc = Crc32Update(0, in.data(), preludeLen);
  prelude.PreludeCRC = BigEndian32(in.data() + preludeLen);
  if (prelude.PreludeCRC != prelude_crc) {
    in.Unread(crc_end);
    return errors::Unexpected(errors::Error::Make<ChecksumError>());
  }

  {
    HeadersRebuild rebuild(headers);
    if (prelude.HeadersLen != 0) {
      rebuild.ReserveFew();
      // A failure leaves the source where the step-by-step reads would: after an unknown
      // type byte, or at the end of the section (or of the source, if sooner).
      if (in.ready() == section_end) {
        // The section is here whole (a seekable source reads it at once).
        const std::uint8_t* stop = nullptr;
        if (auto err = ParseSection(in.data() + crc_end, in.data() + section_end, rebuild, stop)) {
          in.Unread(stop != nullptr ? static_cast<std::size_t>(stop - in.data()) : section_end);
          return errors::Unexpected(err);
        }
      } else {
        HeaderParser parser(in);
        if (auto err = parser.Parse(rebuild)) {
          in.Unread(parser.stop() != 0 ? parser.stop() : section_end);
          return errors::Unexpected(err);
        }
      }
    }
    rebuild.Finish();
  }

  // The payload and the message checksum follow each other and are read at once, with the
  // outcome of reading them one after the other: a source that ends inside the payload
  // meets the end at the checksum read.
  std::uint8_t crc_bytes[msgCRCLen];
  std::size_t crc_got = 0;
  if (whole) {
    const std::size_t have = in.EnsureAll();
    if (payload_len != 0) {
      // The storage grows to the payload's length even when the source ends early.
      payload_buf.resize(payload_len);
      if (have < prelude.Length && in.error()) return errors::Unexpected(in.error());
      const std::size_t n = have > section_end ? std::min(have, payload_end) - section_end : 0;
      internal::CopyBytes(payload_buf.data(), in.data() + section_end, n);
      if (n < payload_len) payload_buf.resize(n);
    } else if (have < prelude.Length && in.error()) {
      return errors::Unexpected(in.error());
    }
    if (have < payload_end) return errors::Unexpected(ErrEOF());
    crc_got = have - payload_end;
    std::memcpy(crc_bytes, in.data() + payload_end, crc_got);
  } else {
    const bool together = payload_buf.capacity() >= payload_len + msgCRCLen;
    bool crc_read = false;
    if (payload_len != 0) {
      payload_buf.resize(together ? payload_len + msgCRCLen : payload_len);
      Filled p = ReadUpTo(r, payload_buf.data(), payload_buf.size());
      if (p.err) {
        payload_buf.resize(payload_len);
        return errors::Unexpected(p.err);
      }
      if (p.n < payload_len) {
        payload_buf.resize(p.n);
        return errors::Unexpected(ErrEOF());
      }
      if (together) {
        crc_got = p.n - payload_len;
        std::memcpy(crc_bytes, payload_buf.data() + payload_len, crc_got);
        crc_read = true;
      }
      payload_buf.resize(payload_len);
    }
    if (!crc_read) {
      Filled c = ReadUpTo(r, crc_bytes, msgCRCLen);
      if (c.err) return errors::Unexpected(c.err);
      crc_got = c.n;
    }
  }
  if (crc_got < msgCRCLen) {
    return errors::Unexpected(crc_got == 0 ? ErrEOF() : ErrUnexpectedEOF());
  }

  // The message checksum covers every byte before it.
  std::uint32_t want_crc = 0;
  if (whole) {
    want_crc = Crc32Update(0, in.data(), payload_end);
  } else {
    want_crc = Crc32Update(prelude_crc, in.data() + preludeLen, in.avail() - preludeLen);
    if (payload_len != 0) want_crc = Crc32Update(want_crc, payload_buf.data(), payload_len);
  }
  if (BigEndian32(crc_bytes) != want_crc) {
    return errors::Unexpected(errors::Error::Make<ChecksumError>());
  }

  return payload_len != 0;
}

}  // namespace

errors::Result<Message> Decode(qev::http::Reader& r, PayloadBuffer& payload_buf) {
  Message msg;
  auto had_payload = ReadFrame(r, msg.Headers, payload_buf);
  if (!had_payload) return errors::Unexpected(had_payload.error());
  if (*had_payload) {
    msg.Payload = std::move(payload_buf);
    payload_buf = PayloadBuffer();
  }
  return msg;
}

errors::Error Decode(qev::http::Reader& r, Message& msg) {
  auto had_payload = ReadFrame(r, msg.Headers, msg.Payload);
  if (!had_payload) {
    msg.Headers = Headers();
    msg.Payload.clear();
    return had_payload.error();
  }
  if (!*had_payload) msg.Payload.clear();
  return {};
}

}  // namespace protocol::eventstream
