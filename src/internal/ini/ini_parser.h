// The table-driven stack parser of the INI reader: it turns the token list of the lexer into
// a flat list of completed statements.
//
//   auto tokens = internal::ini::iniLexer{}.Tokenize(std::string_view("[a]\nk = v\n"));
//   auto stmts = internal::ini::parse(*tokens);
//   // completed_stmt [section_stmt "a"], expr_stmt [equal-expr "=" [expr "k", expr "v"]]
//
// The grammar lives in `parseTable`, constant data that maps the kind of the node on top of
// the stack and the kind of the next token to one of twelve actions.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <vector>

#include "errors/error.h"
#include "internal/ini/ast.h"
#include "internal/ini/ini_lexer.h"

namespace internal::ini {

// ParseState: the parser's actions.
enum ParseState : unsigned {
  InvalidState = 0,
  StatementState = 1,
  StatementPrimeState = 2,
  ValueState = 3,
  OpenScopeState = 4,
  SectionState = 5,
  CloseScopeState = 6,
  SkipState = 7,
  SkipTokenState = 8,
  CommentState = 9,
  MarkCompleteState = 10,
  TerminalState = 11,
};

inline constexpr size_t kASTKindCount = 12;
inline constexpr size_t kTokenTypeCount = 8;

// parseTable: the action for [node kind][token kind]; InvalidState for every pair that the
// grammar does not allow (the rows of none, nested_section_stmt and the completed nested kind
// hold nothing else).
extern const std::array<std::array<ParseState, kTokenTypeCount>, kASTKindCount> parseTable;

// Action: parseTable's entry for the pair; InvalidState for kinds outside the table.
ParseState Action(ASTKind k, TokenType t);

// ParseStack: the parser's stack of open nodes (three slots) and the list of completed
// statements (one slot per token), both allocated once.
struct ParseStack {
  ParseStack(size_t container_size, size_t list_size);

  // Push: `node` on top.
  void Push(AST node);
  // Pop: the top node, removed.
  AST Pop();
  // MarkComplete: appends `node` to the completed statements.
  void MarkComplete(AST node);
  // Len: the number of open nodes.
  size_t Len() const { return top; }
  // List: the completed statements in the order of completion.
  std::vector<AST> List() &&;

  size_t top = 0;
  std::vector<AST> container;
  std::vector<AST> list;
  size_t index = 0;
};

// skipper: tells which tokens are dropped while a block is being skipped.
struct skipper {
  bool shouldSkip = false;
  bool TokenSet = false;  // kept for the record's layout; nothing reads it
  Token prevTok = emptyToken;

  // Skip: start skipping.
  void Skip() { shouldSkip = true; }
  // Continue: stop skipping and forget the previous token.
  void Continue() {
    shouldSkip = false;
    prevTok = emptyToken;
  }
  // ShouldSkip: whether `tok` is dropped. Skipping stops at the first token that directly
  // follows a newline and is not white space; that token is not dropped.
  bool ShouldSkip(const Token& tok);
};

// newSkipper: a skipper that skips nothing.
inline skipper newSkipper() { return skipper{}; }

// parse: the completed statements of `tokens`, or the first ParseError.
errors::Result<std::vector<AST>> parse(const std::vector<Token>& tokens);

// ParseAST: Tokenize, then parse.
errors::Result<std::vector<AST>> ParseAST(std::istream& in);
errors::Result<std::vector<AST>> ParseAST(std::string_view bytes);

}  // namespace internal::ini
