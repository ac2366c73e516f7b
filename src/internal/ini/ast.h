// The syntax tree of the INI reader: node kinds, nodes and their builders.
//
//   AST key = newExpression(token);            // expr "key"
//   AST eq = newEqualExpr(key, op_token);      // equal-expr "=" [key]
//   eq.AppendChild(newExpression(value));      // equal-expr "=" [key, value]
//   AST stmt = newExprStatement(eq);           // expr_stmt [equal-expr]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/ini/ini_lexer.h"

namespace internal::ini {

// ASTKind: the kind of a node. Kinds 8 and 9 are never built.
enum ASTKind : int {
  ASTKindNone = 0,
  ASTKindStart = 1,
  ASTKindExpr = 2,
  ASTKindEqualExpr = 3,
  ASTKindStatement = 4,
  ASTKindSkipStatement = 5,
  ASTKindExprStatement = 6,
  ASTKindSectionStatement = 7,
  ASTKindNestedSectionStatement = 8,
  ASTKindCompletedNestedSectionStatement = 9,
  ASTKindCommentStatement = 10,
  ASTKindCompletedSectionStatement = 11,
};

// String: "none", "start", "expr", "" (equal-expr), "stmt", "skip", "expr_stmt",
// "section_stmt", "nested_section_stmt", "" (completed nested), "comment", "completed_stmt";
// "" for other values.
std::string_view String(ASTKind k);

// AST: one node of the tree.
struct AST {
  ASTKind Kind = ASTKindNone;
  // Root: the token the node stands for, when RootToken is set.
  Token Root;
  bool RootToken = false;
  // Children: sub-nodes; without a root token the first one plays the root's role.
  std::vector<AST> Children;

  // GetRoot: this node when it has a root token, else its first child (an empty node when
  // there is none).
  AST GetRoot() const;
  // GetChildren: with a root token all children, otherwise all but the first.
  std::vector<AST> GetChildren() const;
  // AppendChild: appends `child`.
  void AppendChild(AST child);
  // SetChildren: with a root token replaces all children, otherwise all but the first.
  void SetChildren(std::vector<AST> children);
};

// Describe: the node in a record notation for error texts:
// {kind {token-kind value-type base "raw"} root-token-flag [children]}. The text of a
// literal or comment is shown only for section names and keys; anywhere else it could be a
// secret value and shows as *** (an empty text stays "").
std::string Describe(const AST& node);

// The builders.
AST newExpression(Token tok);
AST newEqualExpr(AST left, Token tok);
AST newExprStatement(AST node);
AST newStatement();
AST newSectionStatement(Token tok);
AST newCompletedSectionStatement(AST node);
AST newSkipStatement(AST node);
AST newCommentStatement(Token tok);

// Start: the start node (kind start, children [one empty node]).
const AST& Start();

// EqualExprKey: for an equal-expr node with children the key's text, else "".
std::string EqualExprKey(const AST& node);

// trimSpaces: `node` with leading and trailing white space (isWhitespace: never LF or CR)
// removed from its root token's text.
AST trimSpaces(AST node);

}  // namespace internal::ini
