#!/usr/bin/env python3
"""The home check: a text rule that has a home below src/internal is called there, not written
again beside it.

    python3 tools/home_check.py [ROOT]

ROOT is the source tree (default: the folder above tools/). The check reads every C++ file
(.h/.cc and the like) below src/, testing/, bench/ and fuzz/, except those below any folder
named "golden" (the generators' output kept for comparison, such as
testing/kitchensink/golden/). What the generators write into the build folder (build/ and its
generated/) is not below them; a hand-written folder named "generated" is read as any other.
The check prints one line per raw use of a rule that has a home:

    FILE:LINE: raw CALL: use HOME

A raw use is allowed only in its own home's folder, src/HOME/ and below: the number reading
of internal/numbertext, say, but not in internal/ini or any other package under src/internal.

The raw uses (comments and the contents of string literals never count, so a log message may
name them; a name counts whether it is called or passed as a function, `::isalpha`, but not
as a member, `facet.tolower(c)`):

- number reading, home internal/numbertext: from_chars, stoi, stol, stoll, stoul, stoull,
  stod, stof, stold, strtol, strtoll, strtoul, strtoull, strtoimax, strtoumax, strtod, strtof,
  strtold, atoi, atol, atoll, atof, sscanf (and scanf, fscanf, vscanf, vsscanf, vfscanf), and
  ">> into a number": `in >> n`, where `in` is declared in the file as an input stream
  (std::istream, std::istringstream, std::ifstream, std::stringstream and the like; or a
  stream made on the spot, `std::istringstream(s) >> n`; or std::cin) and `n`, one of the
  operands of the chain of `>>` that follows (std:: manipulators among them), is declared in
  the file as a number (int, long, short, unsigned, double, float, the <cstdint> types,
  size_t, pid_t and the like); `n` may be a member, `rec.count` or `this->count_`, judged
  by its last name; for a source file (foo.cc) the declarations of its own header (foo.h
  beside it) count too; a shift, or `>>` into a text, is none;
- character classes and case, home internal/asciicase: the classes and case conversions of
  <cctype> and <cwctype> (isalpha, isdigit, isalnum, isupper, islower, isxdigit, isprint,
  ispunct, iscntrl, isgraph, toupper, tolower, their isw* and tow* forms, iswctype, towctrans),
  which depend on the locale (isspace and isblank are blanks, below), and strcasecmp,
  strncasecmp, strcasestr;
- the text of an error number, home internal/ostext: strerror, strerror_r, strerror_l,
  generic_category().message / system_category().message, and the text of an error code made
  on the spot, error_code(...).message(), make_error_code(...).message() and
  system_error(...).what() (CALL "error_code().message", "make_error_code().message",
  "system_error().what"); a host-name lookup's text is
  internal::ostext::LookupText, so gai_strerror is no finding, nor are the texts of other
  libraries' own error codes, such as curl_easy_strerror or zip_strerror;
- the name of a type, home internal/typetext: __cxa_demangle;
- cleaning a path, home internal/cleanpath: lexically_normal;
- blanks, home internal/blanks: isspace, iswspace, isblank, iswblank, and a "blank set", a set
  of blank characters spelled out in the code:
  - a chain of two or more comparisons of one expression with blank characters,
    `c == ' ' || c == '\\t'` (or `c != ' ' && c != '\\t'`), unless the same parenthesised
    condition also compares that expression with something else (`c >= 0x20 && c <= 0x7e ||
    c == '\\t'` is a set of printable characters, not of blanks);
  - the range of ASCII white space, `c >= '\\t' && c <= '\\r'`;
  - a string literal of two or more different blank characters (space, \\t, \\n, \\r, \\v, \\f),
    none twice, with a space or a tab among them, given to find_first_of, find_first_not_of,
    find_last_of, find_last_not_of, strspn, strcspn, strpbrk or strchr (as it is or as a
    string made of it, `std::string_view(" \\t")`), defined as a value (`= " \\t\\r\\n";`), or
    alone in braces (`ws{" \\t"}`, `= {" \\t"}`, `std::string_view{" \\t"}`); a line break
    ("\\r\\n") and a search for line breaks are no blank sets;
  - a braced list of blank character literals, two or more different ones with a space or a
    tab among them, `{' ', '\\t'}`, `{L'\\t', L'\\n',}` (`{'\\r', '\\n'}` is line breaks);
  - a "Unicode blank set": three or more of the non-ASCII Unicode white space characters
    (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) in one
    statement or braced list, as literals or as hexadecimal numbers of four or more digits.

The allow-list, tools/home_check_allow.txt, names the raw uses that stay, one a line:

    FILE | CALL | why it stays, in one line

CALL is the name the finding prints after "raw"; the entry lets every such finding of FILE
through. An entry without a reason, or one that lets nothing through, is itself a finding
(at the allow-list's line), so that the list holds only what is still true.

A last line counts the findings. Exit status 0 when there is no finding, 1 otherwise.
"""
import bisect
import os
import re
import sys
from dataclasses import dataclass

SCANNED = ("src", "testing", "bench", "fuzz")
SKIPPED_FOLDER_NAMES = ("golden",)
HEADER_SUFFIXES = (".h", ".hh", ".hpp")
SOURCE_SUFFIXES = (".cc", ".cpp", ".cxx")
CODE_SUFFIXES = HEADER_SUFFIXES + SOURCE_SUFFIXES + (".inc", ".ipp")
ALLOW_FILE = "tools/home_check_allow.txt"

NUMBERTEXT = "internal/numbertext"
OSTEXT = "internal/ostext"
TYPETEXT = "internal/typetext"
CLEANPATH = "internal/cleanpath"
BLANKS = "internal/blanks"
ASCIICASE = "internal/asciicase"

# (words one of which the code must hold, pattern on the code without comments and string
# contents, home); group 1 of the pattern is the CALL. The words only spare the patterns most
# files. A name that is not a member (after "." or "->") counts whether it is called or passed
# as a function.
NOT_MEMBER = r"(?<!\.)(?<!->)"
CALLS = [
    (("from_chars",), re.compile(r"\b(from_chars)\b"), NUMBERTEXT),
    (("stoi", "stol", "stou", "stod", "stof"),
     re.compile(NOT_MEMBER + r"\b(sto(?:i|l|ll|ul|ull|d|f|ld))\b(?=\s*[(<])"), NUMBERTEXT),
    (("strto",), re.compile(r"\b(strto(?:l|ll|ul|ull|d|f|ld|imax|umax))\b"), NUMBERTEXT),
    (("ato",), re.compile(NOT_MEMBER + r"\b(ato(?:i|l|ll|f))\b"), NUMBERTEXT),
    (("scanf",), re.compile(NOT_MEMBER + r"\b((?:v?s|v?f|v)?scanf)\b"), NUMBERTEXT),
    (("strerror",), re.compile(r"\b(strerror(?:_r|_l)?)\b"), OSTEXT),
    (("_category",), re.compile(r"\b((?:generic|system)_category\s*\(\s*\)\s*\.\s*message)\b"),
     OSTEXT),
    (("__cxa_demangle",), re.compile(r"(__cxa_demangle)\b"), TYPETEXT),
    (("lexically_normal",), re.compile(r"\b(lexically_normal)\b"), CLEANPATH),
    (("isspace", "iswspace", "isblank", "iswblank"),
     re.compile(NOT_MEMBER + r"\b(isw?space|isw?blank)\b"), BLANKS),
    (("is", "to"), re.compile(NOT_MEMBER + r"\b(isw?(?:alpha|digit|alnum|upper|lower|xdigit|print|"
                              r"punct|cntrl|graph)|isw?ctype|tow?(?:upper|lower)|towctrans)\b"),
     ASCIICASE),
    (("casecmp", "casestr"), re.compile(NOT_MEMBER + r"\b(strn?casecmp|strcasestr)\b"), ASCIICASE),
]
# The text of an error code made on the spot: error_code(...).message(),
# make_error_code(...).message() and system_error(...).what(); CALL is the maker's name with
# "().message" or "().what".
MADE_ON_THE_SPOT = [
    (re.compile(r"\b((?:make_)?error_code)\s*(?=[({])"), re.compile(r"\s*\.\s*(message)\b")),
    (re.compile(r"\b(system_error)\s*(?=[({])"), re.compile(r"\s*\.\s*(what)\b")),
]

# A number read from a stream: `in >> n` (more `>> x` may follow, std:: manipulators among
# them), where `in` is declared in the file as an input stream (or is a stream made on the spot,
# `std::istringstream(s) >> n`, or std::cin) and `n` is declared in the file as a number.
NUMBER_EXTRACTION = ">> into a number"
STREAM_TYPE = r"std::(?:basic_)?w?(?:i|io)?(?:string|f)?stream\b(?:\s*<[^<>;]*>)?"
NUMBER_TYPE = (r"(?:(?:unsigned|signed)\s+)?(?:long\s+long|long\s+double|long|int|short|double|"
               r"float)(?:\s+int)?|unsigned|signed|(?:std::)?(?:u?int(?:_least|_fast)?\d+_t|"
               r"u?intmax_t|u?intptr_t|s?size_t|ptrdiff_t|pid_t|uid_t|gid_t|off_t|time_t)")
DECLARED_STREAM = re.compile(STREAM_TYPE + r"\s*&?\s*(\w+)")
DECLARED_NUMBER = re.compile(r"(?<![\w:])(?:" + NUMBER_TYPE + r")\s*&?\s*(?=[A-Za-z_])")
DECLARATOR = re.compile(r"(?!(?:const|int|long|short|unsigned|signed|double|float)\b)([A-Za-z_]\w*)"
                        r"\s*(?=[=;,{)\[]|$)")
TEMPORARY_STREAM = re.compile(r"(?<![\w:])" + STREAM_TYPE + r"\s*(?=[({])")
# An operand: a name, or a member of one (`rec.count`, `this->count_`), judged by its last name.
EXTRACTED = re.compile(r"\s*>>(?![>=])\s*((?:std::)?[A-Za-z_]\w*"
                       r"(?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*)")
MEMBER_ACCESS = re.compile(r"\s*(?:\.|->)\s*")
BLANK_SET = "blank set"
UNICODE_BLANK_SET = "Unicode blank set"

BLANK_CHARS = frozenset(" \t\n\r\v\f")
UNICODE_BLANKS = frozenset([0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F,
                            0x205F, 0x3000])
BLANK_CHAR_LITERAL = r"'(?:\\[tnrvf]| )'"
# An expression compared in a chain: a name with member accesses, indexes and calls.
EXPR = (r"(?<![\w.])(?<!->)(?<!::)[A-Za-z_]\w*"
        r"(?:(?:\.|->|::)[A-Za-z_]\w*|\[[^\[\]\n]*\]|\([^()\n]*\))*")
COMPARISON = re.compile(r"(?P<op>==|!=)\s*(?P<lit>" + BLANK_CHAR_LITERAL + ")")
COMPARED_LHS = re.compile(r"(?P<lhs>\*?" + EXPR + r")\s*$")
# The ASCII white space range, '\t' (9) to '\r' (13); RANGE_END spares RANGE most files.
RANGE_END = re.compile(r"<=\s*(?:'\\r'|(?:13|0x0*[dD])(?!\w))")
RANGE = re.compile(r"(?P<lhs>" + EXPR + r")\s*>=\s*(?:'\\t'|(?:9|0x0*9)(?!\w))\s*&&\s*(?P=lhs)\s*"
                   + RANGE_END.pattern)
# A blank set's literal: given to a search (as it is or as a string made of it,
# `std::string_view(" \t")`), defined as a value (`= " \t";`), or the only item of braces
# (`ws{" \t"}`, `= {" \t"}`, `std::string_view{" \t"}`); the pattern ends before the literal,
# the end pattern must follow it.
SET_LITERALS = [
    (re.compile(r"\b(?:find_first_of|find_first_not_of|find_last_of|find_last_not_of|strspn|"
                r"strcspn|strpbrk|strchr)\s*\(\s*(?:(?:std::)?(?:w|u8|u16|u32)?string(?:_view)?"
                r"\s*\(\s*)?(?:u8|u|U|L)?(?=\")"), None),
    (re.compile(r"(?<![=!<>])=\s*(?:u8|u|U|L)?(?=\")"), re.compile(r"\s*;")),
    (re.compile(r"\{\s*(?:u8|u|U|L)?(?=\")"), re.compile(r"\s*\}")),
]
CHAR_ITEM = r"(?:u8|u|U|L)?" + BLANK_CHAR_LITERAL
CHAR_LIST = re.compile(r"\{\s*" + CHAR_ITEM + r"(?:\s*,\s*" + CHAR_ITEM + r")+\s*,?\s*\}")
HEX_NUMBER = re.compile(r"\b0[xX]([0-9a-fA-F]{4,})\b")
NEXT_TOKEN = re.compile(r"//|/\*|[\"']")
CHAR_LITERAL_VALUE = re.compile(r"(?:u8|u|U|L)?'((?:\\.|[^'\\\n])+)'")


@dataclass
class Literal:
    start: int  # offset of the opening quote
    end: int  # offset after the closing quote
    text: str  # the characters it stands for (bytes that are not UTF-8 as U+DC80-U+DCFF)


SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f", "a": "\a", "b": "\b",
                  "\\": "\\", "'": "'", '"': '"', "?": "?"}


def decode_escapes(body, wide):
    """The characters a literal's body stands for."""
    if "\\" not in body:
        return body
    out = bytearray()
    chars = []  # for wide literals, code points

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
            digits = body[i + 2:i + 2 + n]
            try:
                put_code(int(digits, 16))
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


def mask(text):
    """The code with comments and the contents of string literals blanked out (offsets and
    line breaks kept), and the string literals found."""
    out = list(text)
    literals = []
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        token = NEXT_TOKEN.search(text, i)
        if token is None:
            break
        i = token.start()
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"':
            prefix = re.search(r"(?<![\w])(u8|u|U|L)?(R)?$", text[max(0, i - 3):i])
            raw = bool(prefix and prefix.group(2))
            wide = bool(prefix and prefix.group(1) in ("u", "U", "L"))
            open_paren = text.find("(", i) if raw else -1
            if open_paren >= 0:
                delim = text[i + 1:open_paren]
                close = text.find(")" + delim + '"', open_paren)
                close = n - len(delim) - 2 if close < 0 else close
                decoded = text[open_paren + 1:close]
                end = close + len(delim) + 2
            else:
                j = i + 1
                while j < n and text[j] not in '"\n':
                    j += 2 if text[j] == "\\" else 1
                body = text[i + 1:j]
                end = min(j + 1, n)
                decoded = decode_escapes(body, wide)
            literals.append(Literal(i, end, decoded))
            blank(i + 1, end - 1)
            i = end
        elif c == "'":
            # A digit separator (1'000) or a character literal.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_'."):
                k -= 1
            if k < i and text[k].isdigit():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] not in "'\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
    return "".join(out), literals


def is_blank_set(s):
    """Whether a literal's characters spell out a set of blanks."""
    return (len(s) >= 2 and set(s) <= BLANK_CHARS and len(set(s)) == len(s)
            and bool(set(s) & {" ", "\t"}))


def enclosing_group(code, start, end):
    """The span of the innermost parentheses around code[start:end], or of its statement."""
    depth = 0
    left = 0
    for k in range(start - 1, -1, -1):
        ch = code[k]
        if ch == ")":
            depth += 1
        elif ch == "(":
            if depth == 0:
                left = k + 1
                break
            depth -= 1
        elif ch in ";{}" and depth == 0:
            left = k + 1
            break
    depth = 0
    right = len(code)
    for k in range(end, len(code)):
        ch = code[k]
        if ch == "(":
            depth += 1
        elif ch == ")":
            if depth == 0:
                right = k
                break
            depth -= 1
        elif ch in ";{}" and depth == 0:
            right = k
            break
    return left, right


@dataclass
class Term:
    """One comparison of an expression with a blank character."""
    start: int
    end: int
    lhs: str
    op: str
    lit: str


def comparisons(code):
    terms = []
    for m in COMPARISON.finditer(code):
        line_start = code.rfind("\n", 0, m.start()) + 1
        left = COMPARED_LHS.search(code, max(line_start, m.start() - 160), m.start())
        if left:
            terms.append(Term(left.start(), m.end(), left.group("lhs"), m.group("op"),
                              m.group("lit")))
    return terms


def chain_findings(code):
    """Offsets of the chains of comparisons with blank characters."""
    terms = comparisons(code)
    found = []
    k = 0
    while k < len(terms):
        chain = [terms[k]]
        joiner = r"\s*\|\|\s*" if terms[k].op == "==" else r"\s*&&\s*"
        while k + 1 < len(terms):
            nxt = terms[k + 1]
            between = code[chain[-1].end:nxt.start]
            if nxt.lhs == chain[0].lhs and nxt.op == chain[0].op and re.fullmatch(joiner, between):
                chain.append(nxt)
                k += 1
            else:
                break
        k += 1
        chars = {decode_escapes(t.lit[1:-1], True) for t in chain}
        if len(chars) < 2 or not chars & {" ", "\t"}:
            continue  # one character, or a test for line breaks
        lhs = chain[0].lhs
        left, right = enclosing_group(code, chain[0].start, chain[-1].end)
        rest = code[left:chain[0].start] + " " + code[chain[-1].end:right]
        other = re.compile(r"(?<![\w.])" + re.escape(lhs) + r"\s*(?:==|!=|<=|>=|<|>)(?!=)")
        if other.search(rest):
            continue
        found.append(chain[0].start)
    return found


def unicode_set_findings(code, literals):
    """Offsets of statements or braced lists that hold three or more Unicode blanks."""
    points = []  # (offset, code point)
    for lit in literals:
        if not lit.text.isascii():
            points += [(lit.start, ord(ch)) for ch in lit.text if ord(ch) in UNICODE_BLANKS]
    for h in HEX_NUMBER.finditer(code):
        if int(h.group(1), 16) in UNICODE_BLANKS:
            points.append((h.start(), int(h.group(1), 16)))
    if "\\u" in code or "\\U" in code:
        for c in CHAR_LITERAL_VALUE.finditer(code):
            for ch in decode_escapes(c.group(1), True):
                if ord(ch) in UNICODE_BLANKS:
                    points.append((c.start(), ord(ch)))
    if len({cp for _, cp in points}) < 3:
        return []
    ends = [m.start() for m in re.finditer(r"[;{}]", code)]
    chunks = {}  # index of the chunk's end -> {code point: first offset}
    for offset, cp in sorted(points):
        chunks.setdefault(bisect.bisect_left(ends, offset), {}).setdefault(cp, offset)
    return sorted(min(found.values()) for found in chunks.values() if len(found) >= 3)


def closing(code, start):
    """The offset after the bracket that closes the one at code[start], or -1."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack = []
    for k in range(start, len(code)):
        ch = code[k]
        if ch in pairs:
            stack.append(pairs[ch])
        elif ch in ")}]":
            if not stack or stack.pop() != ch:
                return -1
            if not stack:
                return k + 1
        elif ch == ";" and stack and stack[0] == "}" and len(stack) == 1:
            return -1  # a block, not a braced value
    return -1


def error_code_findings(code):
    """(offset, call) of the texts of error codes made on the spot."""
    found = []
    for maker, text in MADE_ON_THE_SPOT:
        for m in maker.finditer(code):
            end = closing(code, m.end())
            called = text.match(code, end) if end > 0 else None
            if called:
                found.append((m.start(), f"{m.group(1)}().{called.group(1)}"))
    return found


def statement_declarators(code, start):
    """The names declared by the declaration whose names begin at code[start]: the first name
    of each top-level comma-separated part up to the end of the statement or parameter list."""
    names = []
    k = start
    while True:
        m = DECLARATOR.match(code, k)
        if not m:
            return names
        names.append(m.group(1))
        k = m.end()
        # Skip an initializer or array bound to the next top-level comma.
        while k < len(code) and code[k] not in ",;)":
            if code[k] in "({[":
                end = closing(code, k)
                if end < 0:
                    return names
                k = end
            else:
                k += 1
        if k >= len(code) or code[k] != ",":
            return names
        k += 1
        k += len(code[k:]) - len(code[k:].lstrip())
        number = DECLARED_NUMBER.match(code, k)  # a parameter list names the type again
        if number:
            k = number.end()


def extraction_findings(code, declarations=""):
    """Offsets of the numbers read from a stream with `>>`. The streams and numbers are those
    declared in the code, or in `declarations` (the code of the file's own header)."""
    if ">>" not in code or "stream" not in code + declarations and "std::cin" not in code:
        return []
    streams, numbers = set(), set()
    for text in (code, declarations):
        streams.update(m.group(1) for m in DECLARED_STREAM.finditer(text))
        for m in DECLARED_NUMBER.finditer(text):
            numbers.update(statement_declarators(text, m.end()))
    heads = []  # (offset of the stream, offset after it)
    for m in re.finditer(r"(?<![\w.:>])(?<!->)(std::w?cin\b|[A-Za-z_]\w*)(?=\s*>>)", code):
        if m.group(1) in streams or m.group(1).endswith("cin"):
            heads.append((m.start(), m.end()))
    for m in TEMPORARY_STREAM.finditer(code):
        end = closing(code, m.end())
        if end > 0:
            heads.append((m.start(), end))
    found = []
    for start, k in heads:
        while True:
            operand = EXTRACTED.match(code, k)
            if not operand:
                break
            k = operand.end()
            if MEMBER_ACCESS.split(operand.group(1))[-1] in numbers:
                found.append(start)
                break
    return found


def check_text(text, header=""):
    """The raw uses in one file's text: (line, call, home). `header` is the text of the file's
    own header, whose declarations the file's code uses."""
    code, literals = mask(text)
    literal_at = {lit.start: lit for lit in literals}
    hits = []  # (offset, call, home)
    for words, pattern, home in CALLS:
        if not any(w in code for w in words):
            continue
        for m in pattern.finditer(code):
            call = re.sub(r"\s+", "", m.group(1))
            hits.append((m.start(), call, home))
    for offset, call in error_code_findings(code):
        hits.append((offset, call, OSTEXT))
    for offset in extraction_findings(code, mask(header)[0] if header else ""):
        hits.append((offset, NUMBER_EXTRACTION, NUMBERTEXT))
    for offset in chain_findings(code):
        hits.append((offset, BLANK_SET, BLANKS))
    if RANGE_END.search(code):
        for m in RANGE.finditer(code):
            hits.append((m.start(), BLANK_SET, BLANKS))
    for pattern, end in SET_LITERALS:
        for m in pattern.finditer(code):
            lit = literal_at.get(m.end())
            if lit is None or not is_blank_set(lit.text):
                continue
            if end and not end.match(code, lit.end):
                continue
            hits.append((m.start(), BLANK_SET, BLANKS))
    for m in CHAR_LIST.finditer(code):
        chars = {decode_escapes(c[1:-1], True) for c in re.findall(BLANK_CHAR_LITERAL, m.group(0))}
        if len(chars) >= 2 and chars & {" ", "\t"}:  # not a set of line breaks
            hits.append((m.start(), BLANK_SET, BLANKS))
    for offset in unicode_set_findings(code, literals):
        hits.append((offset, UNICODE_BLANK_SET, BLANKS))
    lines = []
    seen = set()
    for offset, call, home in sorted(hits):
        line = text.count("\n", 0, offset) + 1
        if (line, call) not in seen:
            seen.add((line, call))
            lines.append((line, call, home))
    return lines


def code_files(root):
    for top in SCANNED:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDER_NAMES)
            for name in sorted(files):
                if name.endswith(CODE_SUFFIXES):
                    yield f"{rel_folder}/{name}"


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


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def own_header(root, rel):
    """The text of the header beside a source file with its name (foo.h for foo.cc), or ""."""
    stem, suffix = os.path.splitext(rel)
    if suffix not in SOURCE_SUFFIXES:
        return ""
    for header in HEADER_SUFFIXES:
        if os.path.isfile(os.path.join(root, stem + header)):
            return read(os.path.join(root, stem + header))
    return ""


def run(root):
    """Every finding: (file, line, message), in file and line order."""
    entries, findings = read_allow_list(root)
    for rel in code_files(root):
        text = read(os.path.join(root, rel))
        for line, call, home in check_text(text, own_header(root, rel)):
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
    return findings


def main(argv):
    root = argv[0] if argv else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    findings = run(root)
    for rel, line, message in findings:
        print(f"{rel}:{line}: {message}")
    print(f"home check: {len(findings)} finding(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
