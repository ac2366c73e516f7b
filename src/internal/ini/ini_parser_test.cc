/*
 * Runs the parser on short texts and compares the kinds of the completed statements, the nodes of
 * one expression and one exact error text. The skip rule is fed hand-made tokens, so its result
 * does not hang on the lexer. The tree walk gets a visitor that logs what reaches it.
 */
#include "internal/ini/ini_parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/ini/visitor.h"

namespace internal::ini {
namespace {

std::vector<ASTKind> Kinds(const std::vector<AST>& tree) {
  std::vector<ASTKind> kinds;
  for (const AST& n : tree) kinds.push_back(n.Kind);
  return kinds;
}

TEST(Parse, CompletesStatementsInOrder) {
  // The third line gives two statements, since the space before `;` opens a comment; `foo` and its
  // indented line give one skip statement.
  std::istringstream in("# top\n[a]\nk = v ; c\nfoo\n  skipped = 1\n");
  auto tree = ParseAST(in);
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ(
      Kinds(*tree),
      (std::vector<ASTKind>{ASTKindCommentStatement, ASTKindCompletedSectionStatement,
                            ASTKindExprStatement, ASTKindCommentStatement, ASTKindSkipStatement}));
  // The expression statement: equal-expr "=" with the trimmed key and the value's text.
  const AST& eq = (*tree)[2].Children.at(0);
  EXPECT_EQ(eq.Kind, ASTKindEqualExpr);
  EXPECT_EQ(EqualExprKey(eq), "k");
  EXPECT_EQ(EncodeUTF8(eq.Children.at(1).Root.raw), "v ");
}

TEST(Parse, EmptyInputGivesNoStatements) {
  auto tree = parse({});
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(tree->empty());
}

TEST(Parse, InvalidStateNamesNodeAndToken) {
  // The error text prints the whole top node, so it also pins what the stack holds before the
  // first token: `start` around one `none`.
  auto tree = ParseAST(std::string_view("=v\n"));
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().Text(),
            "INIParseError: invalid state with ASTKind {start {none NONE 0 \"\"} false "
            "[{none {none NONE 0 \"\"} false []}]} and TokenType op");
}

TEST(Skipper, StopsAtFirstNonBlankTokenAfterNewline) {
  skipper s = newSkipper();
  Token nl{.t = TokenNL, .raw = U"\n"};
  Token ws{.t = TokenWS, .raw = U" "};
  Token lit{.t = TokenLit, .ValueType = StringType, .raw = U"x"};
  EXPECT_FALSE(s.ShouldSkip(nl));
  s.Skip();
  EXPECT_TRUE(s.ShouldSkip(ws));  // indented line continues the block
  // The token before this one is white space, not the newline, so a word on an indented line is
  // dropped.
  EXPECT_TRUE(s.ShouldSkip(lit));
  EXPECT_TRUE(s.ShouldSkip(nl));
  EXPECT_FALSE(s.ShouldSkip(lit));  // first visible token of the next line
  EXPECT_FALSE(s.shouldSkip);
  // Stopping also clears the remembered token, so a later Skip does not start from an old newline.
  EXPECT_EQ(s.prevTok.Type(), TokenNone);
}

TEST(Walk, StopsAtFirstVisitorError) {
  struct Recorder : Visitor {
    std::vector<ASTKind> seen;
    errors::Error VisitExpr(const AST& n) override {
      seen.push_back(n.Kind);
      return errors::New("stop");
    }
    errors::Error VisitStatement(const AST& n) override {
      seen.push_back(n.Kind);
      return {};
    }
  } rec;
  auto tree = ParseAST(std::string_view("# c\n[a]\nk=v\nj=w\n"));
  ASSERT_TRUE(tree.has_value());
  errors::Error err = Walk(*tree, rec);
  EXPECT_EQ(err.Text(), "stop");
  // The comment reaches neither callback, and `j=w` is not visited because the error at `k=v`
  // ended the walk.
  EXPECT_EQ(rec.seen,
            (std::vector<ASTKind>{ASTKindCompletedSectionStatement, ASTKindExprStatement}));
}

}  // namespace
}  // namespace internal::ini
