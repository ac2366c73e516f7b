#include "internal/ini/ini_parser.h"

#include <fmt/format.h>

#include <stdexcept>

namespace internal::ini {

namespace {

constexpr ParseState I = InvalidState;
constexpr ParseState St = StatementState;
constexpr ParseState SP = StatementPrimeState;
constexpr ParseState V = ValueState;
constexpr ParseState OS = OpenScopeState;
constexpr ParseState Se = SectionState;
constexpr ParseState CS = CloseScopeState;
constexpr ParseState Sk = SkipState;
constexpr ParseState ST = SkipTokenState;
constexpr ParseState C = CommentState;
constexpr ParseState MC = MarkCompleteState;
constexpr ParseState T = TerminalState;

}  // namespace

// Columns: none, literal, sep, comma, op, ws, newline, comment.
// clang-format off
constinit const std::array<std::array<ParseState, kTokenTypeCount>, kASTKindCount> parseTable = {{
    /* none                */ {I, I, I, I, I, I, I, I},
    /* start               */ {T, St, OS, I, I, ST, ST, C},
    /* expr                */ {MC, V, OS, I, SP, V, Sk, C},
    /* equal-expr          */ {Sk, V, V, I, V, ST, Sk, I},
    /* stmt                */ {MC, Se, CS, I, I, ST, ST, C},
    /* skip                */ {T, St, OS, I, I, ST, ST, C},
    /* expr_stmt           */ {T, V, V, Sk, V, V, MC, C},
    /* section_stmt        */ {I, Se, CS, I, Se, Se, ST, I},
    /* nested_section_stmt */ {I, I, I, I, I, I, I, I},
    /* completed nested    */ {I, I, I, I, I, I, I, I},
    /* comment             */ {MC, St, OS, I, I, ST, ST, C},
    /* completed_stmt      */ {MC, St, OS, I, I, ST, ST, C},
}};
// clang-format on

ParseState Action(ASTKind k, TokenType t) {
  auto ki = static_cast<size_t>(k), ti = static_cast<size_t>(t);
  if (ki >= kASTKindCount || ti >= kTokenTypeCount) return InvalidState;
  return parseTable[ki][ti];
}

ParseStack::ParseStack(size_t container_size, size_t list_size)
    : container(container_size), list(list_size) {}

void ParseStack::Push(AST node) {
  if (top >= container.size()) throw std::logic_error("ini: parse stack overflow");
  container[top++] = std::move(node);
}

AST ParseStack::Pop() {
  if (top == 0) throw std::logic_error("ini: pop of an empty parse stack");
  return std::move(container[--top]);
}

void ParseStack::MarkComplete(AST node) {
  if (index >= list.size()) throw std::logic_error("ini: more statements than tokens");
  list[index++] = std::move(node);
}

std::vector<AST> ParseStack::List() && {
  list.resize(index);
  return std::move(list);
}

bool skipper::ShouldSkip(const Token& tok) {
  if (shouldSkip && prevTok.Type() == TokenNL && tok.Type() != TokenWS) {
    Continue();
    return false;
  }
  prevTok = tok;
  return shouldSkip;
}

errors::Result<std::vector<AST>> parse(const std::vector<Token>& tokens) {
  ParseStack stack(3, tokens.size());
  stack.Push(Start());
  skipper s = newSkipper();
  size_t pos = 0;

  auto complete_unless_start = [&stack](AST& k) {
    if (k.Kind != ASTKindStart) stack.MarkComplete(std::move(k));
  };

  while (stack.Len() > 0) {
    AST k = stack.Pop();
    const bool tokens_left = pos < tokens.size();
    const Token& tok = tokens_left ? tokens[pos] : emptyToken;
    ParseState step = Action(k.Kind, tok.Type());

    if (s.ShouldSkip(tok)) {
      if (!tokens_left) break;  // nothing left to skip: the open node is dropped
      step = SkipTokenState;
    }

    switch (step) {
      case StatementState:
        complete_unless_start(k);
        stack.Push(newExpression(tok));
        break;
      case StatementPrimeState:
        // The table allows this action only for an "=" or ":" after an expression.
        stack.Push(newEqualExpr(trimSpaces(std::move(k)), tok));
        break;
      case ValueState:
        switch (k.Kind) {
          case ASTKindEqualExpr:
            k.AppendChild(newExpression(tok));
            stack.Push(newExprStatement(std::move(k)));
            break;
          case ASTKindExpr:
            k.Root.raw += tok.Raw();
            stack.Push(std::move(k));
            break;
          case ASTKindExprStatement: {
            // The value is the last child of the equal-expr under the statement.
            AST& rhs = k.Children.front().Children.back();
            if (rhs.Root.ValueType != QuotedStringType) {
              rhs.Root.ValueType = StringType;
              rhs.Root.raw += tok.Raw();
            }
            stack.Push(std::move(k));
            break;
          }
          default:
            throw std::logic_error("ini: value action on a node that holds no value");
        }
        break;
      case OpenScopeState:
        if (tok.Raw() != openBrace) return errors::Unexpected(NewParseError("expected '['"));
        complete_unless_start(k);
        stack.Push(newStatement());
        break;
      case SectionState:
        if (k.Kind == ASTKindStatement) {
          stack.Push(newSectionStatement(tok));
        } else {
          k.Root.raw += tok.Raw();
          stack.Push(std::move(k));
        }
        break;
      case CloseScopeState:
        if (tok.Raw() != closeBrace) return errors::Unexpected(NewParseError("expected ']'"));
        stack.Push(newCompletedSectionStatement(trimSpaces(std::move(k))));
        break;
      case SkipState:
        stack.Push(newSkipStatement(std::move(k)));
        s.Skip();
        break;
      case SkipTokenState:
        stack.Push(std::move(k));
        break;
      case CommentState:
        if (k.Kind == ASTKindStart) {
          stack.Push(std::move(k));
        } else {
          stack.MarkComplete(std::move(k));
        }
        stack.Push(newCommentStatement(tok));
        break;
      case MarkCompleteState:
        complete_unless_start(k);
        if (stack.Len() == 0) stack.Push(Start());
        break;
      case TerminalState:
        complete_unless_start(k);
        return std::move(stack).List();
      case InvalidState:
      default:
        return errors::Unexpected(NewParseError(fmt::format(
            "invalid state with ASTKind {} and TokenType {}", Describe(k), String(tok.Type()))));
    }

    if (pos < tokens.size()) ++pos;
  }
  return std::move(stack).List();
}

errors::Result<std::vector<AST>> ParseAST(std::istream& in) {
  auto tokens = iniLexer{}.Tokenize(in);
  if (!tokens) return errors::Unexpected(tokens.error());
  return parse(*tokens);
}

errors::Result<std::vector<AST>> ParseAST(std::string_view bytes) {
  auto tokens = iniLexer{}.Tokenize(bytes);
  if (!tokens) return errors::Unexpected(tokens.error());
  return parse(*tokens);
}

}  // namespace internal::ini
