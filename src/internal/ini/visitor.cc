/*
 * Turns a list of parsed statements into a map of sections and answers typed lookups on it. Walk
 * feeds the nodes to a visitor in order, and DefaultVisitor's two methods share scope:
 * VisitStatement sets it at a section header and VisitExpr files the following keys under it, so
 * the order of the statements decides where a key lands. Readers then use GetSection and the
 * Section accessors, where absence is a return value and not an error.
 */
#include "internal/ini/visitor.h"

#include <fmt/format.h>

namespace internal::ini {

namespace {

// The static outlives the call, so Lookup can return a reference on a miss as well as on a hit.
const Value& EmptyValue() {
  static const Value v{};
  return v;
}

const Value& Lookup(const Section& s, std::string_view key) {
  auto it = s.values.find(key);
  return it == s.values.end() ? EmptyValue() : it->second;
}

}  // namespace

bool Section::Has(std::string_view key) const { return values.find(key) != values.end(); }

std::pair<::internal::ini::ValueType, bool> Section::ValueType(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return {NoneType, false};
  return {it->second.Type, true};
}

std::pair<bool, bool> Section::Bool(std::string_view key) const {
  return Lookup(*this, key).BoolValue();
}

std::pair<int64_t, bool> Section::Int(std::string_view key) const {
  return Lookup(*this, key).IntValue();
}

std::pair<double, bool> Section::Float64(std::string_view key) const {
  return Lookup(*this, key).FloatValue();
}

std::string Section::String(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second.StringValue();
}

// The pointer aims into the map: adding other sections leaves it valid, but visiting the same
// header again empties the section behind it.
const Section* Sections::GetSection(std::string_view name) const {
  auto it = container.find(name);
  return it == container.end() ? nullptr : &it->second;
}

std::vector<std::string> Sections::List() const {
  std::vector<std::string> names;
  names.reserve(container.size());
  for (const auto& [name, _] : container) names.push_back(name);
  return names;
}

errors::Error DefaultVisitor::VisitExpr(const AST& node) {
  // Walk also sends ASTKindExpr here, and that kind ends the walk with this error.
  if (node.Kind != ASTKindExprStatement) {
    return NewParseError(fmt::format("unsupported expression {}", Describe(node)));
  }
  AST eq = node.GetRoot();
  std::vector<AST> children = eq.GetChildren();
  if (children.size() != 2) return NewParseError("unexpected token type");
  const AST& rhs = children[1];
  switch (rhs.Root.Type()) {
    case TokenLit:
    case TokenSep:
    case TokenOp:
      break;
    default:
      return NewParseError("unexpected token type");
  }
  auto v = newValue(rhs.Root.ValueType, rhs.Root.base, rhs.Root.raw);
  if (!v) return v.error();
  // Creates the section when scope has none yet, as for keys ahead of any header.
  Section& section = Sections.container[scope];
  // A repeated key keeps its last value.
  section.values.insert_or_assign(EqualExprKey(eq), std::move(*v));
  return {};
}

errors::Error DefaultVisitor::VisitStatement(const AST& node) {
  if (node.Kind != ASTKindCompletedSectionStatement) {
    return NewParseError(fmt::format("unsupported statement: {}", String(node.Kind)));
  }
  AST child = node.GetRoot();
  if (child.Kind != ASTKindSectionStatement) {
    return NewParseError("unsupported child statement: internal::ini::AST");
  }
  std::string name = EncodeUTF8(child.Root.raw);
  // A repeated header starts over: after [a] x=1, [a] y=2, section a holds only y.
  Sections.container.insert_or_assign(name, Section{});
  scope = std::move(name);
  return {};
}

errors::Error Walk(const std::vector<AST>& tree, Visitor& v) {
  for (const AST& node : tree) {
    // Starts empty for each node, so a kind without a case simply continues the loop.
    errors::Error err;
    switch (node.Kind) {
      case ASTKindExpr:
      case ASTKindExprStatement:
        err = v.VisitExpr(node);
        break;
      case ASTKindStatement:
      case ASTKindNestedSectionStatement:
      case ASTKindCompletedNestedSectionStatement:
      case ASTKindCompletedSectionStatement:
        err = v.VisitStatement(node);
        break;
      default:
        break;
    }
    if (err) return err;
  }
  return {};
}

}  // namespace internal::ini
