/*
 * Builds, reads and prints the nodes of an INI syntax tree. A node holds its root in one of two
 * ways, told apart by RootToken: when true, the root is the token in Root and every entry of
 * Children is a child; when false, the first entry of Children is the root node and the children
 * follow it. The constructors set the flag and fill that first slot together, and GetRoot,
 * GetChildren and SetChildren depend on it.
 */
#include "internal/ini/ast.h"

#include <fmt/format.h>

#include "internal/quote/quote.h"

namespace internal::ini {

std::string_view String(ASTKind k) {
  switch (k) {
    case ASTKindNone:
      return "none";
    case ASTKindStart:
      return "start";
    case ASTKindExpr:
      return "expr";
    case ASTKindStatement:
      return "stmt";
    case ASTKindSkipStatement:
      return "skip";
    case ASTKindExprStatement:
      return "expr_stmt";
    case ASTKindSectionStatement:
      return "section_stmt";
    case ASTKindNestedSectionStatement:
      return "nested_section_stmt";
    case ASTKindCommentStatement:
      return "comment";
    case ASTKindCompletedSectionStatement:
      return "completed_stmt";
    default:
      return "";
  }
}

AST AST::GetRoot() const {
  if (RootToken) return *this;
  if (Children.empty()) return AST{};
  return Children.front();
}

std::vector<AST> AST::GetChildren() const {
  if (Children.empty()) return {};
  if (RootToken) return Children;
  return std::vector<AST>(Children.begin() + 1, Children.end());
}

// On a node without RootToken and with no entries yet, the first node appended takes the root's
// place.
void AST::AppendChild(AST child) { Children.push_back(std::move(child)); }

void AST::SetChildren(std::vector<AST> children) {
  if (RootToken) {
    Children = std::move(children);
    return;
  }
  // Keeps only the root's slot, or makes an empty one when Children has no entries, so the new
  // children start at index 1.
  Children.resize(1);
  for (AST& c : children) Children.push_back(std::move(c));
}

namespace {

// DescribeNode: Describe, with the text of literals and comments shown only where it is a
// section name or a key (`names`); elsewhere it may be a value, and values of a credentials
// file are secrets, so it shows as "***".
std::string DescribeNode(const AST& node, bool names) {
  std::string children;
  for (size_t i = 0; i < node.Children.size(); ++i) {
    if (i > 0) children += ' ';
    // The flag is worked out anew for each child and not inherited: under an equal expression a
    // literal in child 0, the key, is shown, while one in child 1 is masked.
    bool child_names = (node.Kind == ASTKindEqualExpr && i == 0) ||
                       node.Children[i].Kind == ASTKindSectionStatement;
    children += DescribeNode(node.Children[i], child_names);
  }
  const Token& root = node.Root;
  bool free_text = root.t == TokenLit || root.t == TokenComment;
  std::string raw = (free_text && !names && !root.raw.empty()) ? std::string("***")
                                                               : quote::Quote(EncodeUTF8(root.raw));
  return fmt::format("{{{} {{{} {} {} {}}} {} [{}]}}", String(node.Kind), String(root.t),
                     String(root.ValueType), root.base, raw, node.RootToken, children);
}

}  // namespace

std::string Describe(const AST& node) {
  return DescribeNode(node, node.Kind == ASTKindSectionStatement);
}

AST newExpression(Token tok) {
  return AST{.Kind = ASTKindExpr, .Root = std::move(tok), .RootToken = true, .Children = {}};
}

AST newEqualExpr(AST left, Token tok) {
  AST n{.Kind = ASTKindEqualExpr, .Root = std::move(tok), .RootToken = true, .Children = {}};
  // The key must be the first child: EqualExprKey and DescribeNode both look for it there.
  n.Children.push_back(std::move(left));
  return n;
}

AST newExprStatement(AST node) {
  AST n{.Kind = ASTKindExprStatement, .Root = {}, .RootToken = false, .Children = {}};
  n.Children.push_back(std::move(node));
  return n;
}

AST newStatement() {
  AST n{.Kind = ASTKindStatement, .Root = {}, .RootToken = false, .Children = {}};
  // An empty node fills the root's slot, so that nodes appended later count as children.
  n.Children.emplace_back();
  return n;
}

AST newSectionStatement(Token tok) {
  return AST{
      .Kind = ASTKindSectionStatement, .Root = std::move(tok), .RootToken = true, .Children = {}};
}

AST newCompletedSectionStatement(AST node) {
  AST n{.Kind = ASTKindCompletedSectionStatement, .Root = {}, .RootToken = false, .Children = {}};
  n.Children.push_back(std::move(node));
  return n;
}

AST newSkipStatement(AST node) {
  AST n{.Kind = ASTKindSkipStatement, .Root = {}, .RootToken = false, .Children = {}};
  n.Children.push_back(std::move(node));
  return n;
}

AST newCommentStatement(Token tok) {
  AST n{.Kind = ASTKindCommentStatement, .Root = {}, .RootToken = false, .Children = {}};
  n.Children.push_back(newExpression(std::move(tok)));
  return n;
}

// One shared node, built on the first call; callers that want to add to it need a copy.
const AST& Start() {
  static const AST start = [] {
    AST n{.Kind = ASTKindStart, .Root = {}, .RootToken = false, .Children = {}};
    n.Children.emplace_back();
    return n;
  }();
  return start;
}

std::string EqualExprKey(const AST& node) {
  if (node.Kind != ASTKindEqualExpr || node.GetChildren().empty()) return "";
  return EncodeUTF8(node.Children.front().Root.raw);
}

AST trimSpaces(AST node) {
  Runes& raw = node.Root.raw;
  size_t b = 0;
  while (b < raw.size() && isWhitespace(raw[b])) ++b;
  size_t e = raw.size();
  while (e > b && isWhitespace(raw[e - 1])) --e;
  // For " ab " b is 1 and e ends at 3, which keeps two characters; text that is all blanks ends
  // with e == b and becomes empty.
  raw = raw.substr(b, e - b);
  return node;
}

}  // namespace internal::ini
