/*
 * Turns an input record into the parts of an HTTP request. Build reads the request's URL template,
 * and BuildLocation then walks the record's members, writing labels into the path, collecting
 * query pairs in a sorted map and adding headers. ConvertType gives the text of single values on
 * that way. The path is kept in two forms, plain and escaped, which WriteLabel fills and
 * CleanBothPaths cleans together, so a change to one form needs the matching change to the other.
 * BuildBody comes last and sets a body only for a payload member that is not a record.
 */
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "internal/cleanpath/cleanpath.h"
#include "private/protocol/base64.h"
#include "private/protocol/escape_path.h"
#include "internal/percent/percent.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/number_text.h"
#include "private/protocol/rest/rest.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/values.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::rest {
namespace {

namespace s = ::qev::shape;
using s::Kind;
using s::Value;

using Query = std::map<std::string, std::vector<std::string>>;

errors::Error EncodeFailure(errors::Error cause) {
  return qev::qeverr::New("SerializationError", "failed to encode REST request", std::move(cause));
}

using ::internal::blanks::Trim;

const std::string* AsText(Value v) { return v.As<std::string>(); }

// IsTextList: a list of texts.
bool IsTextList(Value v) { return v.type->kind == Kind::kList && v.type->elem->kind == Kind::kString; }

// JoinHeaderList: the elements of a header list, empty ones left out, those holding "," or
// a double quote in the quoted-text form.
std::string JoinHeaderList(const std::vector<std::string>& list) {
  std::string out;
  bool first = true;
  for (const std::string& e : list) {
    // Skipped before the comma is written, so {"", "b"} gives "b" with no leading comma, and a
    // list of nothing but empty texts gives "".
    if (e.empty()) continue;
    if (!first) out += ',';
    first = false;
    // A bare comma would read as the border between two elements: {"x", "y,z"} becomes x,"y,z".
    if (e.find_first_of(",\"") != std::string::npos) {
      out += Quote(e);
    } else {
      out += e;
    }
  }
  return out;
}

// ConvertType: the text of one value for labels, query values and headers; nullopt to skip.
errors::Result<std::optional<std::string>> ConvertType(Value v, const s::Member& m,
                                                       bool as_blob) {
  if (v.IsNothing()) return std::optional<std::string>();
  const s::Location loc = m.Location();
  switch (v.type->kind) {
    case Kind::kString: {
      const std::string& text = *AsText(v);
      // The caller sets as_blob for text values alone, so no other kind has to look at it.
      if (as_blob) return std::optional<std::string>(Base64Encode(text));
      if (m.Has(s::kSuppressedJsonValue) && loc == s::Location::kHeader) {
        return std::optional<std::string>(Base64Encode(text));
      }
      return std::optional<std::string>(text);
    }
    case Kind::kBytes: {
      const auto& b = *v.As<s::Bytes>();
      return std::optional<std::string>(
          Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
    case Kind::kBool:
      return std::optional<std::string>(*v.As<bool>() ? "true" : "false");
    case Kind::kInteger:
      return std::optional<std::string>(fmt::format("{}", *v.As<int64_t>()));
    case Kind::kFloat:
      return std::optional<std::string>(FormatFloat(*v.As<double>()));
    case Kind::kTime: {
      s::TimestampFormat f = m.TimestampFormat();
      // Without a format tag the location decides: the same instant is 2024-03-05T07:08:09Z in a
      // query, but Tue, 05 Mar 2024 07:08:09 GMT in a header or a path label.
      if (f == s::TimestampFormat::kDefault) {
        f = loc == s::Location::kQueryString ? s::TimestampFormat::kIso8601
                                             : s::TimestampFormat::kRfc822;
      }
      return std::optional<std::string>(FormatTime(f, *v.As<s::Time>()));
    }
    case Kind::kJson: {
      const s::JsonValue& j = *v.As<s::JsonValue>();
      // An empty JSON object counts as no value, so its header is left out instead of carrying the
      // encoded form of {}.
      if (const auto* obj = j.AsObject(); obj != nullptr && obj->empty()) {
        return std::optional<std::string>();
      }
      auto text = EncodeJSONValue(j, loc == s::Location::kHeader ? EscapeMode::kBase64Escape
                                                                 : EscapeMode::kNoEscape);
      if (!text) {
        return errors::Unexpected(errors::Errorf("unable to encode JSONValue, {}",
                                                 text.error().Text()));
      }
      return std::optional<std::string>(std::move(*text));
    }
    case Kind::kList:
      // Text lists in a query do not get here, because BuildLocation writes them itself; what
      // remains is a header list whose member names an enum, and other text lists are an error.
      if (IsTextList(v)) {
        if (loc == s::Location::kHeader && m.extra != nullptr && m.extra->enum_name != nullptr &&
            *m.extra->enum_name != '\0') {
          const auto& list = *static_cast<const std::vector<std::string>*>(v.ptr);
          // Only a list without elements drops the header. A list holding just empty texts goes on
          // to JoinHeaderList and sends the header with an empty value.
          if (list.empty()) return std::optional<std::string>();
          return std::optional<std::string>(JoinHeaderList(list));
        }
        return errors::Unexpected(errors::Errorf(
            "{} is only supported with location header and enum shapes", TypeName(*v.type)));
      }
      break;
    default:
      break;
  }
  return errors::Unexpected(errors::Errorf("unsupported value for param {} ({})", ValueText(v),
                                           TypeName(*v.type)));
}

// LabelEscaped: the escaped text of a plain label. A label that is exactly "." or ".." has its
// dots escaped too, so that it stays a segment of its own and path cleaning cannot remove it.
std::string LabelEscaped(std::string_view text) {
  // Dots are plain characters to EscapePath, which would leave both texts as they are, so they are
  // spelled out here.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return EscapePath(text, true);
}

// FindLabel: the position of the first "{name}" (greedy: "{name+}") in `s` at or after `from`,
// or npos.
size_t FindLabel(std::string_view s, std::string_view name, bool greedy, size_t from) {
  const std::string_view close = greedy ? "+}" : "}";
  for (size_t at = s.find('{', from); at != std::string_view::npos; at = s.find('{', at + 1)) {
    const std::string_view rest = s.substr(at + 1);
    // The closing part must follow the name directly, so a search for "{key}" passes over "{key+}"
    // and "{keys}". The prefix test has to come first: substr throws when the name is longer than
    // the text that is left.
    if (rest.starts_with(name) && rest.substr(name.size()).starts_with(close)) return at;
  }
  return std::string_view::npos;
}

// ReplaceLabel replaces every "{name}" (greedy: "{name+}") in `s` with the text `to()` gives,
// which is asked for once and only when the label is there; the search goes on after each
// replacement. It tells whether the label was there.
template <class To>
bool ReplaceLabel(std::string& s, std::string_view name, bool greedy, const To& to) {
  size_t at = FindLabel(s, name, greedy, 0);
  if (at == std::string::npos) return false;
  // Two braces, and the plus sign of a greedy label: "{key+}" is 3 + 3 = 6 characters.
  const size_t label_size = name.size() + (greedy ? 3 : 2);
  // This view is used across all the replacements, so it must not point into `s`, and whatever
  // `to` returns a view of has to outlive the loop.
  const std::string_view text = to();
  // Going on behind the inserted text keeps a value such as "{name}" from being found and replaced
  // again, which would never end.
  for (; at != std::string::npos; at = FindLabel(s, name, greedy, at + text.size())) {
    s.replace(at, label_size, text);
  }
  return true;
}

// WriteLabel puts the text of a path label into both forms of the path: as it is into `path`,
// escaped into `raw_path` (a plain label in the form of LabelEscaped). It tells whether the
// plain label was in `path`.
bool WriteLabel(qev::http::Url& url, std::string_view name, std::string_view text) {
  const bool plain = ReplaceLabel(url.path, name, false, [&] { return text; });
  ReplaceLabel(url.path, name, true, [&] { return text; });
  std::string escaped;  // the escaped text, made only when escaping changes it
  ReplaceLabel(url.raw_path, name, false, [&]() -> std::string_view {
    // The two dot texts are tested by hand because they hold no character that needs escaping, yet
    // must still go through LabelEscaped.
    if (text != "." && text != ".." && !NeedsPathEscape(text, true)) return text;
    escaped = LabelEscaped(text);
    return escaped;
  });
  // A greedy label may span several segments, so its slashes stay: "a/b c" becomes a/b%20c here
  // and a%2Fb%20c in a plain label. Reusing `escaped` is fine, as the plain pass has finished with
  // its view by now.
  ReplaceLabel(url.raw_path, name, true, [&]() -> std::string_view {
    if (!NeedsPathEscape(text, false)) return text;
    escaped = EscapePath(text, false);
    return escaped;
  });
  return plain;
}

// Stops at the first member that fails; what earlier members wrote to the URL, headers and query
// map stays there. Members that are unset or tagged to be ignored are passed over.
// `structural_label` is only ever raised, so the caller must start it at false.
errors::Error BuildLocation(qev::request::Request& r, const s::Record& shape, const void* rec,
                            Query& query, bool& structural_label) {
  qev::http::Request& http = *r.HTTPRequest;
  for (const s::Member& m : shape.members) {
    if (!IsWireMember(m)) continue;
    const Value v = Content(SlotOf(m, rec));
    if (v.IsNothing() || m.Has(s::kIgnore)) continue;
    const bool as_blob = m.Has(s::kMarshalAsBlob) && v.type->kind == Kind::kString;
    const std::string_view name = m.WireName();
    switch (m.Location()) {
      case s::Location::kUri: {
        // A text label is written as it is; other values through their text form.
        std::optional<std::string> converted;
        // Views either the record's own string or `converted`, which is declared outside the
        // branch so that it lives until WriteLabel has run.
        std::string_view text;
        if (v.type->kind == Kind::kString && !as_blob) {
          text = *AsText(v);
        } else {
          auto made = ConvertType(v, m, as_blob);
          if (!made) return EncodeFailure(made.error());
          if (!*made) break;
          converted = std::move(**made);
          text = *converted;
        }
        const bool structural = text.find('/') != std::string_view::npos || text == "." ||
                                text == "..";
        // WriteLabel has to stay the left operand: it does the writing, and behind `structural` it
        // would be skipped for ordinary texts. A greedy label does not raise the flag, since its
        // slashes are meant as path structure.
        if (WriteLabel(http.url, name, text) && structural) structural_label = true;
        break;
      }
      case s::Location::kQueryString: {
        // Elements are appended in list order, so {"b", "a"} gives two pairs with b first, and an
        // empty list adds no pair.
        if (IsTextList(v)) {
          for (const std::string& e : *static_cast<const std::vector<std::string>*>(v.ptr)) {
            query[std::string(name)].push_back(e);
          }
          break;
        }
        // The map's own keys become the query keys; the member's wire name is not used.
        if (v.type->kind == Kind::kMap && v.type->elem->kind == Kind::kString) {
          for (const auto& [k, e] :
               *static_cast<const std::map<std::string, std::string>*>(v.ptr)) {
            query[k].push_back(e);
          }
          break;
        }
        if (v.type->kind == Kind::kMap && v.type->elem->kind == Kind::kList &&
            v.type->elem->elem->kind == Kind::kString) {
          for (const auto& [k, list] :
               *static_cast<const std::map<std::string, std::vector<std::string>>*>(v.ptr)) {
            for (const std::string& e : list) query[k].push_back(e);
          }
          break;
        }
        auto text = ConvertType(v, m, as_blob);
        if (!text) return EncodeFailure(text.error());
        // Assigns instead of appending, so a single value replaces what the template gave: "?acl"
        // with the value "private" ends as acl=private.
        if (*text) query[std::string(name)] = {std::move(**text)};
        break;
      }
      case s::Location::kHeader: {
        auto text = ConvertType(v, m, as_blob);
        if (!text) return EncodeFailure(text.error());
        if (*text) http.header.Add(Trim(name), std::string(Trim(**text)));
        break;
      }
      case s::Location::kHeaders: {
        // The cast in the loop below relies on this check, because v.ptr carries no type of its
        // own.
        if (v.type->kind != Kind::kMap || v.type->elem->kind != Kind::kString) {
          return EncodeFailure(errors::Errorf("unsupported value for param {} ({})",
                                              ValueText(v), TypeName(*v.type)));
        }
        for (const auto& [k, e] : *static_cast<const std::map<std::string, std::string>*>(v.ptr)) {
          // The wire name serves as a prefix. Only the key is trimmed before joining, so " size "
          // does not leave a blank inside the header name.
          http.header.Add(std::string(name) + std::string(Trim(k)), std::string(Trim(e)));
        }
        break;
      }
      case s::Location::kBody:
      case s::Location::kStatusCode:
        break;
    }
  }
  return {};
}

void CleanBothPaths(qev::http::Url& url) {
  // Taken before cleaning, which can drop a final slash: "/sinks/n/items/b//../c/" is cleaned to
  // "/sinks/n/items/c" and gets its slash back below, in both forms.
  const bool had_slash = url.path.ends_with('/');
  namespace cp = ::internal::cleanpath;
  const bool path_clean = cp::IsClean(url.path);
  // Without escapes the two forms are equal and one check serves for both.
  const bool raw_clean = url.raw_path == url.path ? path_clean : cp::IsClean(url.raw_path);
  if (!path_clean) url.path = cp::Clean(url.path);
  if (!raw_clean) url.raw_path = cp::Clean(url.raw_path);
  if (had_slash && !url.path.ends_with('/')) {
    url.path += '/';
    url.raw_path += '/';
  }
}

// Leaves the request's body alone when there is no payload member, when its type is untagged or a
// structure, or when it holds no value; none of these is an error.
errors::Error BuildBody(qev::request::Request& r, const s::Record& shape, const void* rec) {
  if (shape.payload == nullptr) return {};
  const s::Member* m = shape.Find(shape.payload);
  if (m == nullptr) return {};
  const std::string_view type = s::TypeTag(*m->type, m->bits);
  if (type.empty() || type == "structure") return {};
  const Value v = Content(SlotOf(*m, rec));
  if (v.IsNothing()) return {};
  switch (v.type->kind) {
    case Kind::kString:
      r.SetStringBody(*AsText(v));
      return {};
    case Kind::kBytes: {
      const auto& b = *v.As<s::Bytes>();
      // The length is passed along, so zero bytes inside the blob are kept.
      r.SetBufferBody(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
      return {};
    }
    case Kind::kReader: {
      auto reader = *static_cast<const s::ReaderPtr*>(v.ptr);
      // The cast works on a copy of the pointer, so `reader` is still set for the streaming branch
      // when the object cannot seek.
      if (auto seeker = std::dynamic_pointer_cast<qev::http::ReadSeeker>(reader)) {
        r.SetReaderBody(std::move(seeker));
      } else {
        r.SetStreamingBody(std::move(reader));
      }
      return {};
    }
    default:
      return EncodeFailure(errors::Errorf("unknown payload type {}", TypeName(*v.type)));
  }
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  return ::internal::percent::Escape(s, ::internal::percent::kForm);
}

std::string PayloadType(const s::Record* shape) {
  if (shape == nullptr) return "";
  // Tested before the payload name, so the `nopayload` tag wins if a record has both.
  if (shape->NoPayload()) return "nopayload";
  if (shape->payload == nullptr) return "";
  const s::Member* m = shape->Find(shape->payload);
  if (m == nullptr) return "";
  return std::string(s::TypeTag(*m->type, m->bits));
}

void Build(qev::request::Request& r, PathCleaning cleaning) {
  if (!r.ParamsFilled() || r.Params.Shape() == nullptr) return;
  const s::Record& shape = *r.Params.Shape();
  const void* rec = r.Params.Get();
  qev::http::Url& url = r.HTTPRequest->url;

  // Pairs from the template go in first so that members can add to or replace them. A key without
  // a value, as in "?acl", comes out as "acl=".
  Query query = ::internal::percent::ParseQuery<Query>(url.raw_query);
  // Both forms must start from the same template, before any label is written, or WriteLabel would
  // find no label to fill in the escaped one.
  url.raw_path = url.path;
  bool structural_label = false;
  if (auto err = BuildLocation(r, shape, rec, query, structural_label)) {
    r.Error = err;
  } else {
    url.raw_query.clear();
    ::internal::percent::AppendQuery(url.raw_query, query, ::internal::percent::kForm);
    if (cleaning == PathCleaning::kConfigured &&
        !r.Config.DisableRestProtocolURICleaning.value_or(false)) {
      CleanBothPaths(url);
    }
    // A plain label's slashes (and a label that is "." or "..") must not become path
    // structure: when cleaning made the two forms part, the escaped form is the one sent.
    if (structural_label) {
      // With the label "x/.." the plain path "/sinks/x/../items/k" is cleaned to "/sinks/items/k",
      // while the escaped "/sinks/x%2F../items/k" stays whole. Decoding the escaped form gives the
      // uncleaned path back, and storing it makes the two forms agree again.
      if (std::string decoded; ::internal::percent::Unescape(url.raw_path, false, decoded) &&
                               decoded != url.path) {
        url.path = std::move(decoded);
      }
    }
  }
  // Runs after a failed location pass too, and a failure here then takes the place of the earlier
  // error.
  if (auto err = BuildBody(r, shape, rec)) r.Error = err;
}

// Passes no cleaning argument, so a request built through this step follows the configuration;
// kNever needs a direct call of Build.
qev::request::NamedHandler BuildHandler() {
  return {"qevsdk.rest.Build", [](qev::request::Request& r) { Build(r); }};
}

}  // namespace protocol::rest
