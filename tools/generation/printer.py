"""The template printer: `$name$` placeholders filled with model text, C++ string literals."""

import re


class TemplateError(Exception):
    pass


_PLACEHOLDER = re.compile(r"\$([A-Za-z_][A-Za-z0-9_]*)?\$")


class Printer:
    """Collects text; `p(template, **values)` fills `$name$` placeholders ("$$" is a dollar).

    An unknown placeholder, or a value that is not text or a number, is an error: templates are
    ours, and model text only ever enters as a value.
    """

    def __init__(self):
        self._parts = []

    def __call__(self, template, **values):
        def fill(m):
            name = m.group(1)
            if name is None:
                return "$"
            if name not in values:
                raise TemplateError(f"unknown placeholder ${name}$ in template {template!r}")
            v = values[name]
            if not isinstance(v, (str, int)) or isinstance(v, bool):
                raise TemplateError(f"placeholder ${name}$ given a {type(v).__name__}")
            return str(v)

        self._parts.append(_PLACEHOLDER.sub(fill, template))

    def text(self):
        return "".join(self._parts)


def cpp_string(s):
    """A C++ string literal holding `s` (bytes of its UTF-8 form; octal escapes)."""
    out = ['"']
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)
