#!/usr/bin/env python3
"""Tests of tools/home_check.py on small trees written into a temporary folder."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import home_check  # noqa: E402
from include_check_test import write  # noqa: E402  (the tools' tests write their trees alike)

# Every raw use the check knows, one a line, each as the only statement of a function body.
RAW_USES = [
    # (code, CALL, home)
    ("auto [p, ec] = std::from_chars(b, e, v);", "from_chars", "internal/numbertext"),
    ("int v = std::stoi(s);", "stoi", "internal/numbertext"),
    ("long v = std::stol(s);", "stol", "internal/numbertext"),
    ("long long v = std::stoll(s);", "stoll", "internal/numbertext"),
    ("unsigned long v = std::stoul(s);", "stoul", "internal/numbertext"),
    ("auto v = std::stoull(s, nullptr, 16);", "stoull", "internal/numbertext"),
    ("double v = std::stod(s);", "stod", "internal/numbertext"),
    ("using std::stof; float v = stof(s, &used);", "stof", "internal/numbertext"),
    ("long double v = std::stold(s);", "stold", "internal/numbertext"),
    ("long v = strtol(s, nullptr, 10);", "strtol", "internal/numbertext"),
    ("double v = std::strtod(text.c_str(), &end);", "strtod", "internal/numbertext"),
    ("float v = strtof(s, nullptr);", "strtof", "internal/numbertext"),
    ("long double v = std::strtold(s, nullptr);", "strtold", "internal/numbertext"),
    ("int port = std::atoi(text.c_str());", "atoi", "internal/numbertext"),
    ("long v = atol(s);", "atol", "internal/numbertext"),
    ("long long v = ::atoll(s);", "atoll", "internal/numbertext"),
    ("double v = std::atof(s);", "atof", "internal/numbertext"),
    ('if (std::sscanf(s, " %*c %d", &ppid) == 1) return;', "sscanf", "internal/numbertext"),
    ('if (fscanf(f, "%d", &n) != 1) return;', "fscanf", "internal/numbertext"),
    ("return std::vfscanf(f, format, args);", "vfscanf", "internal/numbertext"),
    ("std::transform(b, e, out, ::atoi);", "atoi", "internal/numbertext"),
    # Reading a number from a stream: the stream and the number declared in the same file.
    ("std::ifstream in(path); pid_t pid = 0; if (in >> pid && pid > 0) return;",
     ">> into a number", "internal/numbertext"),
    ("std::istringstream(line) >> std::hex >> value; double value;", ">> into a number",
     "internal/numbertext"),
    ("std::string name; int count, size = 0; std::istream& in = Source(); in >> name >> size;",
     ">> into a number", "internal/numbertext"),
    # ... into a member declared as a number in the file.
    ("struct Rec { std::string name; unsigned count; } rec; std::istringstream in(line); "
     "in >> rec.name >> rec . count;", ">> into a number", "internal/numbertext"),
    ("std::ifstream in_; std::uint64_t size_; in_ >> this->size_;", ">> into a number",
     "internal/numbertext"),
    ("long long v = std::strtoll(s, &end, 10);", "strtoll", "internal/numbertext"),
    ("auto v = std::strtoul(s, nullptr, 10);", "strtoul", "internal/numbertext"),
    ("auto v = ::strtoull(s, nullptr, 10);", "strtoull", "internal/numbertext"),
    ('Log(fmt::format("open: {}", std::strerror(errno)));', "strerror", "internal/ostext"),
    ("char* t = strerror_r(e, buf, sizeof buf);", "strerror_r", "internal/ostext"),
    ("text += std::generic_category().message(e);", "generic_category().message",
     "internal/ostext"),
    ("Log(std::system_category() . message(GetLastError()));", "system_category().message",
     "internal/ostext"),
    ("char* n = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);", "__cxa_demangle",
     "internal/typetext"),
    ("return p.lexically_normal().string();", "lexically_normal", "internal/cleanpath"),
    ("while (std::isspace(static_cast<unsigned char>(*p))) ++p;", "isspace", "internal/blanks"),
    ("auto it = std::find_if(s.begin(), s.end(), ::isspace);", "isspace", "internal/blanks"),
    # Character classes and case, called or passed as a function: they depend on the locale.
    ("return std::isalpha(static_cast<unsigned char>(c));", "isalpha", "internal/asciicase"),
    ("return std::find_if(s.begin(), s.end(), ::isalpha) != s.end();", "isalpha",
     "internal/asciicase"),
    ("return std::all_of(s.begin(), s.end(), std::isalpha);", "isalpha", "internal/asciicase"),
    ("if (isdigit(c)) return;", "isdigit", "internal/asciicase"),
    ("return std::isxdigit(c) ? 1 : 0;", "isxdigit", "internal/asciicase"),
    ("return std::isalnum(c, std::locale());", "isalnum", "internal/asciicase"),
    ("return iswupper(c);", "iswupper", "internal/asciicase"),
    ("for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));",
     "tolower", "internal/asciicase"),
    ("std::transform(b, e, b, ::toupper);", "toupper", "internal/asciicase"),
    ("return std::towlower(c);", "towlower", "internal/asciicase"),
    ("return std::ispunct(c);", "ispunct", "internal/asciicase"),
    ("return isprint(c);", "isprint", "internal/asciicase"),
    ('return strcasecmp(a.c_str(), "host") == 0;', "strcasecmp", "internal/asciicase"),
    ("return ::strncasecmp(a, b, n) == 0;", "strncasecmp", "internal/asciicase"),
    # The texts of error codes made on the spot.
    ("Log(std::error_code(errno, std::generic_category()).message());", "error_code().message",
     "internal/ostext"),
    ("Log(std::error_code{e, std::system_category()} . message());", "error_code().message",
     "internal/ostext"),
    ("text = std::make_error_code(std::errc(rc)).message();", "make_error_code().message",
     "internal/ostext"),
    ("Log(std::system_error(errno, std::generic_category(), \"open\").what());",
     "system_error().what", "internal/ostext"),
    # Blank sets: chains, the white space range, literals searched for or defined, lists.
    ("return c == ' ' || c == '\\t';", "blank set", "internal/blanks"),
    ("if (line[0] != ' ' && line[0] != '\\t' && line[0] != '\\r') return;", "blank set",
     "internal/blanks"),
    ("return ok || text[n.size()] == ' ' || text[n.size()] == '\\t';", "blank set",
     "internal/blanks"),
    ("while (b > 0 && (s[b - 1] == ' ' ||\n               s[b - 1] == '\\v')) --b;", "blank set",
     "internal/blanks"),
    ("return c == ' ' || (c >= '\\t' && c <= '\\r');", "blank set", "internal/blanks"),
    ("if (c >= 9 && c <= 13) return true;", "blank set", "internal/blanks"),
    ('return s.find_first_not_of(" \\t\\r\\n") == npos;', "blank set", "internal/blanks"),
    # A tab without a space is blanks too.
    ('return s.find_first_of("\\t\\n\\r");', "blank set", "internal/blanks"),
    ("return c == '\\t' || c == '\\n';", "blank set", "internal/blanks"),
    ('return s.find_last_not_of(std::string_view(" \\t"));', "blank set", "internal/blanks"),
    ('auto end = text.find_last_not_of(u8"\\t ");', "blank set", "internal/blanks"),
    ('const char* ws = " \\t\\n\\v\\f\\r";', "blank set", "internal/blanks"),
    ("for (char b : {' ', '\\t'}) Use(b);", "blank set", "internal/blanks"),
    ("constexpr std::array kBlanks{L' ', L'\\t', L'\\n',};", "blank set", "internal/blanks"),
    # ... and a literal alone in braces.
    ('const std::string_view ws{" \\t\\r\\n"};', "blank set", "internal/blanks"),
    ('static const std::string kSpaces = {"\\t\\v\\f "};', "blank set", "internal/blanks"),
    ('return s.find_first_not_of(std::string_view{" \\t"});', "blank set", "internal/blanks"),
    ('static const std::string_view kSpaces[] = {"\\u0085", "\\u00a0",\n    "\\u3000"};',
     "Unicode blank set", "internal/blanks"),
    ("switch (c) { case 0x1680: case 0x2028: case 0x205F: return true; }",
     "Unicode blank set", "internal/blanks"),
]

# Ordinary code, and texts that only name the raw calls: never a finding.
ORDINARY = r'''#include "app/app.h"

#include <cxxabi.h>  // for nothing: an include is no call

// strerror(errno), std::stoi and from_chars are named here; c == ' ' || c == '\t' too.
/* std::strtoll(s, nullptr, 10); p.lexically_normal(); find_first_of(" \t") */
namespace app {

std::from_chars_result Kept();  // a type of the same family is no call

void Ordinary(std::string_view line, std::string& out, char c, int rc) {
  Log("std::strerror(errno) failed: c == ' ' || c == '\t', find_first_of(\" \\t\")");
  Log(R"(raw: std::stoll(s) and __cxa_demangle, " \t\r\n")");
  Log(gai_strerror(rc), curl_easy_strerror(code), zip_strerror(archive));
  if (line.back() == '\r' || line.back() == '\n') line.remove_suffix(1);  // line breaks
  if (c != '\n' && c != '\r') out += c;
  if (!((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n')) return;  // printable, not blanks
  if (c == ' ') return;
  if (line.find("\r\n\r\n") != npos || line.find_first_of("\r\n") != npos) return;
  out += "\r\n";
  out.append("\n\t");
  const std::string crlf = "\r\n";
  const char* quote = c == '"' ? "\"" : "'";
  const long big = 1'000'000;
  const Case cases[] = {{"\n\r\t", "test data"}, {"  \n", "x"}, {"\u2028\u2029", "two"}};
  const std::string_view trimmed = ::internal::blanks::Trim(line);
  // std::atoi(s), sscanf(s, "%d", &n), std::tolower(c), ::isalpha, error_code(e).message().
  Log("strtod(s), std::isdigit(c), strcasecmp(a, b) and make_error_code(e).message()");
  std::atomic<int> atoms{0};
  const bool lower = ::internal::asciicase::IsLower(c) && !::internal::asciicase::IsDigit(c);
  Use(facet.tolower(c), ptr->toupper(c), ec.message(), atoms, lower, shift >> 2);
  Use(conv.stod(line), conv->stoi(line));
  for (char end : {'\r', '\n'}) out += end;  // line breaks
  throw std::system_error(rc, std::generic_category(), "open");  // its text is the caller's
  Use(stop(1), store(2), quote, big, cases, trimmed, crlf);
}

}  // namespace app
'''

ALLOWED = "long Kib(const char* line) { return std::strtol(line, nullptr, 10); }\n"
ALLOW_LIST = ("# FILE | CALL | why it stays\n"
              "\n"
              "bench/bench_memory.cc | strtol | reads /proc/self/status (VmRSS | VmHWM) beside "
              "what it measures\n")

CLEAN = {
    "src/app/app.cc": ORDINARY,
    "bench/bench_memory.cc": ALLOWED,
    "tools/home_check_allow.txt": ALLOW_LIST,
}


def body(code):
    return "void f() {\n" + code + "\n}\n"


class HomeCheckTest(unittest.TestCase):
    def findings(self, changes, drop=()):
        files = {k: v for k, v in {**CLEAN, **changes}.items() if k not in drop}
        with tempfile.TemporaryDirectory() as root:
            write(root, files)
            return [f"{f}:{line}: {message}" for f, line, message in home_check.run(root)]

    def test_clean_tree_passes(self):
        self.assertEqual(self.findings({}), [])

    def test_each_raw_use_fails(self):
        for code, call, home in RAW_USES:
            with self.subTest(code=code):
                self.assertEqual(self.findings({"src/app/extra.cc": body(code)}),
                                 [f"src/app/extra.cc:2: raw {call}: use {home}"])

    def test_every_scanned_folder_and_suffix(self):
        # A hand-written folder named "generated" is read as any other.
        for path in ("testing/fakes/fake.h", "fuzz/fuzz_x.cc", "bench/bench_y.cpp",
                     "src/a/b/c.hpp", "src/internal/foo/generated/x.cc"):
            with self.subTest(path=path):
                self.assertEqual(self.findings({path: body("int v = std::stoi(s);")}),
                                 [f"{path}:2: raw stoi: use internal/numbertext"])
        self.assertEqual(self.findings({"tools/gen.cc": body("int v = std::stoi(s);"),
                                        "src/app/notes.txt": "std::stoi(s)\n"}), [])

    def test_each_home_and_generated_code_are_left_alone(self):
        # A raw use stands in the folder of its own home, and in what the generators write
        # (the build folder's generated/ and the golden copies of it).
        homes = {}
        for code, _, home in RAW_USES:
            homes.setdefault(home, []).append(code)
        self.assertEqual(self.findings({
            **{f"src/{home}/raw.cc": "".join(body(code) for code in codes)
               for home, codes in homes.items()},
            "src/internal/blanks/deeper/more.h": body("return c == ' ' || c == '\\t';"),
            "testing/kitchensink/golden/api.cc": "".join(body(c) for c, _, _ in RAW_USES),
            "build/generated/service/iot/records.cc": "".join(body(c) for c, _, _ in RAW_USES),
            "build-asan/generated/service/iot/api.cc": "".join(body(c) for c, _, _ in RAW_USES),
        }), [])

    def test_raw_use_in_another_home_fails(self):
        # Below src/internal only the home of a call's own family may make it.
        self.assertEqual(self.findings({
            "src/internal/ini/ini.cc": body("long v = std::strtol(s, nullptr, 10);"),
            "src/internal/ostext/ostext.cc": body("text[0] = std::tolower(text[0]);"),
            "src/internal/numbertextual/n.cc": body("return std::stoi(s);"),
            "src/internal/asciicase/asciicase.cc": body("return std::strerror(e);"),
        }), ["src/internal/asciicase/asciicase.cc:2: raw strerror: use internal/ostext",
             "src/internal/ini/ini.cc:2: raw strtol: use internal/numbertext",
             "src/internal/numbertextual/n.cc:2: raw stoi: use internal/numbertext",
             "src/internal/ostext/ostext.cc:2: raw tolower: use internal/asciicase"])

    def test_stream_reads_and_shifts_that_are_no_number_reading(self):
        # Only a number declared in the file, read from a stream declared in the file, counts.
        code = body("std::istringstream in(line); std::string pid; int n = 3;\n"
                    "in >> pid;\n"
                    "std::istringstream(line) >> pid;\n"
                    "std::ostringstream out; out << n;\n"
                    "unsigned v = bits >> n; int shift = 4; v = v >> shift; v >>= n;\n"
                    "struct { std::string name; int size; } rec; in >> rec.name;\n"
                    "v = v >> rec.size; v = rec.size >> 1; v = this->size_ >> n;\n"
                    "std::vector<std::vector<int>> nested; Use(in, out, nested);")
        self.assertEqual(self.findings({"src/app/extra.cc": code}), [])

    def test_number_member_declared_in_the_files_own_header(self):
        header = ("class Reader {\n  std::istream& in_;\n  int count_ = 0;\n"
                  "  std::string name_;\n};\n")
        self.assertEqual(self.findings({
            "src/app/reader.h": header,
            "src/app/reader.cc": "void Reader::Read() {\n  in_ >> name_;\n  in_ >> count_;\n}\n",
        }), ["src/app/reader.cc:3: raw >> into a number: use internal/numbertext"])

    def test_allow_list_lets_its_entry_through(self):
        # The entry names the file and the call: another call of that file, or the same call
        # in another file, is still a finding.
        self.assertEqual(self.findings({
            "bench/bench_memory.cc": ALLOWED + body("int v = std::stoi(s);"),
            "bench/bench_other.cc": ALLOWED,
        }), ["bench/bench_memory.cc:3: raw stoi: use internal/numbertext",
             "bench/bench_other.cc:1: raw strtol: use internal/numbertext"])
        # Without the list the call is a finding.
        self.assertEqual(self.findings({}, drop=("tools/home_check_allow.txt",)),
                         ["bench/bench_memory.cc:1: raw strtol: use internal/numbertext"])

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
                    self.findings({"tools/home_check_allow.txt": ALLOW_LIST + line + "\n"}),
                    [finding])

    def test_one_finding_a_line_and_kind(self):
        self.assertEqual(self.findings({"src/app/extra.cc": body(
            "int a = std::stoi(x), b = std::stoi(y); Log(std::strerror(a));")}),
            ["src/app/extra.cc:2: raw stoi: use internal/numbertext",
             "src/app/extra.cc:2: raw strerror: use internal/ostext"])

    def test_main_reports_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, {**CLEAN, "src/app/extra.cc": body("int v = std::stoi(s);")})
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(home_check.main([root]), 1)
            self.assertEqual(out.getvalue(),
                             "src/app/extra.cc:2: raw stoi: use internal/numbertext\n"
                             "home check: 1 finding(s)\n")
            os.remove(os.path.join(root, "src/app/extra.cc"))
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(home_check.main([root]), 0)
            self.assertEqual(out.getvalue(), "home check: 0 finding(s)\n")


if __name__ == "__main__":
    unittest.main()
