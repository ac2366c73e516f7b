// The walker over the parser's statements and the default visitor, which collects named
// sections of keyed values.
//
//   internal::ini::DefaultVisitor v = internal::ini::NewDefaultVisitor();
//   errors::Error err = internal::ini::Walk(*statements, v);
//   if (const internal::ini::Section* s = v.Sections.GetSection("default")) {
//     std::string region = s->String("region");
//   }
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "internal/ini/ast.h"
#include "internal/ini/value.h"

namespace internal::ini {

// Visitor: receives the completed statements of a parse.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // VisitExpr: an expr or expr_stmt statement.
  virtual errors::Error VisitExpr(const AST& node) = 0;
  // VisitStatement: a stmt, nested or completed section statement.
  virtual errors::Error VisitStatement(const AST& node) = 0;
};

// Section: the keyed values of one section; keys are exact and case-sensitive.
struct Section {
  // Name: never filled by this reader.
  std::string Name;
  std::map<std::string, Value, std::less<>> values;

  // Has: whether the key is present.
  bool Has(std::string_view key) const;
  // ValueType: the kind of the key's value, and whether the key is present.
  std::pair<::internal::ini::ValueType, bool> ValueType(std::string_view key) const;
  // Bool / Int / Float64: BoolValue, IntValue, FloatValue of the key's value; a missing key
  // reads as an empty value (ok false).
  std::pair<bool, bool> Bool(std::string_view key) const;
  std::pair<int64_t, bool> Int(std::string_view key) const;
  std::pair<double, bool> Float64(std::string_view key) const;
  // String: StringValue of the key's value, "" for a missing key.
  std::string String(std::string_view key) const;
};

// Sections: the sections of one text by exact name.
struct Sections {
  std::map<std::string, Section, std::less<>> container;

  // GetSection: the section with exactly this name, or null.
  const Section* GetSection(std::string_view name) const;
  // List: every section name in ascending byte order ("" when keys stood before the first
  // section header).
  std::vector<std::string> List() const;
};

// DefaultVisitor: collects sections; `scope` is the current section's name.
class DefaultVisitor : public Visitor {
 public:
  errors::Error VisitExpr(const AST& node) override;
  errors::Error VisitStatement(const AST& node) override;

  std::string scope;
  ::internal::ini::Sections Sections;
};

// NewDefaultVisitor: a visitor with an empty scope and no sections.
inline DefaultVisitor NewDefaultVisitor() { return DefaultVisitor{}; }

// Walk: hands every statement to the visitor (expr kinds to VisitExpr, statement kinds to
// VisitStatement, others passed over); the first error ends the walk.
errors::Error Walk(const std::vector<AST>& tree, Visitor& v);

}  // namespace internal::ini
