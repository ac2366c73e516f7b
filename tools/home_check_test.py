#!/usr/bin/env python3
"""Tests of tools/home_check.py on small trees written into a temporary folder, each with a
compile_commands.json of its own: every file the tree compiles is parsed as the real check
parses the build's units."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import home_check  # noqa: E402
from include_check_test import write  # noqa: E402  (the tools' tests write their trees alike)

NT, OS, BL, AC = ("internal/numbertext", "internal/ostext", "internal/blanks",
                  "internal/asciicase")

# What the snippets of the tables use; a unit includes it on its first line.
PRELUDE = r'''#pragma once
#include <cxxabi.h>
#include <netdb.h>
#include <re2/re2.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <fmt/format.h>
#include <strings.h>
#include <sys/types.h>

// Rules kept in macros: what a macro's body holds counts where the macro is expanded.
#define APP_BLANKS " \t\r\n"
#define APP_BYTE_HEX "%02" PRIx8
#define APP_HEX_DIGITS "0123456789abcdef"
#define APP_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
#define APP_UNICODE_BLANKS "\u00a0\u2028\u3000"
#define APP_IS_BLANK(x) ((x) == ' ' || (x) == '\t')
#define APP_NEWLINES "\r\n"

namespace app {
inline std::string s, text, line;
inline std::string_view sv;
inline const char* p = "";
inline char c = 'x', buf[64];
inline wchar_t wc = L'x';
inline int n = 0, e = 0, rc = 0;
inline std::filesystem::path path;
inline std::FILE* fp = nullptr;
inline void Log(std::string_view) {}
template <class... T> void Use(const T&...) {}
std::istream& Source();
std::string_view Trim(std::string_view);
}  // namespace app
'''

# Every raw use the check knows, each the only statement of a function body. The
# spellings a check of the text missed are among them: a pointer to the function, streams
# declared with auto and through a using name, comparisons in parentheses and with the
# constant first, a constant made with parentheses, a switch, a named error_code, caught
# exceptions, perror, strftime, std::quoted, a {:02x} conversion.
RAW_USES = [
    # (code, CALL, home)
    ("auto [q, ec] = std::from_chars(p, p + 1, n); Use(q, ec);", "from_chars", NT),
    ("int v = std::stoi(s); Use(v);", "stoi", NT),
    ("long v = std::stol(s); Use(v);", "stol", NT),
    ("long long v = std::stoll(s); Use(v);", "stoll", NT),
    ("unsigned long v = std::stoul(s); Use(v);", "stoul", NT),
    ("auto v = std::stoull(s, nullptr, 16); Use(v);", "stoull", NT),
    ("double v = std::stod(s); Use(v);", "stod", NT),
    ("using std::stof; std::size_t used = 0; float v = stof(s, &used); Use(v);", "stof", NT),
    ("long double v = std::stold(s); Use(v);", "stold", NT),
    ("long v = strtol(p, nullptr, 10); Use(v);", "strtol", NT),
    ("char* end = nullptr; double v = std::strtod(text.c_str(), &end); Use(v);", "strtod", NT),
    ("float v = strtof(p, nullptr); Use(v);", "strtof", NT),
    ("long double v = std::strtold(p, nullptr); Use(v);", "strtold", NT),
    ("int port = std::atoi(text.c_str()); Use(port);", "atoi", NT),
    ("long v = atol(p); Use(v);", "atol", NT),
    ("long long v = ::atoll(p); Use(v);", "atoll", NT),
    ("double v = std::atof(p); Use(v);", "atof", NT),
    ('int ppid = 0; if (std::sscanf(p, " %*c %d", &ppid) == 1) return;', "sscanf", NT),
    ('if (fscanf(fp, "%d", &n) != 1) return;', "fscanf", NT),
    ("std::va_list* args = nullptr; Use(std::vfscanf(fp, p, *args));", "vfscanf", NT),
    ("std::vector<const char*> in; std::vector<int> out(1); "
     "std::transform(in.begin(), in.end(), out.begin(), ::atoi);", "atoi", NT),
    ("int (*parse)(const std::string&, std::size_t*, int) = std::stoi; Use(parse);", "stoi", NT),
    ("long (&parse)(const std::string&, std::size_t*, int) = std::stol; Use(parse);", "stol",
     NT),
    ("using namespace std; int v = stoi(s); Use(v);", "stoi", NT),
    ("long long v = std::strtoll(p, nullptr, 10); Use(v);", "strtoll", NT),
    ("auto v = std::strtoul(p, nullptr, 10); Use(v);", "strtoul", NT),
    ("auto v = ::strtoull(p, nullptr, 10); Use(v);", "strtoull", NT),
    ("Use(std::strtoimax(p, nullptr, 10));", "strtoimax", NT),
    ("Use(std::strtoumax(p, nullptr, 10));", "strtoumax", NT),
    ('Use(std::wcstoimax(L"1", nullptr, 10));', "wcstoimax", NT),
    ('Use(std::wcstoumax(L"1", nullptr, 10));', "wcstoumax", NT),
    # Reading a number from a stream, however the stream is declared.
    ("std::ifstream in(path); pid_t pid = 0; if (in >> pid && pid > 0) return;",
     ">> into a number", NT),
    ("double value = 0; std::istringstream(line) >> std::hex >> value;", ">> into a number", NT),
    ("std::string name; int size = 0; std::istream& in = Source(); in >> name >> size;",
     ">> into a number", NT),
    ("struct Rec { std::string name; unsigned count; } rec{}; std::istringstream in(line); "
     "in >> rec.name >> rec . count;", ">> into a number", NT),
    ("auto in = std::istringstream(s); int v = 0; in >> v;", ">> into a number", NT),
    ("using Stream = std::istringstream; Stream in(s); long v = 0; in >> v;",
     ">> into a number", NT),
    ("bool flag = false; std::cin >> flag;", ">> into a number", NT),
    ("std::istringstream in(s); std::vector<int> v{std::istream_iterator<int>(in), "
     "std::istream_iterator<int>()};", "istream_iterator of a number", NT),
    ('int v = 0; Use(RE2::FullMatch(s, "(\\\\d+)", &v));', "regex capture into a number", NT),
    ('unsigned v = 0; Use(RE2::PartialMatch(s, "x=(\\\\w+)", RE2::Hex(&v)));',
     "regex capture into a number", NT),
    # The text of an error number, however the error is made or caught.
    ('Log(fmt::format("open: {}", std::strerror(errno)));', "strerror", OS),
    ("char* t = strerror_r(e, buf, sizeof buf); Use(t);", "strerror_r", OS),
    ('std::perror("open");', "perror", OS),
    ("text += std::generic_category().message(e);", "error_category::message", OS),
    ("Log(std::system_category() . message(e));", "error_category::message", OS),
    ("Log(std::error_code(errno, std::generic_category()).message());", "error_code::message",
     OS),
    ("Log(std::error_code{e, std::system_category()} . message());", "error_code::message", OS),
    ("text = std::make_error_code(std::errc(rc)).message();", "error_code::message", OS),
    ("std::error_code ec(e, std::generic_category()); Log(ec.message());",
     "error_code::message", OS),
    ("std::error_condition cond = std::errc::io_error; Log(cond.message());",
     "error_condition::message", OS),
    ('Log(std::system_error(errno, std::generic_category(), "open").what());',
     "system_error::what", OS),
    ("try { Use(1); } catch (const std::system_error& err) { Log(err.what()); }",
     "system_error::what", OS),
    ("try { Use(1); } catch (const std::filesystem::filesystem_error& err) { Log(err.what()); }",
     "filesystem_error::what", OS),
    ("char* name = abi::__cxa_demangle(typeid(n).name(), nullptr, nullptr, &rc); Use(name);",
     "__cxa_demangle", "internal/typetext"),
    ("Use(path.lexically_normal().string());", "lexically_normal", "internal/cleanpath"),
    ("while (std::isspace(static_cast<unsigned char>(*p))) ++p;", "isspace", BL),
    ("auto it = std::find_if(s.begin(), s.end(), ::isspace); Use(it);", "isspace", BL),
    # Character classes and case, called or passed as a function: they depend on the locale.
    ("Use(std::isalpha(static_cast<unsigned char>(c)));", "isalpha", AC),
    ("Use(std::find_if(s.begin(), s.end(), ::isalpha) != s.end());", "isalpha", AC),
    ("int (*test)(int) = std::isalpha; Use(std::all_of(s.begin(), s.end(), test));",
     "isalpha", AC),
    ("if (isdigit(c)) return;", "isdigit", AC),
    ("Use(std::isxdigit(c) ? 1 : 0);", "isxdigit", AC),
    ("Use(std::isalnum(c, std::locale()));", "isalnum", AC),
    ("Use(iswupper(static_cast<wint_t>(wc)));", "iswupper", AC),
    ("for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));",
     "tolower", AC),
    ("std::transform(s.begin(), s.end(), s.begin(), ::toupper);", "toupper", AC),
    ("Use(std::towlower(static_cast<wint_t>(wc)));", "towlower", AC),
    ("Use(std::ispunct(c));", "ispunct", AC),
    ("Use(isprint(c));", "isprint", AC),
    ('Use(strcasecmp(s.c_str(), "host") == 0);', "strcasecmp", AC),
    ("Use(::strncasecmp(p, p, 2) == 0);", "strncasecmp", AC),
    # Time text and quoting.
    ('std::tm tm{}; std::strftime(buf, sizeof buf, "%F", &tm);', "strftime",
     "internal/timetext"),
    ('std::ostringstream out; std::tm tm{}; out << std::put_time(&tm, "%F");', "put_time",
     "internal/timetext"),
    ("std::ostringstream out; out << std::quoted(s);", "quoted", "internal/quote"),
    # Hex and base64 written out.
    ('Log(fmt::format("{:02x}", n));', "hex conversion", "internal/digest"),
    ('std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(c));', "hex conversion",
     "internal/digest"),
    ('Log(fmt::format("{:02X}", n));', "hex conversion", "internal/digest"),
    ('fmt::format_to(std::back_inserter(s), "{:02x}", n);', "hex conversion", "internal/digest"),
    ('std::snprintf(buf, sizeof buf, "%02" PRIx8, std::uint8_t(n));', "hex conversion",
     "internal/digest"),
    ('static constexpr char kHex[] = "0123456789abcdef"; Use(kHex[n & 15]);', "hex digit table",
     "internal/digest"),
    ('const std::string_view kHex = "0123456789ABCDEF"; s += kHex[n >> 4];', "hex digit table",
     "internal/digest"),
    ('s += "0123456789abcdef"[n & 15];', "hex digit table", "internal/digest"),
    ('static constexpr std::string_view kAlphabet = '
     '"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"; Use(kAlphabet);',
     "base64 alphabet", "internal/base64"),
    ('Use(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="));',
     "base64 alphabet", "internal/base64"),  # padding may follow
    # Blank sets: chains, the white space range, literals searched for or kept, lists,
    # switches.
    ("Use(c == ' ' || c == '\\t');", "blank set", BL),
    ("if (line[0] != ' ' && line[0] != '\\t' && line[0] != '\\r') return;", "blank set", BL),
    ("bool ok = false; Use(ok || text[s.size()] == ' ' || text[s.size()] == '\\t');",
     "blank set", BL),
    ("std::size_t b = s.size(); while (b > 0 && (s[b - 1] == ' ' ||\n"
     "               s[b - 1] == '\\v')) --b;", "blank set", BL),
    ("Use((c == ' ') || (c == '\\t'));", "blank set", BL),
    ("Use(' ' == c || '\\t' == c || '\\n' == c);", "blank set", BL),
    ("Use(c == U' ' || c == U'\\n');", "blank set", BL),
    ("Use(c == ' ' || (c >= '\\t' && c <= '\\r'));", "blank set", BL),
    ("if (c >= 9 && c <= 13) return;", "blank set", BL),
    ("Use('\\t' <= c && c <= '\\r');", "blank set", BL),
    ("if (9 <= c && c <= 13) return;", "blank set", BL),
    ("Use(c <= '\\r' && '\\t' <= c);", "blank set", BL),
    ('Use(s.find_first_not_of(" \\t\\r\\n") == std::string::npos);', "blank set", BL),
    # A tab without a space is blanks too.
    ('Use(s.find_first_of("\\t\\n\\r"));', "blank set", BL),
    ("Use(c == '\\t' || c == '\\n');", "blank set", BL),
    ('Use(sv.find_last_not_of(std::string_view(" \\t")));', "blank set", BL),
    ('std::u8string_view u8v; auto end = u8v.find_last_not_of(u8"\\t "); Use(end);',
     "blank set", BL),
    ('const char* ws = " \\t\\n\\v\\f\\r"; Use(std::strspn(p, ws));', "blank set", BL),
    ("for (char b : {' ', '\\t'}) Use(b);", "blank set", BL),
    ("constexpr std::array kBlanks{L' ', L'\\t', L'\\n',}; Use(kBlanks);", "blank set", BL),
    ('const std::string_view ws{" \\t\\r\\n"}; Use(sv.find_first_not_of(ws));', "blank set",
     BL),
    ('static const std::string kSpaces = {"\\t\\v\\f "}; Use(kSpaces);', "blank set", BL),
    ('static const std::string kWs(" \\t\\r\\n"); Use(kWs);', "blank set", BL),
    ('constexpr std::string_view kWs(" \\t"); Use(kWs.find(c) != kWs.npos);', "blank set", BL),
    ('Use(sv.find_first_not_of(std::string_view{" \\t"}));', "blank set", BL),
    ('Use(std::string_view(" \\t\\r").find(c) != sv.npos);', "blank set", BL),
    ('const std::string kWs = " \\t"; Use(std::find(kWs.begin(), kWs.end(), c) != kWs.end());',
     "blank set", BL),
    ('Use(std::strtok(buf, " \\t"));', "blank set", BL),
    ("switch (c) { case ' ': case '\\t': Use(1); break; default: break; }", "blank set", BL),
    ('static const std::string_view kSpaces[] = {"\\u0085", "\\u00a0",\n    "\\u3000"};'
     " Use(kSpaces);", "Unicode blank set", BL),
    ("switch (n) { case 0x1680: case 0x2028: case 0x205F: return; default: break; }",
     "Unicode blank set", BL),
    # A blank set kept in a data member and used as a set.
    ('struct Splitter { std::string delimiters_{" \\t"}; std::size_t Next(std::string_view t) '
     "const { return t.find_first_of(delimiters_); } }; Use(Splitter{});", "blank set", BL),
    ('struct Blanks { std::string_view ws_{"\\t "}; bool Is(char ch) const '
     "{ return ws_.find(ch) != ws_.npos; } }; Use(Blanks{});", "blank set", BL),
    # Literals written in a macro's body (the prelude's), where the macro is expanded.
    ("Use(s.find_first_of(APP_BLANKS));", "blank set", BL),
    ("std::snprintf(buf, sizeof buf, APP_BYTE_HEX, std::uint8_t(n));", "hex conversion",
     "internal/digest"),
    ("s += APP_HEX_DIGITS[n & 15];", "hex digit table", "internal/digest"),
    ("Use(std::string_view(APP_ALPHABET));", "base64 alphabet", "internal/base64"),
    ("Use(std::string_view(APP_UNICODE_BLANKS));", "Unicode blank set", BL),
    ("Use(APP_IS_BLANK(c));", "blank set", BL),
]

# Ordinary code, texts that only name the raw calls, and their look-alikes: never a finding.
ORDINARY = r'''#include "app/prelude.h"

#include <curl/curl.h>
#include <zip.h>

// strerror(errno), std::stoi and from_chars are named here; c == ' ' || c == '\t' too.
/* std::strtoll(s, nullptr, 10); p.lexically_normal(); find_first_of(" \t") */
namespace app {

std::from_chars_result Kept();  // a type of the same family is no call

struct Conv {  // members named like raw calls
  int stoi(const std::string&) const { return 0; }
  double stod(std::string_view) const { return 0; }
  int tolower(int ch) const { return ch; }
};
struct Case {
  const char* input;
  const char* name;
};
bool IsLower(char);
namespace mine {  // the project's own functions named like raw calls
inline int atoi(const char*) { return 0; }
inline bool isspace(char) { return false; }
}  // namespace mine
#define PARSE_LATER(x) Conv().stoi(x)

void Ordinary(std::string_view text_in, std::string& out, CURLcode code, zip_t* archive) {
  Log("std::strerror(errno) failed: c == ' ' || c == '\t', find_first_of(\" \\t\")");
  Log(R"(raw: std::stoll(s) and __cxa_demangle, " \t\r\n", {:02x}, 0123456789abcdef)");
  Log(gai_strerror(rc));
  Log(curl_easy_strerror(code));
  Log(zip_strerror(archive));
  std::string_view v = text_in;
  if (v.back() == '\r' || v.back() == '\n') v.remove_suffix(1);  // line breaks
  if (c != '\n' && c != '\r') out += c;
  if (!((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n')) return;  // printable, not blanks
  if (c == ' ') return;
  if (v.find("\r\n\r\n") != v.npos || v.find_first_of("\r\n") != v.npos) return;
  out += "\r\n";
  out.append("\n\t");
  const std::string crlf = "\r\n";
  const char* quote = c == '"' ? "\"" : "'";
  const long big = 1'000'000;
  const Case cases[] = {{"\n\r\t", "test data"}, {"  \n", "x"}, {"\u2028\u2029", "two"}};
  // A blank-only test input in a named variable, given to the code under test.
  const std::string input = " \t\r\n";
  std::string spaces = "\t ";
  Use(Trim(input), Trim(spaces));
  // std::atoi(s), sscanf(s, "%d", &n), std::tolower(c), ::isalpha, error_code(e).message().
  Log("strtod(s), std::isdigit(c), strcasecmp(a, b) and make_error_code(e).message()");
  const bool lower = IsLower(c);
  Conv conv;
  const Conv* ptr = &conv;
  std::error_code ec;
  Use(conv.tolower(c), ptr->tolower(c), lower, n >> 2, conv.stod(v), ptr->stoi(s),
      PARSE_LATER(s));
  for (char end : {'\r', '\n'}) out += end;  // line breaks
  std::istringstream in(s);
  std::string word;
  char ch = 0;
  in >> word >> ch;  // a text and a character: no number
  unsigned bits = 12;
  bits = bits >> n;
  bits >>= 1;
  Log(fmt::format("{:08x} {:x} {}", bits, bits, ec.value()));
  try {
    Use(1);
  } catch (const std::exception& err) {
    Log(err.what());  // not an error number's text
  }
  // Hex digits and letters as data: no table that a byte indexes.
  const std::string xdigits = "0123456789ABCDEFabcdef";
  Use(Trim("0123456789abcdef"), xdigits.size(), xdigits.find(c));
  constexpr std::string_view kUnreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  constexpr std::string_view kUnreservedToo =  // a longer set than the alphabet
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  constexpr std::string_view kEndsLonger =  // the alphabet at the end of a longer set
      ".~ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Sets of blanks and something else: every label or element must be a blank.
  switch (c) { case ' ': case '\t': case ',': return; default: break; }
  for (char sep : {' ', '\t', ','}) out += sep;
  // A blank-only member given to the code under test, and a macro's line breaks.
  struct Input { std::string text_{" \t"}; } input_member;
  Use(Trim(input_member.text_), v.find_first_of(APP_NEWLINES));
  Use(mine::atoi(p), mine::isspace(c));
  Use(quote, big, cases, crlf, kUnreserved, kUnreservedToo, kEndsLonger);
  throw std::system_error(rc, std::generic_category(), "open");  // its text is the caller's
}

}  // namespace app
'''

ALLOWED = ('#include "app/prelude.h"\n'
           "long Kib(const char* line) { return std::strtol(line, nullptr, 10); }\n")
ALLOW_LIST = ("# FILE | CALL | why it stays\n"
              "\n"
              "bench/bench_memory.cc | strtol | reads /proc/self/status (VmRSS | VmHWM) beside "
              "what it measures\n")

CLEAN = {
    "src/app/prelude.h": PRELUDE,
    "src/app/app.cc": ORDINARY,
    "bench/bench_memory.cc": ALLOWED,
    "tools/home_check_allow.txt": ALLOW_LIST,
}


def body(code):
    """A unit whose second line holds `code`, in a function of its own."""
    return ('#include "app/prelude.h"\n'
            "namespace app { [[maybe_unused]] void F() { " + code + "\n} }\n")


def compile_commands(root, build, sources, flags=()):
    entries = [{"directory": build, "file": os.path.join(root, s),
                "command": " ".join(["/usr/bin/c++", "-std=c++23", "-I" + root + "/src",
                                     "-I" + root + "/testing", *flags, "-o", "x.o", "-c",
                                     os.path.join(root, s)])} for s in sources]
    return json.dumps(entries)


def pid_of(job):
    return job, os.getpid()


class HomeCheckTest(unittest.TestCase):
    def findings(self, changes, drop=(), compiled=None):
        """The findings on CLEAN with `changes`; every source is compiled (or those of
        `compiled`)."""
        files = {k: v for k, v in {**CLEAN, **changes}.items() if k not in drop}
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            build = os.path.join(root, "build")
            sources = compiled if compiled is not None else sorted(
                f for f in files if f.endswith((".cc", ".cpp")) and not f.startswith("tools/"))
            write(root, {**files, "build/CMakeCache.txt": "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n"
                         % root, "build/compile_commands.json":
                         compile_commands(root, build, sources)})
            return [f"{f}:{line}: {message}" for f, line, message in home_check.run(root, build)]

    def test_clean_tree_passes(self):
        self.assertEqual(self.findings({}), [])

    def test_each_raw_use_fails(self):
        # One tree, one unit a row: each row's unit holds its one finding.
        changes = {f"src/app/raw_{i:03}.cc": body(code) for i, (code, _, _) in enumerate(RAW_USES)}
        got = self.findings(changes)
        for i, (code, call, home) in enumerate(RAW_USES):
            with self.subTest(code=code):
                name = f"src/app/raw_{i:03}.cc"
                self.assertEqual([f for f in got if f.startswith(name + ":")],
                                 [f"{name}:2: raw {call}: use {home}"])
        self.assertEqual([f for f in got if not f.startswith("src/app/raw_")], [])

    def test_every_project_file_that_a_unit_reads(self):
        # A header of any suffix counts where the unit includes it, a macro where it is
        # expanded; a hand-written folder named "generated" is read as any other.
        got = self.findings({
            "testing/fakes/fake.h": body("int v = std::stoi(s); Use(v);"),
            "src/app/more.inl": "namespace app { inline int G() { return std::atoi(p); } }\n",
            "src/app/reader.cc": '#include "app/prelude.h"\n#include "fakes/fake.h"\n'
                                 '#include "app/more.inl"\n'
                                 "#define READ(x) std::stol(x)\n"
                                 "namespace app { long H() { return READ(s); } }\n",
            "fuzz/fuzz_x.cc": body("int v = std::stoi(s); Use(v);"),
            "bench/bench_y.cpp": body("int v = std::stoi(s); Use(v);"),
            "src/internal/foo/generated/x.cc": body("int v = std::stoi(s); Use(v);"),
            # A template's call that its argument's type leaves unresolved.
            "src/app/template.cc": '#include "app/prelude.h"\nnamespace app {\n'
                                   "template <class T> int P(const T& x) { return std::stoi(x); }\n}\n",
        })
        self.assertEqual(got, [
            "bench/bench_y.cpp:2: raw stoi: use internal/numbertext",
            "fuzz/fuzz_x.cc:2: raw stoi: use internal/numbertext",
            "src/app/more.inl:1: raw atoi: use internal/numbertext",
            "src/app/reader.cc:5: raw stol: use internal/numbertext",
            "src/app/template.cc:3: raw stoi: use internal/numbertext",
            "src/internal/foo/generated/x.cc:2: raw stoi: use internal/numbertext",
            "testing/fakes/fake.h:2: raw stoi: use internal/numbertext"])
        self.assertEqual(self.findings({"tools/gen.cc": body("int v = std::stoi(s); Use(v);"),
                                        "src/app/notes.txt": "std::stoi(s)\n"}), [])

    def test_a_source_the_build_does_not_compile_is_parsed_with_the_test_flags(self):
        # fuzz/ outside a fuzz build: no compile command names it.
        self.assertEqual(self.findings(
            {"fuzz/fuzz_x.cc": body("int v = std::stoi(s); Use(v);")},
            compiled=["src/app/app.cc", "bench/bench_memory.cc"]),
            ["fuzz/fuzz_x.cc:2: raw stoi: use internal/numbertext"])

    def test_a_unity_unit_stands_for_the_sources_it_includes(self):
        # b.cc leans on what a.cc declares before it in the unity unit: parsed alone it would
        # not parse. The unity unit is the larger for its sources, so it is read first.
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            build = os.path.join(root, "build")
            unity = os.path.join(build, "app.dir/Unity/unity_0_cxx.cxx")
            write(root, {
                "src/app/a.cc": "#include <string>\nnamespace app { int A(); }\n" + "//\n" * 300,
                "src/app/b.cc": "namespace app { int A() { return std::stoi(std::string()); } }\n",
                # Larger than the unity unit's own text, smaller than its sources.
                "src/app/small.cc": "int Small();\n" + "//\n" * 150,
                "build/app.dir/Unity/unity_0_cxx.cxx":
                    '#include "%s/src/app/a.cc"\n#include "%s/src/app/b.cc"\n' % (root, root),
                "build/CMakeCache.txt": "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % root,
                "build/compile_commands.json": json.dumps([
                    *json.loads(compile_commands(root, build, ["src/app/small.cc"])),
                    {"directory": build, "file": unity, "command": "/usr/bin/c++ -std=c++23 "
                     "-o u.o -c " + unity}]),
            })
            self.assertEqual([f"{f}:{line}: {m}" for f, line, m in home_check.run(root, build)],
                             ["src/app/b.cc:1: raw stoi: use internal/numbertext"])
            units, _ = home_check.read_units(build, home_check.Files(root, build))
            self.assertEqual([os.path.basename(u.file) for u, _ in
                              home_check.readings(units, {}, {})],
                             ["unity_0_cxx.cxx", "small.cc"])

    def test_a_unit_that_does_not_parse_is_a_finding(self):
        got = self.findings({"src/app/broken.cc": body("int v = std::stoi(s) Use(v);")})
        self.assertEqual(len(got), 1, got)
        self.assertRegex(got[0], r"^src/app/broken.cc:2: does not parse \(unit src/app/broken.cc\)"
                                 r": expected ';'")

    def test_each_home_and_generated_code_are_left_alone(self):
        # A raw use stands in the folder of its own home, and in what the generators write
        # (the build folder's generated/ and the golden copies of it).
        homes = {}
        for code, _, home in RAW_USES:
            homes.setdefault(home, []).append(code)
        raw = "".join(body(code).replace("void F()", "void F%d()" % i).split("\n", 1)[1]
                      for i, (code, _, _) in enumerate(RAW_USES))
        changes = {f"src/{home}/raw.cc": '#include "app/prelude.h"\n' + "".join(
            body(code).replace("void F()", "void F%d()" % i).split("\n", 1)[1]
            for i, code in enumerate(codes)) for home, codes in homes.items()}
        changes.update({
            "src/internal/blanks/deeper/more.cc": body("Use(c == ' ' || c == '\\t');"),
            "testing/kitchensink/golden/api.cc": '#include "app/prelude.h"\n' + raw,
            "build/generated/service/iot/records.cc": '#include "app/prelude.h"\n' + raw,
            # Another build folder in the tree, whose sources no unit of this build names.
            "build-asan/CMakeCache.txt": "",
            "build-asan/generated/service/iot/api.cc": '#include "app/prelude.h"\n' + raw,
        })
        self.assertEqual(self.findings(changes), [])

    def test_raw_use_in_another_home_fails(self):
        # Below src/internal only the home of a call's own family may make it.
        self.assertEqual(self.findings({
            "src/internal/ini/ini.cc": body("long v = std::strtol(p, nullptr, 10); Use(v);"),
            "src/internal/ostext/ostext.cc": body("s[0] = std::tolower(s[0]);"),
            "src/internal/numbertextual/n.cc": body("Use(std::stoi(s));"),
            "src/internal/asciicase/asciicase.cc": body("Use(std::strerror(e));"),
        }), ["src/internal/asciicase/asciicase.cc:2: raw strerror: use internal/ostext",
             "src/internal/ini/ini.cc:2: raw strtol: use internal/numbertext",
             "src/internal/numbertextual/n.cc:2: raw stoi: use internal/numbertext",
             "src/internal/ostext/ostext.cc:2: raw tolower: use internal/asciicase"])

    def test_number_member_declared_in_the_files_own_header(self):
        header = ('#pragma once\n#include "app/prelude.h"\nnamespace app {\nclass Reader {\n'
                  " public:\n  void Read();\n private:\n  std::istream& in_ = Source();\n"
                  "  int count_ = 0;\n  std::string name_;\n};\n}  // namespace app\n")
        self.assertEqual(self.findings({
            "src/app/reader.h": header,
            "src/app/reader.cc": '#include "app/reader.h"\nnamespace app {\n'
                                 "void Reader::Read() {\n  in_ >> name_;\n  in_ >> count_;\n}\n}\n",
        }), ["src/app/reader.cc:5: raw >> into a number: use internal/numbertext"])

    def test_allow_list_lets_its_entry_through(self):
        # The entry names the file and the call: another call of that file, or the same call
        # in another file, is still a finding.
        self.assertEqual(self.findings({
            "bench/bench_memory.cc": ALLOWED + "int V() { return std::stoi(app::s); }\n",
            "bench/bench_other.cc": ALLOWED,
        }), ["bench/bench_memory.cc:3: raw stoi: use internal/numbertext",
             "bench/bench_other.cc:2: raw strtol: use internal/numbertext"])
        # Without the list the call is a finding.
        self.assertEqual(self.findings({}, drop=("tools/home_check_allow.txt",)),
                         ["bench/bench_memory.cc:2: raw strtol: use internal/numbertext"])

    def test_allow_list_entries_hold_only_what_is_true(self):
        cases = [
            # (entry line, finding)
            ("bench/bench_memory.cc | strtol |",
             "tools/home_check_allow.txt:4: allow-list entry is not FILE | CALL | why it stays"),
            ("bench/bench_memory.cc strtol because",
             "tools/home_check_allow.txt:4: allow-list entry is not FILE | CALL | why it stays"),
            ("bench/bench_gone.cc | stoi | was needed once",
             "tools/home_check_allow.txt:4: allow-list entry bench/bench_gone.cc | stoi lets "
             "nothing through: remove it"),
        ]
        for line, finding in cases:
            with self.subTest(line=line):
                self.assertEqual(
                    self.findings({"tools/home_check_allow.txt": ALLOW_LIST + line + "\n"},
                                  compiled=["bench/bench_memory.cc"]),
                    [finding])

    def test_one_finding_a_line_and_kind(self):
        self.assertEqual(self.findings({"src/app/extra.cc": body(
            "int a = std::stoi(s), b = std::stoi(text); Log(std::strerror(a + b));")}),
            ["src/app/extra.cc:2: raw stoi: use internal/numbertext",
             "src/app/extra.cc:2: raw strerror: use internal/ostext"])

    def test_a_header_that_the_precompiled_header_includes(self):
        # CMake's precompiled header is read as clang's own by the units whose flags agree
        # with it; a raw use in a project header it includes is found at its own line, and a
        # unit whose flags differ reads the header as text and finds the same.
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            build = os.path.join(root, "build")
            header = os.path.join(build, "CMakeFiles/app_pch.dir/cmake_pch.hxx")
            own = {"directory": build, "file": header + ".cxx", "command": " ".join([
                "/usr/bin/c++", "-O2", "-DNDEBUG", "-std=c++23", "-I" + root + "/src",
                "-Winvalid-pch", "-x", "c++-header", "-include", header, "-o", "x.gch", "-c",
                header + ".cxx"])}
            readers = json.loads(compile_commands(root, build, ["src/app/a.cc", "src/app/b.cc"],
                                                  ("-O2", "-DNDEBUG", "-DMORE=1", "-Winvalid-pch",
                                                   "-include", header)))
            apart = json.loads(compile_commands(root, build, ["src/app/c.cc"],
                                                ("-O0", "-include", header)))
            write(root, {
                "src/app/in_pch.h": "#pragma once\n#include <string>\n"
                                    "namespace pch { inline int Port(const std::string& t) "
                                    "{ return std::stoi(t); } }\n",
                "src/app/a.cc": "int A() { return pch::Port(\"1\"); }\n",
                "src/app/b.cc": "long B(const char* p) { return std::atol(p); }\n",
                "src/app/c.cc": "long C(const char* p) { return std::atoll(p); }\n",
                "build/CMakeCache.txt": "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % root,
                "build/CMakeFiles/app_pch.dir/cmake_pch.hxx":
                    "/* generated by CMake */\n\n#pragma GCC system_header\n#ifdef __cplusplus\n"
                    "#include <cstdlib>\n#include \"app/in_pch.h\"\n#endif // __cplusplus\n",
                "build/CMakeFiles/app_pch.dir/cmake_pch.hxx.cxx": "/* generated by CMake */\n",
                "build/compile_commands.json": json.dumps([*readers, *apart, own]),
            })
            files = home_check.Files(root, build)
            units, _ = home_check.read_units(build, files)
            flags = home_check.header_flags(units)
            self.assertEqual(list(flags), [header])
            # The header's flags are its own entry's, not its first reader's.
            self.assertEqual([home_check.takes_pch(u.args, flags[header]) for u in units],
                             [True, True, False, True])
            pch = os.path.join(base, "app.pch")
            self.assertEqual(home_check.make_pch((header, flags[header], build, pch)),
                             (header, pch))
            # The largest first, so that none is left to the end alone.
            self.assertEqual([(os.path.basename(u.file), given) for u, given in
                              home_check.readings(units, flags, {header: pch})],
                             [("c.cc", None), ("b.cc", pch), ("a.cc", pch),
                              ("cmake_pch.hxx.cxx", pch)])
            # Read with it, a unit parses without an error (or every unit would pay the text
            # form's parse after the failed one).
            ci = home_check.load_clang()
            for u in units:
                if u.file.endswith(("a.cc", "b.cc")):
                    with self.subTest(reads=u.file):
                        tu = home_check.parse(ci, u, pch)
                        self.assertEqual([d.spelling for d in tu.diagnostics
                                          if d.severity >= 3], [])
            want = ["src/app/b.cc:1: raw atol: use internal/numbertext",
                    "src/app/c.cc:1: raw atoll: use internal/numbertext",
                    "src/app/in_pch.h:3: raw stoi: use internal/numbertext"]
            self.assertEqual([f"{f}:{line}: {m}" for f, line, m in home_check.run(root, build)],
                             want)
            # A precompiled header that cannot be read leaves the unit to the text form.
            reader = next(u for u in units if u.file.endswith("b.cc"))
            for given in (pch, os.path.join(base, "missing.pch")):
                with self.subTest(pch=given):
                    hits, problems = home_check.judge((reader, root, build, given))
                    self.assertEqual(problems, [])
                    self.assertEqual(sorted(hits), [
                        ("src/app/b.cc", 1, "atol", "internal/numbertext"),
                        ("src/app/in_pch.h", 3, "stoi", "internal/numbertext")])

    def test_which_units_read_the_precompiled_header(self):
        header = ["-O2", "-DNDEBUG", "-DGTEST=1", "-std=c++23", "-I/h", "-Wall", "-g1",
                  "-Winvalid-pch", "-include", "/b/cmake_pch.hxx"]
        cases = [
            # (the unit's flags, whether it reads clang's precompiled header)
            (header, True),
            (["-DFMT_SHARED", *header, "-I/more", "-isystem", "/sys", "-g1", "-Wextra"], True),
            (["-O2", "-DNDEBUG", "-D", "GTEST=1", "-std=c++23", "-include", "/b/cmake_pch.hxx"],
             True),
            (["-std=c++23", "-O0", *header], True),  # the last -O holds
            ([*header, "-O0"], False),  # another optimisation: other predefined macros
            ([a for a in header if a != "-DNDEBUG"], False),  # a macro of the header's missing
            ([*header, "-UNDEBUG"], False),
            ([a if a != "-DGTEST=1" else "-DGTEST=2" for a in header], False),
            ([a if a != "-std=c++23" else "-std=c++20" for a in header], False),
            ([*header, "-fno-exceptions"], False),
        ]
        for unit, want in cases:
            with self.subTest(unit=unit):
                self.assertEqual(home_check.takes_pch(unit, header), want)

    def test_worker_count(self):
        gib = 2**30
        unit = home_check.UNIT_MEMORY
        cases = [
            # (cores, available memory, --jobs, workers)
            (15, 23 * gib, None, 15),
            (16, 16 * gib, None, min(16, 16 * gib // unit)),
            (8, None, None, 8),  # memory unknown: the cores alone
            (8, 23 * gib, 4, 4),
            (8, 23 * gib, 32, 8),  # never more than the cores
            (64, 3 * unit + unit // 2, None, 3),  # what memory holds, whole workers only
            (64, 3 * unit + unit // 2, 8, 3),
            (4, unit // 3, None, 1),  # little memory: one worker, never none
            (4, 0, 2, 1),
            (1, 23 * gib, None, 1),
        ]
        for cores, available, asked, want in cases:
            with self.subTest(cores=cores, available=available, asked=asked):
                self.assertEqual(home_check.worker_count(cores, available, asked), want)
        self.assertGreaterEqual(home_check.usable_cores(), 1)
        self.assertGreater(home_check.available_memory() or 1, 0)

    def test_each_job_runs_in_a_process_of_its_own(self):
        # So that a worker holds the unit it parses, not the peak of those before it.
        pids = sorted(home_check.each(pid_of, list(range(6)), 2))
        self.assertEqual(len(set(p for _, p in pids)), 6, pids)
        self.assertEqual([k for k, _ in pids], list(range(6)))
        self.assertEqual(list(home_check.each(pid_of, [], 2)), [])

    def test_main_reports_and_fails(self):
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            build = os.path.join(base, "build")
            files = {**CLEAN, "src/app/extra.cc": body("int v = std::stoi(s); Use(v);")}
            write(root, files)
            write(build, {"CMakeCache.txt": "CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % root,
                          "compile_commands.json": compile_commands(
                              root, build, ["src/app/extra.cc", "bench/bench_memory.cc"])})
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(home_check.main([build]), 1)
            self.assertEqual(out.getvalue(),
                             "src/app/extra.cc:2: raw stoi: use internal/numbertext\n"
                             "home check: 1 finding(s)\n")
            write(root, {"src/app/extra.cc": body("Use(1);")})
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(home_check.main([build]), 0)
            self.assertEqual(out.getvalue(), "home check: 0 finding(s)\n")
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                self.assertEqual(home_check.main([os.path.join(base, "nothing")]), 2)
            self.assertIn("compile_commands.json", err.getvalue())
            # The worker count asked for: any count finds the same.
            for argv in (["--jobs", "1", build], [build, "--jobs=3"]):
                with self.subTest(argv=argv):
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        self.assertEqual(home_check.main(argv), 0)
                    self.assertEqual(out.getvalue(), "home check: 0 finding(s)\n")
            for argv in (["--jobs", "0", build], ["--jobs", "many", build], [build, "--jobs"],
                         ["--jobs", "2"]):
                with self.subTest(argv=argv):
                    err = io.StringIO()
                    with contextlib.redirect_stderr(err):
                        self.assertEqual(home_check.main(argv), 2)
                    self.assertRegex(err.getvalue(), "--jobs takes a number|usage:")


if __name__ == "__main__":
    unittest.main()
