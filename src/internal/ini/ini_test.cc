/*
 * Drives the reader end to end, from INI text or a file on disk to sections, values and errors.
 * The tables pair an input with the text that Dump makes of the result, or with the start of the
 * error message. Accessors are checked on one parsed section, file reading on folders that TempDir
 * creates and removes. Failures are told apart by type: ParseError for malformed text, the qeverr
 * error with code FailedRead for a file that cannot be read.
 */
#include "internal/ini/ini.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qev/qeverr/qeverr.h"

namespace internal::ini {
namespace {

// Dump: the sections as "[name] key=<raw>..." lines; a quoted value shows its quotes, a
// value of NoneType is marked "(none)".
std::string Dump(const Sections& s) {
  std::string out;
  for (const std::string& name : s.List()) {
    // No sections at all give an empty string, while a section without keys still gives its
    // `[name]`, so the table can tell the two apart.
    if (!out.empty()) out += '\n';
    out += "[" + name + "]";
    for (const auto& [key, v] : s.GetSection(name)->values) {
      out += fmt::format(" {}=<{}>{}", key, EncodeUTF8(v.raw), v.Type == NoneType ? "(none)" : "");
    }
  }
  return out;
}

// Keys ahead of the first header belong to the section named by the empty string. A header that
// occurs twice keeps just the keys after its last occurrence, and a repeated key keeps its last
// value.
TEST(Parse, SectionsKeysAndValues) {
  // The first `=` or `:` separates, so `k:v=w` gives `v=w`. A `#` or `;` opens a comment after a
  // space, but not right after a letter or a tab. In `k=\n  a=1\n\n  b=2\n` the second of the two
  // newlines follows a newline and is not white space, so it ends the skipped block and `b` is
  // kept; with two spaces between them the block goes on and nothing is left.
  struct Case {
    std::string input, want;
  } cases[] = {
      {"[default]\nregion = x\n", "[default] region=<x>"},
      {"[ profile  a ]\nk=v\n", "[profile  a] k=<v>"},
      {"[\tp\t]\n", "[p]"},
      {"a=b", "[] a=<b>"},
      {"k : v\n", "[] k=<v>"},
      {"k=v\r\nj=w\r\n", "[] j=<w> k=<v>"},
      {"k:v=w\n", "[] k=<v=w>"},
      {"k==v\n", "[] k=<=v>"},
      {"k = v # c\n", "[] k=<v >"},
      {"k = v;c\n", "[] k=<v;c>"},
      {"k = v\t#c\n", "[] k=<v\t#c>"},
      {"k = v w  \n", "[] k=<v w  >"},
      {"a b = c\n", "[] a b=<c>"},
      {"  k = v\n", "[] k=<v>"},
      {"k = a, b\n", "[] k=<a, b>"},
      // A comma token skips the key, the rest of its line and the indented block after it.
      {"k = a ,b\n  j = 1\nm = 2\n", "[] m=<2>"},
      {"k = a ,b\nj = 1\n", "[] j=<1>"},
      {"k = \"q\" tail\n", "[] k=<\"q\">"},
      {"k = \"two\nlines\"\n", "[] k=<\"two\nlines\">"},
      {"nested =\n  max = 20\nregion=x\n", "[] region=<x>"},
      {"k=\n  a=1\n\n  b=2\n", "[] b=<2>"},
      {"k=\n  a=1\n  \n  b=2\n", ""},
      {"foo\n  bar=1\nx=2\n", "[] x=<2>"},
      {"[a]\nx=1\n[a]\ny=2\n", "[a] y=<2>"},
      {"[a]\nk=1\nk=2\n", "[a] k=<2>"},
      {"[a] x = 1\n", "[a] x=<1>"},
      {"[a] # c\nk=v\n", "[a] k=<v>"},
      {"[a b\nc]\n", "[a bc]"},
      {"[x=y:z]\n", "[x=y:z]"},
      {"[a,b]\n", "[a,b]"},
      {"k=v\n[a]\nj=w\n", "[] k=<v>\n[a] j=<w>"},
      {"[B]\n[a]\n[b]\n", "[B]\n[a]\n[b]"},
      {"[pr\xC3\xB3"
       "file]\nk=\xE2\x82\xAC\n",
       "[pr\xC3\xB3"
       "file] k=<\xE2\x82\xAC>"},
      {"k=[\n", "[] k=<[>(none)"},
      {"k=:\n", "[] k=<:>(none)"},
      {"k=[x]\n", "[] k=<[x]>"},
      {"", ""},
      {"# only\n; comments\n", ""},
      {"\n\n   \n", ""},
      {"k = \"unclosed\n[a]\nj=1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = Parse(std::string_view(c.input));
    // ASSERT leaves the test here on an error, because `*s` below may be read only when there is a
    // value.
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(Dump(*s), c.want);
  }
}

TEST(Parse, MalformedInputFails) {
  // A bare `foo` at the end of the input is an error, although `foo` followed by a newline merely
  // starts a skipped block. An invalid state message goes on with a dump of the node, so the table
  // holds just the start of each text.
  struct Case {
    std::string input, want_prefix;
  } cases[] = {
      {"foo", "unsupported expression {expr {literal STRING 0 ***} true []}"},
      {"foo # c\n", "unsupported expression "},
      {"foo [x]\n", "unsupported expression "},
      {"foo ]\n", "expected '['"},
      {"foo ,x\n", "invalid state with ASTKind "},
      {"[a #c]\n", "invalid state with ASTKind "},
      {"[a ,b]\n", "invalid state with ASTKind "},
      {"[a", "invalid state with ASTKind "},
      {"=v\n", "invalid state with ASTKind "},
      {":v\n", "invalid state with ASTKind "},
      {",x\n", "invalid state with ASTKind "},
      {"[a]=x\n", "invalid state with ASTKind "},
      {"k = # c\n", "invalid state with ASTKind "},
      {"k=,x\n", "invalid state with ASTKind "},
      {"k= ,x\n", "invalid state with ASTKind "},
      {"[]\n", "unsupported child statement: "},
      {"[\n", "unsupported statement: stmt"},
      {"[ # c\n", "unsupported statement: stmt"},
      {"[a]]\n", "expected '['"},
      {"[[a]\n", "expected ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = Parse(std::string_view(c.input));
    // The streamed part is evaluated only when the assertion fails, which is when `s` does hold
    // sections to dump.
    ASSERT_FALSE(s.has_value()) << Dump(*s);
    auto* pe = s.error().As<ParseError>();
    ASSERT_NE(pe, nullptr) << s.error().Text();
    EXPECT_TRUE(pe->Message().starts_with(c.want_prefix)) << pe->Message();
    EXPECT_EQ(s.error().Text(), "INIParseError: " + pe->Message());
  }
}

TEST(Parse, ErrorTextsShowNamesButNoValues) {
  // The first input fails at `,y`, not at `,x`, which just makes the parser skip the rest of its
  // line; the message must still name the key and leave out its value. The last row looks for `x"`
  // with the closing quote of a dumped token, as a bare `x` would also match inside node names
  // such as `expr`.
  struct Case {
    std::string input, shown, hidden;
  } cases[] = {
      {"qev_secret_access_key = SEKRIT ,x\n,y\n", "qev_secret_access_key", "SEKRIT"},
      {"# qev_secret_access_key = SEKRIT\n,y\n", "comment", "SEKRIT"},
      {"SEKRIT # pasted alone\n", "unsupported expression", "SEKRIT"},
      {"[profile dev]=x\n", "profile dev", "x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = Parse(std::string_view(c.input));
    ASSERT_FALSE(s.has_value());
    std::string text = s.error().Text();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(text.find(c.hidden), std::string::npos) << text;
  }
}

TEST(Parse, BlockAfterSkipEndsAtUnindentedLine) {
  // A skipped block stops at the first line that starts with a visible character, even an
  // invalid one, which then fails.
  auto s = Parse(std::string_view("k=\n  =x\n=y\n"));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ParseError>(), nullptr);
  // Both bad lines are indented here, so they are dropped without being parsed, and `z` is the
  // first visible token after a newline.
  auto ok = Parse(std::string_view("k=\n  =x\n  ,y\nz=1\n"));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(Dump(*ok), "[] z=<1>");
}

TEST(Section, Accessors) {
  auto s = Parse(
      std::string_view("[p]\nflag = TRUE\nn = 0x10\nf = 2.5\nq = \"a\\tb\"\nb = [\nnot = maybe\n"));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const Section* p = s->GetSection("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(s->GetSection("P"), nullptr);
  EXPECT_TRUE(p->Has("flag"));
  EXPECT_FALSE(p->Has("Flag"));
  EXPECT_EQ(p->Bool("flag"), std::make_pair(true, true));
  // `maybe` and a missing key give the same pair, so a caller that must tell them apart needs Has.
  EXPECT_EQ(p->Bool("not"), std::make_pair(false, false));
  EXPECT_EQ(p->Bool("missing"), std::make_pair(false, false));
  EXPECT_EQ(p->Int("n"), std::make_pair(int64_t{16}, true));
  EXPECT_EQ(p->Int("missing"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(p->Float64("f"), std::make_pair(2.5, true));
  EXPECT_EQ(p->String("q"), "a\tb");
  EXPECT_EQ(p->String("missing"), "");
  EXPECT_EQ(p->ValueType("q"), std::make_pair(QuotedStringType, true));
  // NoneType is also the type reported for a missing key; the second member is what separates the
  // two.
  EXPECT_EQ(p->ValueType("b"), std::make_pair(NoneType, true));
  EXPECT_EQ(p->ValueType("missing"), std::make_pair(NoneType, false));
  EXPECT_EQ(p->String("b"), "[");
  // A parsed section does not carry its name in `Name`; a caller knows it from List or from what
  // it passed to GetSection.
  EXPECT_EQ(p->Name, "");
}

// TempDir: a fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ini_test.XXXXXX").string();
    // mkdtemp writes the final name over the X characters in the buffer, hence the writable local
    // string; its result points into that buffer and is copied before `tmpl` goes away.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to OpenFile.
    std::ofstream(p) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(OpenFile, ReadsFile) {
  TempDir dir;
  auto s = OpenFile(dir.File("config", "[default]\nregion = qz-north-1\n"));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->GetSection("default")->String("region"), "qz-north-1");
}

TEST(OpenFile, UnreadableFilesAreFailedRead) {
  TempDir dir;
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir.path() + "/missing", "unable to open file"},
      {dir.path(), "unable to read file"},  // a folder opens but cannot be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = OpenFile(c.path);
    ASSERT_FALSE(s.has_value());
    auto* e = s.error().As<qev::qeverr::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), "FailedRead");
    EXPECT_EQ(e->Message(), c.message);
    // The cause from the lower layer must stay attached, since the message alone does not say why
    // the read failed.
    EXPECT_TRUE(e->OrigErr());
  }
}

TEST(OpenFile, MalformedFileIsParseError) {
  TempDir dir;
  // The first two lines are valid, but the empty header after them fails the whole file: no
  // partial result comes back.
  auto s = OpenFile(dir.File("bad", "[ok]\nk=v\n[]\n"));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().As<ParseError>(), nullptr);
  // A file that was read but does not parse must not be reported as FailedRead, so callers can
  // tell the two cases apart by type.
  EXPECT_EQ(s.error().As<qev::qeverr::Error>(), nullptr);
}

}  // namespace
}  // namespace internal::ini
