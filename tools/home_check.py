#!/usr/bin/env python3
"""The home check: a text rule that has a home below src/internal is called there, not written
again beside it. It judges the program that the compiler sees, not its spelling.

    python3 tools/home_check.py [--jobs N] BUILD [ROOT]

BUILD is a configured and built build folder of this project; ROOT is the source tree
(default: the CMAKE_HOME_DIRECTORY of BUILD's CMakeCache.txt). The check parses, with clang's
syntax tree (the Python binding of libclang 16, Debian's python3-clang-16), every unit that
BUILD's compile_commands.json names, with the unit's own flags (-std=c++23 read as clang 16's
-std=c++2b; __cpp_concepts announced as 202002L, so that libstdc++'s <expected> is there). A
source of the tree that the build does not compile (fuzz/ outside a fuzz build) is parsed with
the flags of the build's test units. CMake's precompiled header (cmake_pch.hxx) is made once
into clang's own and read by each unit whose flags agree with the header's: the same flags but
where headers are found, warnings and debug information, and every macro of the header's
defined alike (a unit may define more). A unit whose flags differ, or that does not parse with
it, reads the header as text, so that the findings are the same.

Units are parsed side by side, each in a process of its own, so that a worker holds one unit's
memory (at most some 0.7 GiB on this tree) and not the peak of those before it. The workers are
N (--jobs N; CTest passes the slots it keeps for the check), else one a core, but never more
than the cores this process may use, nor than Linux's MemAvailable holds at UNIT_MEMORY each;
never fewer than one.

What counts is what stands in the project's own files: below ROOT, outside any build folder (a
folder with a CMakeCache.txt) and outside the generators' golden/ copies, whatever the file's
suffix. A third-party header's own uses never count (yaml-cpp's conversions, cpp-httplib's
number reading), nor do the generator's outputs in BUILD/generated/: they are held to the
generator's tests. A use written inside a macro (in its body or given as its argument) counts
where the macro is expanded. The check prints one line per raw use:

    FILE:LINE: raw CALL: use HOME

A raw use is allowed only in its own home's folder, src/HOME/ and below: the number reading
of internal/numbertext, say, but not in internal/ini or any other package under src/internal.
A unit that does not parse is a finding itself, at the first error's place:

    FILE:LINE: does not parse (unit UNIT): MESSAGE

The raw uses. A function counts however it is reached: called directly, through a pointer, a
reference or an alias, a using-declaration or `using namespace`; it counts when it is the
library's own (declared outside the project, outside any class), so a member named like one
(`int stoi(...)` in a struct, `conv.stoi(x)`) and the texts of comments, strings and log lines
never count.

- reading a number, home internal/numbertext: the sto*, strto*, wcsto*, ato* and scanf families
  (stoi ... stold, strtol ... strtoumax, atoi ... atof, scanf, sscanf, fscanf, vscanf, vsscanf,
  vfscanf and their wide forms) and from_chars; a stream's extraction into an arithmetic type
  other than a character (`in >> n`, whatever the stream's declared spelling: CALL ">> into a
  number"); a std::istream_iterator of such a type (CALL "istream_iterator of a number"); a
  regular expression's capture into such a type (RE2's FullMatch, PartialMatch, Consume,
  FindAndConsume given a pointer to one, an RE2::Arg made of one, RE2::Hex, Octal, CRadix:
  CALL "regex capture into a number");
- the text of an error number, home internal/ostext: strerror, strerror_r, strerror_l, perror;
  the message() of a std::error_code, std::error_condition or std::error_category, however it
  was made (CALL "error_code::message", "error_condition::message", "error_category::message");
  the what() of an object whose class is or derives from std::system_error, such as
  std::filesystem::filesystem_error (CALL "CLASS::what"); a host-name lookup's text is
  internal::ostext::LookupText, so gai_strerror is none, nor are the texts of other libraries'
  own error codes (curl_easy_strerror, zip_strerror);
- character classes and case, home internal/asciicase: the classes and case conversions of
  <cctype> and <cwctype> and their <locale> forms (isalpha, isdigit, isalnum, isupper,
  islower, isxdigit, isprint, ispunct, iscntrl, isgraph, toupper, tolower, their isw*/tow*
  forms, iswctype, towctrans), which depend on the locale, and strcasecmp, strncasecmp,
  strcasestr;
- blanks, home internal/blanks: isspace, iswspace, isblank, iswblank, and a "blank set" (two
  or more different blank characters, space, \\t, \\n, \\r, \\v, \\f, none twice, with a space or
  a tab among them), however it is kept:
  - a string literal of them given to a search for a set (find_first_of, find_first_not_of,
    find_last_of, find_last_not_of, strspn, strcspn, strpbrk, strchr, strrchr, memchr and
    their wide forms), directly, in parentheses or braces, or as a string made of it;
  - a named variable or data member of any type made of such a literal, with `=`, braces or
    parentheses: a finding where it is declared when it is a constant (constexpr, or of static
    storage: namespace or class scope, `static`), or when it is used as a set (given to such a
    search, to strtok, strtok_r or strsep, to a std:: algorithm, searched with find, contains
    or count for a character, walked by a range for); a blank-only test input in a local
    variable or a data member, given to the code under test, is no finding;
  - a braced list whose character literals are all blanks, two or more different ones,
    `{' ', '\\t'}` (with a ',' among them it is a set of separators, no finding);
  - a `switch` whose character case labels are all blanks, two or more different ones;
  - a chain of comparisons of one expression with blank characters, `c == ' ' || c == '\\t'`
    (or `c != ' ' && c != '\\t'`), either side, with or without parentheses, unless the same
    chain also compares that expression with something else (`(c >= 0x20 && c <= 0x7e) ||
    c == '\\t'` is a set of printable characters); the range of ASCII white space, `c >= '\\t'
    && c <= '\\r'` (or 9 and 13), the constant on either side (`'\\t' <= c`);
  - strtok, strtok_r or strsep given such a set;
  - a "Unicode blank set": three or more of the non-ASCII Unicode white space characters
    (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) in one
    string literal, braced list, switch or chain of comparisons, as characters or as
    hexadecimal numbers of four or more digits;
- time text, home internal/timetext: strftime, wcsftime, std::put_time;
- quoting, home internal/quote: std::quoted;
- hex, home internal/digest: a format's hex conversion of a byte (a literal holding "%02x",
  "%.2x", "%02hhx" or "{:02x}", either case, as its pieces join (`"%02" PRIx8`), given to a
  formatting function: fmt's and
  std::format's, the printf family: CALL "hex conversion") and a hex digit table (a literal
  that is "0123456789abcdef", its upper case, or both, indexed directly or through the
  variable it makes: CALL "hex digit table"); the same literal as test data is none;
- base64, home internal/base64: the base64 alphabet written out (a literal holding
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" and then "+/" or "-_", its
  64 characters alone: not the start or the end of a longer run of letters, digits and
  "+/-_.~", as the URL unreserved set "...0123456789-_.~" is; padding may follow: CALL
  "base64 alphabet");
- the name of a type, home internal/typetext: __cxa_demangle;
- cleaning a path, home internal/cleanpath: std::filesystem::path's lexically_normal.

Left to review, because no call shows it in the tree: a hand-written digit loop (reading a
number, hex digit values), a hand-written case conversion or class test (`c - 'a' + 'A'`,
`c >= 'a' && c <= 'z'`), and what a template does with a type only its callers give it.

The allow-list, tools/home_check_allow.txt, names the raw uses that stay, one a line:

    FILE | CALL | why it stays, in one line

CALL is the name the finding prints after "raw"; the entry lets every such finding of FILE
through. An entry without a reason, or one that lets nothing through, is itself a finding
(at the allow-list's line), so that the list holds only what is still true.

A last line counts the findings. Exit status 0 when there is no finding, 1 otherwise, 2 when
BUILD is no build folder with a compile_commands.json or libclang 16 is missing (the message
says what to install).
"""
import functools
import json
import multiprocessing
import os
import re
import shlex
import sys
import tempfile
from dataclasses import dataclass

ALLOW_FILE = "tools/home_check_allow.txt"
SKIPPED_FOLDER_NAMES = ("golden",)
SOURCE_SUFFIXES = (".cc", ".cpp", ".cxx", ".c")
UNCOMPILED_TOPS_SKIPPED = ("tools", "docs", "scripts", "cmake")
DEBIAN_BINDING = "/usr/lib/python3/dist-packages"
NEEDS_CLANG = ("the home check needs libclang 16 and its Python binding: apt-get install "
               "python3-clang-16 libclang1-16 libclang-common-16-dev (scripts/setup.sh)")

NUMBERTEXT = "internal/numbertext"
OSTEXT = "internal/ostext"
TYPETEXT = "internal/typetext"
CLEANPATH = "internal/cleanpath"
BLANKS = "internal/blanks"
ASCIICASE = "internal/asciicase"
TIMETEXT = "internal/timetext"
QUOTE = "internal/quote"
DIGEST = "internal/digest"
BASE64 = "internal/base64"

EXTRACTION = ">> into a number"
ISTREAM_ITERATOR = "istream_iterator of a number"
REGEX_CAPTURE = "regex capture into a number"
BLANK_SET = "blank set"
UNICODE_BLANK_SET = "Unicode blank set"
HEX_CONVERSION = "hex conversion"
HEX_TABLE = "hex digit table"
BASE64_ALPHABET = "base64 alphabet"


def _family(home, *names):
    return {n: home for n in names}


# The library's own functions (declared outside the project, not in a class) and their homes.
RAW_FUNCTIONS = {
    **_family(NUMBERTEXT, "from_chars",
              *("sto" + s for s in ("i", "l", "ll", "ul", "ull", "d", "f", "ld")),
              *(p + s for p in ("strto", "wcsto")
                for s in ("l", "ll", "ul", "ull", "d", "f", "ld", "imax", "umax")),
              "atoi", "atol", "atoll", "atof",
              *(p + "scanf" for p in ("", "s", "f", "v", "vs", "vf")),
              *(p + "wscanf" for p in ("", "s", "f", "v", "vs", "vf"))),
    **_family(OSTEXT, "strerror", "strerror_r", "strerror_l", "perror"),
    **_family(ASCIICASE,
              *(p + c for p in ("is", "isw") for c in ("alpha", "digit", "alnum", "upper",
                                                        "lower", "xdigit", "print", "punct",
                                                        "cntrl", "graph")),
              "iswctype", "toupper", "tolower", "towupper", "towlower", "towctrans",
              "strcasecmp", "strncasecmp", "strcasestr"),
    **_family(BLANKS, "isspace", "iswspace", "isblank", "iswblank"),
    **_family(TYPETEXT, "__cxa_demangle"),
    **_family(TIMETEXT, "strftime", "wcsftime", "put_time"),
    **_family(QUOTE, "quoted"),
}
# Searches for a set: the member functions whose first argument is the set, and the free
# functions with the index of their set argument.
SET_SEARCH_METHODS = ("find_first_of", "find_first_not_of", "find_last_of", "find_last_not_of")
SET_SEARCH_FUNCTIONS = {"strspn": 1, "strcspn": 1, "strpbrk": 1, "wcsspn": 1, "wcscspn": 1,
                        "wcspbrk": 1, "strchr": 0, "strrchr": 0, "memchr": 0, "wcschr": 0,
                        "wcsrchr": 0, "wmemchr": 0, "strtok": 1, "strtok_r": 1, "strsep": 1,
                        "wcstok": 1}
MEMBERSHIP_METHODS = ("find", "contains", "count")
REGEX_MATCHES = ("FullMatch", "PartialMatch", "Consume", "FindAndConsume", "FullMatchN",
                 "PartialMatchN", "ConsumeN", "FindAndConsumeN")
REGEX_RADIX = ("Hex", "Octal", "CRadix")

FORMAT_FUNCTIONS = ("format", "format_to", "format_to_n", "formatted_size", "print", "println",
                    "vformat", "runtime", "sprintf", "snprintf", "printf", "fprintf",
                    "dprintf", "asprintf", "swprintf", "wprintf", "fwprintf")
BLANK_CHARS = frozenset(" \t\n\r\v\f")
UNICODE_BLANKS = frozenset([0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F,
                            0x205F, 0x3000])
HEX_FORMAT = re.compile(r"%(?:0?2|\.2)(?:hh)?[xX]|%hh[xX]|\{\d*:(?:0>?)?2[xX]\}")
# A character or number literal's token.
SPELT_TOKEN = re.compile(r"(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)+'|\.?\d[\w'.]*")
HEX_TABLES = {"0123456789abcdef", "0123456789ABCDEF", "0123456789abcdefABCDEF",
              "0123456789ABCDEFabcdef"}
BASE64_RUN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
# The alphabet is its 64 characters: not the start or the end of a longer set of them (the URL
# unreserved characters, "...0123456789-_.~"); padding may follow.
BASE64_ALPHABETS = re.compile(r"(?<![\w+/.~-])" + BASE64_RUN + r"(?:\+/|-_)(?![\w+/.~-])")


def load_clang():
    """The clang.cindex module, found in Debian's own Python packages when this Python does
    not see them (a python3 of another install)."""
    try:
        import clang.cindex as ci  # noqa: F401
    except ImportError:
        if os.path.isdir(os.path.join(DEBIAN_BINDING, "clang")):
            sys.path.append(DEBIAN_BINDING)
        try:
            import clang.cindex as ci  # noqa: F811
        except ImportError:
            return None
    return ci


# ---- literals --------------------------------------------------------------------------------

SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f", "a": "\a", "b": "\b",
                  "\\": "\\", "'": "'", '"': '"', "?": "?"}


def decode_escapes(body, wide):
    """The characters a literal's body stands for (bytes that are not UTF-8 as U+DC80-U+DCFF)."""
    if "\\" not in body:
        return body
    out = bytearray()
    chars = []

    def put_code(cp):
        if wide:
            chars.append(chr(cp))
        else:
            out.extend(chr(cp).encode("utf-8", "surrogatepass"))

    def put_unit(v):
        if wide:
            chars.append(chr(v) if v <= 0x10FFFF else "\ufffd")
        else:
            out.append(v & 0xFF)

    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            put_code(ord(c))
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            put_code(ord(SIMPLE_ESCAPES[e]))
            i += 2
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            put_unit(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "uU":
            n = 4 if e == "u" else 8
            try:
                put_code(int(body[i + 2:i + 2 + n], 16))
            except ValueError:
                put_code(0xFFFD)
            i += 2 + n
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            put_unit(int(m.group(0), 8))
            i += 1 + len(m.group(0))
        else:
            put_code(ord(e))
            i += 2
    if wide:
        return "".join(chars)
    return bytes(out).decode("utf-8", "surrogateescape")


LITERAL_TOKEN = re.compile(r'(u8|u|U|L)?(R)?(["\'])', re.S)


def literal_value(spelling):
    """The characters of one string or character literal token, or None."""
    m = LITERAL_TOKEN.match(spelling)
    if not m:
        return None
    prefix, raw, quote = m.groups()
    rest = spelling[m.end():]
    if raw:
        open_paren = rest.find("(")
        delim = rest[:open_paren]
        end = rest.rfind(")" + delim + '"')
        return rest[open_paren + 1:end] if open_paren >= 0 and end >= 0 else None
    end = rest.rfind(quote)
    if end < 0:
        return None
    return decode_escapes(rest[:end], prefix in ("u", "U", "L"))


SPELLED_PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"', re.S)


def spelled_value(spelling):
    """The characters of a string literal as clang writes it out (a cursor's spelling): one
    prefix, escapes, and pieces split by "" where a hex escape ends before a hex digit."""
    m = re.match(r'(u8|u|U|L)?(?=")', spelling)
    if not m:
        return None
    wide, pos, parts = m.group(1) in ("u", "U", "L"), m.end(), []
    while pos < len(spelling):
        piece = SPELLED_PIECE.match(spelling, pos)
        if not piece:
            return None
        parts.append(decode_escapes(piece.group(1), wide))
        pos = piece.end()
    return "".join(parts) if parts else None


def is_blank_set(s):
    """Whether a literal's characters spell out a set of blanks."""
    return (len(s) >= 2 and set(s) <= BLANK_CHARS and len(set(s)) == len(s)
            and bool(set(s) & {" ", "\t"}))


def blank_chars_set(chars):
    """Whether a collection of single characters is a blank set."""
    return len(chars) >= 2 and set(chars) <= BLANK_CHARS and bool(set(chars) & {" ", "\t"})


# ---- the project's files ---------------------------------------------------------------------

class Files:
    """Which files are the project's own, and their paths as findings name them."""

    def __init__(self, root, build):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self._cache = {}

    def rel(self, name):
        """The path relative to ROOT of a project file, or None."""
        if name in self._cache:
            return self._cache[name]
        path = os.path.realpath(name)
        rel = None
        if path.startswith(self.root + os.sep) and not (
                path == self.build or path.startswith(self.build + os.sep)):
            rel = os.path.relpath(path, self.root).replace(os.sep, "/")
            parts = rel.split("/")
            if any(p in SKIPPED_FOLDER_NAMES for p in parts[:-1]) or self._in_build(parts):
                rel = None
        self._cache[name] = rel
        return rel

    def _in_build(self, parts):
        folder = self.root
        for p in parts[:-1]:
            folder = os.path.join(folder, p)
            if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
                return True
        return False


# ---- one unit --------------------------------------------------------------------------------

@dataclass
class Unit:
    file: str  # absolute
    directory: str
    args: list  # the compiler's arguments, without the compiler, -c FILE and -o OBJECT


PCH_HEADER_SUFFIX = "cmake_pch.hxx"
# Flags that take their value as the next argument, and those of them that a precompiled
# header and the unit reading it need not share (where headers are found).
VALUE_FLAGS = ("-include", "-x", "-I", "-isystem", "-iquote", "-idirafter", "-D", "-U",
               "-o", "-MF", "-MT", "-MQ")
PATH_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")
CLANG_TAIL = ["-U__cpp_concepts", "-D__cpp_concepts=202002L", "-Wno-everything",
              "-ferror-limit=5"]


def pch_header(args):
    """The g++ precompiled header (CMake's cmake_pch.hxx) that a unit's flags include, or
    None."""
    for i in range(len(args) - 1):
        if args[i] == "-include" and args[i + 1].endswith(PCH_HEADER_SUFFIX):
            return args[i + 1]
    return None


def flag_family(flag):
    """What a flag sets, of which the last flag given holds: -O2 and -O0 set one thing, as do
    -fexceptions and -fno-exceptions."""
    if flag.startswith("-O"):
        return "-O"
    if flag.startswith(("-fno-", "-mno-")):
        return flag[:2] + flag[5:].split("=")[0]
    return flag.split("=")[0]


def pch_signature(args):
    """What a precompiled header and a unit that reads it must agree on: ({what a flag sets:
    the flag that holds} of the flags but include paths, macros, warnings, debug information
    and the header's own inclusion; {macro: definition}; {macros undefined})."""
    kept, defined, undefined = {}, {}, set()
    i = 0
    while i < len(args):
        a = args[i]
        value = args[i + 1] if a in VALUE_FLAGS and i + 1 < len(args) else None
        i += 2 if value is not None else 1
        flag = a if value is None else a + value
        if flag.startswith("-D"):
            name, _, definition = flag[2:].partition("=")
            defined[name] = definition or "1"
        elif flag.startswith("-U"):
            undefined.add(flag[2:])
        elif a in ("-include", "-x") or flag.startswith(PATH_FLAGS) or \
                flag.startswith(("-W", "-g", "--param")):
            continue
        else:
            kept[flag_family(flag)] = flag
    return kept, defined, undefined


def takes_pch(unit_args, header_args):
    """Whether a unit can read the precompiled header made with `header_args`: the same flags
    but where headers are found, and every macro of the header's defined alike (a unit may
    define more, as g++ let it)."""
    kept, defined, undefined = pch_signature(unit_args)
    h_kept, h_defined, h_undefined = pch_signature(header_args)
    return kept == h_kept and h_undefined <= undefined and all(
        defined.get(name) == value and name not in undefined for name, value in h_defined.items())


def clang_args(unit, pch=None):
    """The unit's flags as libclang 16 takes them, and the unsaved files they name. `pch` is
    clang's own precompiled header of the g++ one the unit includes, where the unit can read
    it; else the header is read as text."""
    out, unsaved = [], []
    args = unit.args
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-include" and i + 1 < len(args) and args[i + 1].endswith(PCH_HEADER_SUFFIX):
            header = args[i + 1]
            i += 2
            if pch is not None:
                out += ["-include-pch", pch]
                continue
            # A precompiled header of g++'s: clang reads the header itself, under a name
            # beside which no .gch lies.
            try:
                with open(header, encoding="utf-8") as f:
                    text = f.read()
            except OSError:
                text = ""
            unsaved.append((header + ".qmv.hxx", text))
            out += ["-include", header + ".qmv.hxx"]
            continue
        if a in ("-Winvalid-pch",) or a.startswith("--param"):
            i += 1
            continue
        if a.startswith("-std=") and a.endswith("23"):
            a = a[:-2] + "2b"
        out.append(a)
        i += 1
    return out + CLANG_TAIL, unsaved


def without_pair(args, first, second=None):
    """`args` without each `first` and the argument after it (when that is `second`)."""
    out, i = [], 0
    while i < len(args):
        if args[i] == first and i + 1 < len(args) and second in (None, args[i + 1]):
            i += 2
            continue
        out.append(args[i])
        i += 1
    return out


def header_flags(units):
    """{g++ precompiled header: the flags it is made with}: those of the build's own entry for
    it (CMake's cmake_pch.hxx.cxx, compiled as a header), else those of its first reader."""
    out = {}
    for u in units:
        header = pch_header(u.args)
        if header is not None and (u.file == header + ".cxx" or header not in out):
            out[header] = without_pair(u.args, "-x", "c++-header")
    return out


def readings(units, flags, made):
    """(unit, clang's precompiled header it reads or None), the largest units first.
    `flags` holds each g++ header's own flags, `made` clang's header of each that was made."""
    out = []
    for u in sorted(units, key=unit_size, reverse=True):
        header = pch_header(u.args)
        agrees = header is not None and takes_pch(u.args, flags[header])
        out.append((u, made.get(header) if agrees else None))
    return out


def make_pch(job):
    """Clang's precompiled header of one g++ header, saved at `out`; None when it does not
    build (its readers then read the header as text)."""
    header, args, directory, out = job
    ci = load_clang()
    flags, _ = clang_args(Unit(header, directory, without_pair(args, "-include", header)))
    cwd = os.getcwd()
    try:
        os.chdir(directory)
        # A complete unit, not an incomplete one: clang 16 then reads it without the
        # "multiple overloads of '__va_list_tag'" error that an incomplete one gives.
        tu = ci.Index.create().parse(header, args=["-x", "c++-header", *flags])
        if any(d.severity >= 3 for d in tu.diagnostics):
            return header, None
        tu.save(out)
    except (ci.TranslationUnitLoadError, ci.TranslationUnitSaveError):
        return header, None
    finally:
        os.chdir(cwd)
    return header, out


_KIND_NAMES = {}


def kn(x):
    """The kind's name of a cursor or a type; "UNKNOWN" for a kind this binding does not know."""
    names = _KIND_NAMES.get(type(x))
    if names is None:
        kinds = type(x.kind)
        names = {k.value: k.name for k in kinds._kinds if k is not None}
        _KIND_NAMES[type(x)] = names
    return names.get(x._kind_id, "UNKNOWN")


def _is_kind(c, *names):
    return kn(c) in names


BINARY_OPERATORS = frozenset((
    "==", "!=", "||", "&&", "<=", ">=", "<", ">", "<<", ">>", "+", "-", "*", "/", "%", "&", "|",
    "^", "=", "+=", "-=", ",", "<=>", "|=", "&=", "^=", "<<=", ">>=", "*=", "/=", "%="))
MIRRORED = {"==": "==", "!=": "!=", "<=": ">=", ">=": "<=", "<": ">", ">": "<"}
TRANSPARENT = ("UNEXPOSED_EXPR", "PAREN_EXPR", "CXX_FUNCTIONAL_CAST_EXPR", "CSTYLE_CAST_EXPR",
               "CXX_STATIC_CAST_EXPR", "CXX_CONST_CAST_EXPR")
CHAR_KINDS = ("CHAR_U", "UCHAR", "CHAR16", "CHAR32", "CHAR_S", "SCHAR", "WCHAR")
ARITHMETIC_KINDS = ("BOOL", "USHORT", "UINT", "ULONG", "ULONGLONG", "UINT128", "SHORT", "INT",
                    "LONG", "LONGLONG", "INT128", "FLOAT", "DOUBLE", "LONGDOUBLE", "FLOAT128",
                    "HALF", "FLOAT16")
INLINE_NAMESPACES = ("__cxx11", "_V2", "__1")


def qualified(cursor):
    """A declaration's qualified name, without libstdc++'s inline namespaces."""
    parts = []
    c = cursor
    while c is not None and kn(c) != "TRANSLATION_UNIT":
        if c.spelling and c.spelling not in INLINE_NAMESPACES:
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def arithmetic(t):
    """Whether a type (its canonical form) is arithmetic and not a character."""
    k = kn(t.get_canonical())
    return k in ARITHMETIC_KINDS


def pointee_arithmetic(t):
    t = t.get_canonical()
    return kn(t) == "POINTER" and arithmetic(t.get_pointee())


def operands(c):
    """The children of an expression but references to names and default arguments."""
    return [k for k in c.get_children()
            if kn(k) not in ("TYPE_REF", "NAMESPACE_REF", "TEMPLATE_REF")
            and k.location.file is not None]


def strip_type(t):
    t = t.get_canonical()
    while kn(t) in ("LVALUEREFERENCE", "RVALUEREFERENCE", "POINTER"):
        t = t.get_pointee().get_canonical()
    return t


class Walker:
    """The raw uses in one parsed unit."""

    def __init__(self, ci, tu, files):
        self.ci = ci
        self.tu = tu
        self.files = files
        self.hits = set()  # (rel, line, call, home)
        self.blank_vars = {}  # USR -> (rel, line, constant)
        self.set_uses = set()  # USRs of variables used as sets
        self.hex_vars = {}  # USR -> (rel, line) of a variable made of a hex digit table
        self.indexed = set()  # USRs of variables that are indexed

    # ---- helpers -------------------------------------------------------------------------

    def where(self, c):
        loc = c.location
        if loc.file is None:
            return None
        rel = self.files.rel(loc.file.name)
        return (rel, loc.line) if rel else None

    def hit(self, c, call, home):
        at = self.where(c)
        if at:
            self.hits.add((at[0], at[1], call, home))

    def foreign(self, decl):
        """Whether a declaration is the library's: declared outside the project."""
        if decl is None or decl.location.file is None:
            return decl is not None
        return self.files.rel(decl.location.file.name) is None

    def tokens(self, c):
        return [t.spelling for t in c.get_tokens()]

    def literal(self, c):
        """The value of a string literal, or None: as clang spells it, so that a literal
        written in a macro's body, or joined with one (`"%02" PRIx8`), has its value too."""
        return spelled_value(c.spelling) if c.spelling else None

    def token(self, c):
        """The text of the one token a literal is written as, or None: the token where it
        starts, so that a literal written in a macro's body (whose extent runs from there to
        the expansion, perhaps in another file) is read where it is spelt."""
        start = c.extent.start
        toks = [t.spelling for t in self.tu.get_tokens(
            extent=self.ci.SourceRange.from_locations(start, start))]
        return toks[0] if toks and SPELT_TOKEN.fullmatch(toks[0]) else None

    def char_value(self, c):
        """The code point of a character literal, or None."""
        tok = self.token(c)
        v = literal_value(tok) if tok else None
        return ord(v) if v is not None and len(v) == 1 else None

    def int_value(self, c, hex_only=False):
        tok = self.token(c)
        if tok is None:
            return None
        m = re.fullmatch(r"(0[xX][0-9a-fA-F']+|\d[\d']*)[uUlLzZ]*", tok)
        if not m:
            return None
        text = m.group(1).replace("'", "")
        if hex_only and not (text[:2].lower() == "0x" and len(text) - 2 >= 4):
            return None
        return int(text, 0) if not text.startswith("0") or text[:2].lower() == "0x" \
            or text == "0" else int(text, 8)

    def strip(self, c):
        """The expression under implicit conversions, parentheses and casts."""
        while _is_kind(c, *TRANSPARENT):
            kids = list(c.get_children())
            if not kids:
                break
            c = kids[-1] if kn(c).endswith("CAST_EXPR") else kids[0]
        return c

    def value(self, c, unicode=False):
        """The code point a case label or comparison operand stands for, or None: a character
        literal, or (for the Unicode blanks) a hexadecimal number of four or more digits."""
        c = self.strip(c)
        if kn(c) == "CHARACTER_LITERAL":
            return self.char_value(c)
        if unicode and kn(c) == "INTEGER_LITERAL":
            return self.int_value(c, hex_only=True)
        return None

    def binop(self, c):
        """The operator of a binary operator cursor, or None."""
        kids = list(c.get_children())
        if len(kids) != 2:
            return None, kids
        rng = self.ci.SourceRange.from_locations(kids[0].extent.end, kids[1].extent.start)
        for t in self.tu.get_tokens(extent=rng):
            if t.spelling in BINARY_OPERATORS:
                return t.spelling, kids
        # Written in a macro's body, where the left operand's extent ends at the expansion:
        # the operator is the token spelt just before the right operand's first.
        rng = self.ci.SourceRange.from_locations(c.extent.start, kids[1].extent.start)
        toks = [t.spelling for t in self.tu.get_tokens(extent=rng)]
        if len(toks) >= 2 and toks[-2] in BINARY_OPERATORS:
            return toks[-2], kids
        return None, kids

    # ---- the walk ------------------------------------------------------------------------

    def run(self):
        sys.setrecursionlimit(max(20000, sys.getrecursionlimit()))
        for top in self.tu.cursor.get_children():
            f = top.location.file
            if f is not None and self.files.rel(f.name):
                self.visit(top, [])
        for usr, (rel, line) in self.hex_vars.items():
            if usr in self.indexed:
                self.hits.add((rel, line, HEX_TABLE, DIGEST))
        for usr, (rel, line, constant) in self.blank_vars.items():
            if constant or usr in self.set_uses:
                self.hits.add((rel, line, BLANK_SET, BLANKS))
        return self.hits

    def visit(self, c, stack):
        kind = kn(c)
        handler = getattr(self, "on_" + kind, None)
        if handler is not None:
            handler(c, stack)
        stack.append(c)
        for child in c.get_children():
            self.visit(child, stack)
        stack.pop()

    # Function references: the library's own functions, however reached.
    def on_DECL_REF_EXPR(self, c, stack):
        name = c.spelling
        ref = c.referenced
        if name in RAW_FUNCTIONS and ref is not None \
                and kn(ref) in ("FUNCTION_DECL", "FUNCTION_TEMPLATE") and self.foreign(ref):
            self.hit(c, name, RAW_FUNCTIONS[name])
        if ref is not None and kn(ref) == "VAR_DECL":
            self.variable_use(c, ref, stack)

    def on_OVERLOADED_DECL_REF(self, c, stack):
        name = c.spelling
        if name not in RAW_FUNCTIONS or (stack and kn(stack[-1]) == "USING_DECLARATION"):
            return
        lib = self.ci.conf.lib
        n = lib.clang_getNumOverloadedDecls(c)
        decls = [lib.clang_getOverloadedDecl(c, i) for i in range(n)]
        if decls and all(self.foreign(d) for d in decls) and not any(
                kn(d) == "CXX_METHOD" for d in decls):
            self.hit(c, name, RAW_FUNCTIONS[name])

    def on_CALL_EXPR(self, c, stack):
        ref = c.referenced
        if ref is None:
            return
        rk = kn(ref)
        name = ref.spelling
        if rk == "CXX_METHOD" and self.foreign(ref):
            parent = ref.semantic_parent.spelling if ref.semantic_parent else ""
            if name == "operator>>" and parent == "basic_istream":
                self.extraction(c, ref)
            elif name == "message" and parent in ("error_code", "error_condition",
                                                  "error_category"):
                self.hit(c, parent + "::message", OSTEXT)
            elif name == "what":
                self.system_error_what(c)
            elif name == "lexically_normal" and qualified(ref.semantic_parent) == \
                    "std::filesystem::path":
                self.hit(c, "lexically_normal", CLEANPATH)
            elif parent == "RE2" and (name in REGEX_MATCHES or name in REGEX_RADIX):
                if name in REGEX_RADIX or any(pointee_arithmetic(a.type)
                                              for a in c.get_arguments()):
                    self.hit(c, REGEX_CAPTURE, NUMBERTEXT)
            if name == "operator[]":
                self.index_object(c)
            if name in SET_SEARCH_METHODS:
                args = list(c.get_arguments())
                if args:
                    self.set_argument(args[0])
            elif name in MEMBERSHIP_METHODS:
                self.membership(c)
        elif rk == "CONSTRUCTOR" and self.foreign(ref):
            cls = ref.semantic_parent
            if cls is not None and cls.spelling == "istream_iterator":
                t = c.type.get_canonical()
                if t.get_num_template_arguments() > 0 and \
                        arithmetic(t.get_template_argument_type(0)):
                    self.hit(c, ISTREAM_ITERATOR, NUMBERTEXT)
            elif cls is not None and cls.spelling == "Arg" and \
                    cls.semantic_parent is not None and cls.semantic_parent.spelling == "RE2":
                if any(pointee_arithmetic(a.type) for a in c.get_arguments()):
                    self.hit(c, REGEX_CAPTURE, NUMBERTEXT)
        elif rk == "FUNCTION_DECL" and name == "operator>>" and self.foreign(ref):
            self.extraction(c, ref)  # a stream made on the spot: the rvalue extraction
        elif rk in ("FUNCTION_DECL", "FUNCTION_TEMPLATE") and name in SET_SEARCH_FUNCTIONS \
                and self.foreign(ref):
            args = list(c.get_arguments())
            k = SET_SEARCH_FUNCTIONS[name]
            if len(args) > k:
                self.set_argument(args[k])

    def extraction(self, c, ref):
        """`in >> n`: the last parameter of the stream's operator is a reference to a
        number."""
        params = list(ref.type.argument_types())
        if params and kn(params[-1]) == "LVALUEREFERENCE" and arithmetic(params[-1].get_pointee()):
            self.hit(c, EXTRACTION, NUMBERTEXT)

    def system_error_what(self, c):
        kids = list(c.get_children())
        if not kids or kn(kids[0]) != "MEMBER_REF_EXPR":
            return
        obj = list(kids[0].get_children())
        node = obj[0] if obj else None
        # The object as written, under the conversion to the base class that declares what().
        while node is not None:
            name = self.derives_from_system_error(strip_type(node.type).get_declaration())
            if name:
                self.hit(c, name + "::what", OSTEXT)
                return
            if kn(node) not in TRANSPARENT:
                return
            inner = list(node.get_children())
            node = inner[0] if inner else None

    def derives_from_system_error(self, decl, depth=0):
        """The class's name when it is or derives from std::system_error, else None."""
        if decl is None or kn(decl) not in ("CLASS_DECL", "STRUCT_DECL",
                                                  "CLASS_TEMPLATE") or depth > 8:
            return None
        if qualified(decl) == "std::system_error":
            return decl.spelling
        definition = decl.get_definition() or decl
        for base in definition.get_children():
            if kn(base) == "CXX_BASE_SPECIFIER":
                if self.derives_from_system_error(strip_type(base.type).get_declaration(),
                                                  depth + 1):
                    return decl.spelling
        return None

    # Blank sets -------------------------------------------------------------------------

    def set_argument(self, arg):
        """An argument that a search takes as a set: a blank literal, or a variable."""
        c = self.strip(arg)
        while kn(c) in ("CALL_EXPR", "INIT_LIST_EXPR") and (
                kn(c) == "INIT_LIST_EXPR"
                or (c.referenced is not None and kn(c.referenced) == "CONSTRUCTOR")):
            kids = operands(c)
            if len(kids) != 1:
                break
            c = self.strip(kids[0])
        if kn(c) == "STRING_LITERAL":
            v = self.literal(c)
            if v is not None and is_blank_set(v):
                self.hit(c, BLANK_SET, BLANKS)

    def index_object(self, call):
        """`table[i]` of a class with operator[]: the object is indexed."""
        for k in call.get_children():
            k = self.strip(k)
            if kn(k) == "DECL_REF_EXPR" and k.referenced is not None \
                    and kn(k.referenced) == "VAR_DECL":
                self.indexed.add(k.referenced.get_usr())
                return

    def membership(self, call):
        """`set.find(c)`, `set.contains(c)`, `set.count(c)`: the object is searched for a
        character."""
        kids = list(call.get_children())
        args = list(call.get_arguments())
        if not kids or kn(kids[0]) != "MEMBER_REF_EXPR" or len(args) < 1:
            return
        if kn(strip_type(self.strip(args[0]).type)) not in CHAR_KINDS:
            return
        obj = list(kids[0].get_children())
        if obj:
            target = self.strip(obj[0])
            if kn(target) in ("DECL_REF_EXPR", "MEMBER_REF_EXPR") and \
                    target.referenced is not None and \
                    kn(target.referenced) in ("VAR_DECL", "FIELD_DECL"):
                self.set_uses.add(target.referenced.get_usr())
            else:
                self.set_argument(obj[0])  # a string made on the spot of a literal

    def variable_use(self, c, var, stack):
        """A variable used as a set: given to a set search or a std:: algorithm, walked by a
        range for."""
        usr = var.get_usr()
        for k in range(len(stack) - 1, -1, -1):
            a = stack[k]
            kind = kn(a)
            if kind in ("COMPOUND_STMT", "VAR_DECL", "FIELD_DECL", "RETURN_STMT", "IF_STMT",
                        "WHILE_STMT"):
                if kind in ("VAR_DECL", "FIELD_DECL") and a.get_usr() == usr:
                    return
                break
            if kind == "CXX_FOR_RANGE_STMT":
                self.set_uses.add(usr)
                return
            if kind == "CALL_EXPR" and a.referenced is not None and self.set_user(a.referenced):
                self.set_uses.add(usr)
                return

    def set_user(self, ref):
        """Whether a call takes a set: a set search, strtok and the like, or a std::
        algorithm (std::find, std::any_of, std::ranges::contains)."""
        name = ref.spelling
        if name in SET_SEARCH_METHODS or name in SET_SEARCH_FUNCTIONS:
            return True
        if kn(ref) not in ("FUNCTION_DECL", "FUNCTION_TEMPLATE", "CXX_METHOD") \
                or not self.foreign(ref) or ref.location.file is None:
            return False
        where = ref.location.file.name
        return any(f"/bits/{h}" in where for h in ("stl_algo", "algorithmfwd", "ranges_algo",
                                                   "ranges_util"))

    def on_MEMBER_REF_EXPR(self, c, stack):
        ref = c.referenced
        if ref is not None and kn(ref) == "FIELD_DECL":
            self.variable_use(c, ref, stack)

    def on_FIELD_DECL(self, c, stack):
        self.on_VAR_DECL(c, stack)  # a data member's initializer; never of static storage

    def on_VAR_DECL(self, c, stack):
        kids = [k for k in c.get_children() if kn(k) not in ("TYPE_REF", "TEMPLATE_REF",
                                                                    "NAMESPACE_REF")]
        if not kids:
            return
        init = self.strip(kids[-1])
        while kn(init) in ("CALL_EXPR", "INIT_LIST_EXPR"):
            inner = operands(init)
            if len(inner) != 1:
                break
            init = self.strip(inner[0])
        value = self.literal(init) if kn(init) == "STRING_LITERAL" else None
        at = self.where(init) if value is not None else None
        if not at:
            return
        if value in HEX_TABLES:
            self.hex_vars[c.get_usr()] = at
        if not is_blank_set(value):
            return
        static = kn(c) == "VAR_DECL" and (c.storage_class.name == "STATIC" or (
            c.semantic_parent is not None and kn(c.semantic_parent) in (
                "NAMESPACE", "TRANSLATION_UNIT", "STRUCT_DECL", "CLASS_DECL")))
        constexpr = "constexpr" in self.tokens(c)[:8]
        self.blank_vars[c.get_usr()] = (at[0], at[1], static or constexpr)

    def on_ARRAY_SUBSCRIPT_EXPR(self, c, stack):
        kids = list(c.get_children())
        base = self.strip(kids[0]) if kids else None
        if base is not None and kn(base) == "DECL_REF_EXPR" and base.referenced is not None:
            self.indexed.add(base.referenced.get_usr())

    def on_INIT_LIST_EXPR(self, c, stack):
        chars, unicode = set(), {}
        for k in c.get_children():
            s = self.strip(k)
            if kn(s) == "CHARACTER_LITERAL":
                v = self.char_value(s)
                if v is not None:
                    chars.add(chr(v))
                    if v in UNICODE_BLANKS:
                        unicode.setdefault(v, s)
            elif kn(s) == "INTEGER_LITERAL":
                v = self.int_value(s, hex_only=True)
                if v in UNICODE_BLANKS:
                    unicode.setdefault(v, s)
            elif kn(s) == "STRING_LITERAL":
                v = self.literal(s)
                for ch in v or "":
                    if ord(ch) in UNICODE_BLANKS:
                        unicode.setdefault(ord(ch), s)
        if blank_chars_set(chars):
            self.hit(c, BLANK_SET, BLANKS)
        if len(unicode) >= 3:
            self.hit(c, UNICODE_BLANK_SET, BLANKS)

    def on_STRING_LITERAL(self, c, stack):
        v = self.literal(c)
        if not v:
            return
        if sum(1 for ch in set(v) if ord(ch) in UNICODE_BLANKS) >= 3:
            self.hit(c, UNICODE_BLANK_SET, BLANKS)
        if ("%" in v or "{" in v) and HEX_FORMAT.search(v) and self.format_string(stack):
            self.hit(c, HEX_CONVERSION, DIGEST)
        if v in HEX_TABLES and stack:
            # A table is indexed by a digit's value: here, or through the variable it makes.
            user = next((a for a in reversed(stack) if kn(a) not in TRANSPARENT), None)
            if user is not None and kn(user) == "ARRAY_SUBSCRIPT_EXPR":
                self.hit(c, HEX_TABLE, DIGEST)
        if BASE64_ALPHABETS.search(v):
            self.hit(c, BASE64_ALPHABET, BASE64)

    def format_string(self, stack):
        """Whether the literal at the end of `stack` is given to a formatting function."""
        for a in reversed(stack):
            kind = kn(a)
            if kind in TRANSPARENT:
                continue
            ref = a.referenced if kind == "CALL_EXPR" else None
            if ref is None:
                return False
            if kn(ref) == "CONSTRUCTOR":
                continue
            return ref.spelling in FORMAT_FUNCTIONS
        return False

    def on_SWITCH_STMT(self, c, stack):
        kids = list(c.get_children())
        if not kids:
            return
        labels = []

        def cases(node):
            for k in node.get_children():
                if kn(k) == "SWITCH_STMT":
                    continue
                if kn(k) == "CASE_STMT":
                    first = next(iter(k.get_children()), None)
                    if first is not None:
                        labels.append(first)
                cases(k)

        cases(kids[-1])
        chars = {self.value(l) for l in labels} - {None}
        if blank_chars_set({chr(v) for v in chars}):
            self.hit(c, BLANK_SET, BLANKS)
        unicode = {self.value(l, unicode=True) for l in labels} & UNICODE_BLANKS
        if len(unicode) >= 3:
            self.hit(c, UNICODE_BLANK_SET, BLANKS)

    def on_BINARY_OPERATOR(self, c, stack):
        # A chain is judged once, at its outermost || or &&.
        parent = None
        for a in reversed(stack):
            if kn(a) != "PAREN_EXPR":
                parent = a
                break
        op, kids = self.binop(c)
        if op not in ("||", "&&"):
            return
        if parent is not None and kn(parent) == "BINARY_OPERATOR":
            pop, _ = self.binop(parent)
            if pop == op:
                return
        leaves = []

        def flatten(node):
            node = self.strip(node)
            if kn(node) == "BINARY_OPERATOR":
                o, ks = self.binop(node)
                if o == op:
                    for k in ks:
                        flatten(k)
                    return
            leaves.append(node)

        for k in kids:
            flatten(k)
        self.judge_chain(c, op, leaves)

    def comparison(self, node):
        """(operator, expression's text, operand cursor) of a comparison, or None."""
        node = self.strip(node)
        if kn(node) != "BINARY_OPERATOR":
            return None
        o, ks = self.binop(node)
        if o not in ("==", "!=", "<=", ">=", "<", ">"):
            return None
        return o, ks

    def expression_key(self, node):
        """What names one compared expression: the variable it reads (however parenthesised,
        cast, or written in a macro), else its text."""
        bare = self.strip(node)
        if kn(bare) in ("DECL_REF_EXPR", "MEMBER_REF_EXPR") and bare.referenced is not None \
                and kn(bare.referenced) in ("VAR_DECL", "PARM_DECL", "FIELD_DECL") and \
                (kn(bare) == "DECL_REF_EXPR" or not operands(bare) or
                 kn(self.strip(operands(bare)[0])) == "CXX_THIS_EXPR"):
            return "var " + bare.referenced.get_usr()
        # An expression whose tokens cannot be read (spelt in a macro's body in another file)
        # is like no other.
        return " ".join(self.tokens(node)) or "unread %d" % node.hash

    def judge_chain(self, c, op, leaves):
        want = "==" if op == "||" else "!="
        by_expr = {}  # the expression's key -> {"blank": set, "unicode": set, "other": bool}
        ranges = {}  # the expression's key -> {(">=" or "<=", bound)}

        def note(key):
            return by_expr.setdefault(key, {"blank": set(), "unicode": set(), "other": False})

        for leaf in leaves:
            comp = self.comparison(leaf)
            if comp is None:
                # Comparisons inside another condition of the chain spare the expression.
                for node in leaf.walk_preorder():
                    inner = self.comparison(node) if kn(node) == "BINARY_OPERATOR" else None
                    if inner:
                        for side in inner[1]:
                            note(self.expression_key(side))["other"] = True
                continue
            o, (lhs, rhs) = comp
            # The constant on the right, or on the left with the comparison turned round
            # ('\t' <= c is c >= '\t').
            for expr, operand, o in ((lhs, rhs, o), (rhs, lhs, MIRRORED[o])):
                v = self.value(operand, unicode=True)
                bare = self.strip(operand)
                bound = v if v is not None else (
                    self.int_value(bare) if kn(bare) == "INTEGER_LITERAL" else None)
                if bound is None:
                    continue
                key = self.expression_key(expr)
                entry = note(key)
                if v is not None and o == want and chr(v) in BLANK_CHARS:
                    entry["blank"].add(chr(v))
                elif v is not None and o == want and v in UNICODE_BLANKS:
                    entry["unicode"].add(v)
                else:
                    entry["other"] = True
                if op == "&&" and o in (">=", "<="):
                    ranges.setdefault(key, set()).add((o, bound))
                break
            else:
                for side in (lhs, rhs):
                    note(self.expression_key(side))["other"] = True
        for key, entry in by_expr.items():
            if entry["other"] and not ({(">=", 9), ("<=", 13)} <= ranges.get(key, set())):
                continue
            if blank_chars_set(entry["blank"]):
                self.hit(c, BLANK_SET, BLANKS)
            if len(entry["unicode"]) >= 3:
                self.hit(c, UNICODE_BLANK_SET, BLANKS)
        for key, bounds in ranges.items():
            if {(">=", 9), ("<=", 13)} <= bounds:
                self.hit(c, BLANK_SET, BLANKS)


def parse(ci, unit, pch):
    """The unit parsed, or the TranslationUnitLoadError that stopped it."""
    args, unsaved = clang_args(unit, pch)
    cwd = os.getcwd()
    try:
        os.chdir(unit.directory)
        return ci.Index.create().parse(unit.file, args=args, unsaved_files=unsaved)
    except ci.TranslationUnitLoadError as e:
        return e
    finally:
        os.chdir(cwd)


def judge(job):
    """(hits, problems) of one unit: problems are (rel, line, message) of a unit that does not
    parse. A unit that does not parse with the precompiled header is parsed again with the
    header as text, so that the header never changes what is found."""
    unit, root, build, pch = job
    ci = load_clang()
    files = Files(root, build)
    tu = parse(ci, unit, pch)
    if pch is not None and (isinstance(tu, Exception) or
                            any(d.severity >= 3 for d in tu.diagnostics)):
        tu = parse(ci, unit, None)
    if isinstance(tu, Exception):
        return set(), [(files.rel(unit.file) or unit.file, 0,
                        "does not parse (unit %s): %s" % (unit.file, tu))]
    errors = [d for d in tu.diagnostics if d.severity >= 3]
    if errors:
        d = errors[0]
        name = d.location.file.name if d.location.file else unit.file
        rel = files.rel(name) or os.path.relpath(name, files.root)
        return set(), [(rel, d.location.line, "does not parse (unit %s): %s"
                        % (files.rel(unit.file) or os.path.relpath(unit.file, files.root),
                           d.spelling))]
    return Walker(ci, tu, files).run(), []


# ---- the units of a build --------------------------------------------------------------------

def read_units(build, files):
    path = os.path.join(build, "compile_commands.json")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    units, named = [], set()
    for e in entries:
        argv = e.get("arguments") or shlex.split(e["command"])
        file = os.path.normpath(os.path.join(e["directory"], e["file"]))
        args, skip = [], False
        for a in argv[1:]:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c"):
                skip = True
                continue
            if os.path.normpath(os.path.join(e["directory"], a)) == file:
                continue
            args.append(a)
        units.append(Unit(file, e["directory"], args))
        named.add(os.path.realpath(file))
        named.update(os.path.realpath(p) for p in unity_sources(file))
    return units, named


@functools.lru_cache(maxsize=None)
def unity_sources(file):
    """The sources a unity unit of CMake's (a file in a Unity/ folder) includes; none for
    another unit."""
    if os.path.basename(os.path.dirname(file)) != "Unity":
        return ()
    try:
        with open(file, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return ()
    return tuple(os.path.join(os.path.dirname(file), m.group(1))
                 for m in re.finditer(r'^\s*#\s*include\s*"([^"]+)"', text, re.M))


def uncompiled_sources(files, named):
    """The sources of the tree that no unit compiles (fuzz/ outside a fuzz build)."""
    out = []
    for top in sorted(os.listdir(files.root)):
        base = os.path.join(files.root, top)
        if top.startswith(".") or top in UNCOMPILED_TOPS_SKIPPED or not os.path.isdir(base):
            continue
        for folder, dirs, names in os.walk(base):
            if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
                dirs[:] = []
                continue
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDER_NAMES
                             and not d.startswith("."))
            for n in sorted(names):
                p = os.path.join(folder, n)
                if n.endswith(SOURCE_SUFFIXES) and os.path.realpath(p) not in named \
                        and files.rel(p):
                    out.append(p)
    return out


def stand_in_flags(units, root):
    """The flags of a test unit of the build (one that sees testing/), for sources that the
    build does not compile."""
    testing = "-I" + os.path.join(os.path.realpath(root), "testing")
    for u in units:
        if testing in u.args:
            return u
    return units[0] if units else None


# ---- the allow-list ------------------------------------------------------------------------

@dataclass
class Entry:
    line: int
    file: str
    call: str
    why: str
    used: bool = False


def read_allow_list(root):
    """The entries of the allow-list, and the findings of the list itself."""
    entries, problems = [], []
    path = os.path.join(root, ALLOW_FILE)
    if not os.path.exists(path):
        return entries, problems
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|", 2)]
            if len(fields) != 3 or not all(fields):
                problems.append((ALLOW_FILE, number,
                                 "allow-list entry is not FILE | CALL | why it stays"))
                continue
            entries.append(Entry(number, *fields))
    return entries, problems


# ---- the workers --------------------------------------------------------------------------

# The most that one worker holds while it parses this tree's largest unit (a generated service
# api.cc or a test unity unit: at most 0.71 GiB resident), with a little room to spare.
UNIT_MEMORY = 768 * 2**20


def usable_cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def available_memory():
    """Linux's MemAvailable in bytes, or None where /proc/meminfo does not say it."""
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def worker_count(cores, available, asked=None, unit_memory=UNIT_MEMORY):
    """How many units are parsed at once: the count asked for (else one a core), but no more
    than the cores, nor than the workers that the available memory holds (unknown memory sets
    no bound); never fewer than one."""
    count = min(asked or cores, cores)
    if available is not None:
        count = min(count, available // unit_memory)
    return max(1, count)


def each(fn, jobs, workers):
    """fn of each job, in the order they end, on `workers` processes at once. Each job runs in
    a process of its own, so that a worker holds the memory of the unit it parses, not the
    peak of those it parsed before."""
    if not jobs:
        return
    with multiprocessing.get_context("fork").Pool(min(workers, len(jobs)),
                                                  maxtasksperchild=1) as pool:
        yield from pool.imap_unordered(fn, jobs, chunksize=1)


def unit_size(unit):
    """A unit's size in bytes, a unity unit's the sum of the sources it includes: the larger
    are parsed first, so that no large one is left to the end alone."""
    try:
        size = os.path.getsize(unit.file)
    except OSError:
        return 0
    return size + sum(os.path.getsize(p) for p in unity_sources(unit.file) if os.path.isfile(p))


class NeedsSetup(Exception):
    pass


def run(root, build, jobs=None):
    """Every finding: (file, line, message), in file and line order."""
    if load_clang() is None:
        raise NeedsSetup(NEEDS_CLANG)
    if not os.path.isfile(os.path.join(build, "compile_commands.json")):
        raise NeedsSetup("%s has no compile_commands.json: the home check needs a configured "
                         "build folder (cmake -S . -B build -G Ninja)" % build)
    files = Files(root, build)
    units, named = read_units(build, files)
    model = stand_in_flags(units, root)
    for src in uncompiled_sources(files, named):
        if model is not None:
            units.append(Unit(src, model.directory, model.args))
    ci = load_clang()
    ci.conf.lib  # loaded once here, so that each worker starts with it
    workers = worker_count(usable_cores(), available_memory(), jobs)
    hits, problems = set(), []
    with tempfile.TemporaryDirectory(prefix="home_check_") as scratch:
        flags = header_flags(units)
        made = dict(each(make_pch, [(h, a, build, os.path.join(scratch, "%d.pch" % k))
                                    for k, (h, a) in enumerate(sorted(flags.items()))],
                         workers))
        work = [(u, root, build, pch) for u, pch in readings(units, flags, made)]
        for h, p in each(judge, work, workers):
            hits |= h
            problems += p
    entries, findings = read_allow_list(root)
    findings += problems
    for rel, line, call, home in sorted(hits):
        if rel.startswith(f"src/{home}/"):
            continue  # the home itself
        allowed = [e for e in entries if e.file == rel and e.call == call]
        for e in allowed:
            e.used = True
        if not allowed:
            findings.append((rel, line, f"raw {call}: use {home}"))
    for e in entries:
        if not e.used:
            findings.append((ALLOW_FILE, e.line,
                             f"allow-list entry {e.file} | {e.call} lets nothing through: "
                             "remove it"))
    return sorted(set(findings), key=lambda f: (f[0], f[1], f[2]))


def source_of(build):
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.isfile(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


USAGE = "usage: home_check.py [--jobs N] BUILD [ROOT]"


def main(argv):
    args, jobs = list(argv), None
    for k, a in enumerate(args):
        if a == "--jobs" or a.startswith("--jobs="):
            value = a[len("--jobs="):] if "=" in a else (args[k + 1] if k + 1 < len(args) else "")
            del args[k:k + (1 if "=" in a else 2)]
            if not value.isdigit() or int(value) < 1:
                print("home_check.py: --jobs takes a number of workers, 1 or more", file=sys.stderr)
                return 2
            jobs = int(value)
            break
    if len(args) not in (1, 2):
        print(USAGE, file=sys.stderr)
        return 2
    build = args[0]
    root = args[1] if len(args) > 1 else source_of(build)
    try:
        findings = run(root, build, jobs)
    except NeedsSetup as e:
        print("home_check.py: %s" % e, file=sys.stderr)
        return 2
    for rel, line, message in findings:
        print(f"{rel}:{line}: {message}")
    print(f"home check: {len(findings)} finding(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
