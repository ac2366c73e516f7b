/*
 * Turns a described value into indented text by recursion over its type descriptor. Prettify
 * starts a Printer at indent 0; Print follows references, then picks a form by kind, and the map,
 * list and record forms call it again for their parts. Free-form JSON recurses separately through
 * the JsonValue accessors. The pieces collect in one string, which Take moves out at the end.
 */
#include "qev/qevutil/prettify.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "internal/numbertext/numbertext.h"
#include "internal/quote/quote.h"

namespace qev::qevutil {
namespace {

namespace nt = ::internal::numbertext;
using shape::Kind;
using shape::Value;

// Serves a single call, as out_ is moved away by Take. `indent` is the column to which a value's
// closing bracket returns when the value spans several lines.
class Printer {
 public:
  // Strips references until a plain value or nothing is left, so nested optionals print as the
  // innermost value and an absent one as "<invalid value>".
  void Print(Value v, int indent) {
    while (v.IsReference()) v = v.Deref();
    if (v.IsNothing()) {
      out_ += "<invalid value>";
      return;
    }
    const shape::Type& t = *v.type;
    switch (t.kind) {
      case Kind::kMap:
        PrintMap(v, indent);
        return;
      case Kind::kBytes:
        out_ += fmt::format("<binary> len {}", t.ops->size(v.ptr));
        return;
      case Kind::kList:
        PrintList(v, indent);
        return;
      case Kind::kRecord:
        PrintRecord(*t.record, v.ptr, indent);
        return;
      case Kind::kTime:
        out_ += static_cast<const shape::Time*>(v.ptr)->String();
        return;
      case Kind::kString:
        out_ += QuoteText(*static_cast<const std::string*>(v.ptr));
        return;
      case Kind::kInteger:
        out_ += nt::Int(*static_cast<const int64_t*>(v.ptr));
        return;
      case Kind::kFloat:
        out_ += FormatFloat(*static_cast<const double*>(v.ptr));
        return;
      case Kind::kBool:
        out_ += *static_cast<const bool*>(v.ptr) ? "true" : "false";
        return;
      case Kind::kJson:
        PrintJson(*static_cast<const shape::JsonValue*>(v.ptr), indent);
        return;
      // Shows the address of the reader's target and does not read from it, so printing leaves the
      // stream's position alone.
      case Kind::kReader: {
        const void* target = t.ops->target(v.ptr);
        if (target == nullptr) {
          out_ += "<nil>";
        } else {
          out_ += fmt::format("buffer({})", fmt::ptr(target));
        }
        return;
      }
      case Kind::kOpaque: {
        const void* target = t.ops->target(v.ptr);
        out_ += target == nullptr ? std::string("<nil>") : fmt::format("{}", fmt::ptr(target));
        return;
      }
      case Kind::kOptional:
        return;  // followed above
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  void Blanks(int n) { out_.append(static_cast<size_t>(n), ' '); }

  void PrintMap(Value v, int indent) {
    std::vector<std::pair<const std::string*, void*>> entries;
    // The entries are pointers to keys and values, so the map must stay unchanged until the loop
    // is done. The cast only fits the operation's signature.
    v.type->ops->entries(const_cast<void*>(v.ptr), entries);
    out_ += "{\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_ += ",\n";
      Blanks(indent + 2);
      out_ += *entries[i].first;
      out_ += ": ";
      Print(Value{v.type->elem, entries[i].second}, indent + 2);
    }
    out_ += "\n";
    Blanks(indent);
    out_ += "}";
  }

  void PrintList(Value v, int indent) {
    const size_t n = v.type->ops->size(v.ptr);
    void* list = const_cast<void*>(v.ptr);
    // Up to three elements share one line, joined by bare commas; from four on, each gets its own
    // line.
    if (n > 3) {
      out_ += "[\n";
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out_ += ",\n";
        Blanks(indent + 2);
        Print(Value{v.type->elem, v.type->ops->at(list, i)}, indent + 2);
      }
      out_ += "\n";
      Blanks(indent);
      out_ += "]";
      return;
    }
    out_ += "[";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += ",";
      // Elements get the deeper indent even on a shared line: in a list at indent 2, a record's
      // members stand at column 6 and its closing brace at 4.
      Print(Value{v.type->elem, v.type->ops->at(list, i)}, indent + 2);
    }
    out_ += "]";
  }

  void PrintRecord(const shape::Record& rec, const void* p, int indent) {
    out_ += "{\n";
    // Tracks the first member printed, not the first in the table; otherwise skipped members would
    // leave a leading comma.
    bool first = true;
    for (const shape::Member& m : rec.members) {
      if (!m.Public()) continue;
      Value mv{m.type, m.Slot(p)};
      // Comes before the sensitive check, so an unset secret leaves no trace. A reader that is not
      // held in an optional passes this test and prints as "<nil>" when unset.
      if (mv.IsAbsentReference()) continue;
      if (!first) out_ += ",\n";
      first = false;
      Blanks(indent + 2);
      out_ += m.name;
      out_ += ": ";
      if (m.Has(shape::kSensitive)) {
        out_ += "<sensitive>";
      } else {
        Print(mv, indent + 2);
      }
    }
    // Written even when no member was printed, which gives "{", an empty line and "}".
    out_ += "\n";
    Blanks(indent);
    out_ += "}";
  }

  // PrintJson: a free-form JSON value prints like the maps, lists and plain values it holds.
  void PrintJson(const shape::JsonValue& j, int indent) {
    if (const auto* obj = j.AsObject()) {
      out_ += "{\n";
      bool first = true;
      for (const auto& [k, e] : *obj) {
        if (!first) out_ += ",\n";
        first = false;
        Blanks(indent + 2);
        out_ += k + ": ";
        PrintJson(e, indent + 2);
      }
      out_ += "\n";
      Blanks(indent);
      out_ += "}";
    } else if (const auto* arr = j.AsArray()) {
      // Keeps the same limit of three as PrintList, so JSON arrays and typed lists look alike.
      const bool multi = arr->size() > 3;
      out_ += multi ? "[\n" : "[";
      for (size_t i = 0; i < arr->size(); ++i) {
        if (i > 0) out_ += multi ? ",\n" : ",";
        if (multi) Blanks(indent + 2);
        PrintJson((*arr)[i], indent + 2);
      }
      if (multi) {
        out_ += "\n";
        Blanks(indent);
      }
      out_ += "]";
    } else if (const auto* s = j.AsString()) {
      out_ += QuoteText(*s);
    } else if (const auto* d = j.AsNumber()) {
      out_ += FormatFloat(*d);
    } else if (const auto* b = j.AsBool()) {
      out_ += *b ? "true" : "false";
    } else {
      out_ += "<nil>";
    }
  }

  std::string out_;
};

}  // namespace

std::string Prettify(shape::Value v) {
  Printer p;
  p.Print(v, 0);
  return p.Take();
}

std::string QuoteText(std::string_view s) { return ::internal::quote::Quote(s); }

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  // kSigned keeps the sign of a negative zero: -0.0 gives "-0".
  nt::AppendShortest(out, v, nt::Exponent::kGeneral, nt::NegativeZero::kSigned);
  return out;
}

}  // namespace qev::qevutil
