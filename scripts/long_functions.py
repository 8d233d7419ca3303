#!/usr/bin/env python3
# Lists the function bodies longer than LIMIT lines (from the line of the
# opening brace to the closing one) in the files and folders given; a folder
# is searched for .cc, .cpp, .h and .hpp files:
#   scripts/long_functions.py 80 pieceset/src container/src/base_stream.cc
# A body is a "{" met at namespace or class level whose signature holds a
# "(": free functions and members, not the lambdas and blocks inside them.
# A file whose braces do not balance is named on stderr and skipped; the exit
# status is then 1.
import os
import re
import sys

SOURCE_ENDINGS = ('.cc', '.cpp', '.cxx', '.h', '.hpp')


def strip(src):
    """Blanks comments, string and character literals in one left-to-right
    pass (so a "//" inside a string is not a comment), keeping every newline
    so that line numbers stay right."""
    out = []
    i, n = 0, len(src)
    while i < n:
        ch = src[i]
        if src.startswith('//', i):
            j = src.find('\n', i)
            i = n if j < 0 else j
        elif src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * src.count('\n', i, j))
            i = j
        elif ch == 'R' and src.startswith('"', i + 1) and _raw_prefix(src, i):
            m = re.match(r'R"([^ ()\\\t\n]{0,16})\(', src[i:])
            if not m:
                out.append(ch)
                i += 1
                continue
            end = src.find(')' + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + '\n' * src.count('\n', i, j))
            i = j
        elif ch == '"' or (ch == "'" and not (i and src[i - 1].isalnum() and _in_number(src, i))):
            j = i + 1
            while j < n and src[j] != ch and src[j] != '\n':
                j += 2 if src[j] == '\\' else 1
            out.append(ch * 2)
            i = j + 1 if j < n and src[j] == ch else j
        else:
            out.append(ch)
            i += 1
    return ''.join(out)


def _raw_prefix(src, i):
    """True when the R at i starts a raw string: R"...", LR, uR, UR, u8R."""
    m = re.search(r'[\w]*$', src[max(0, i - 8):i])
    return m.group(0) in ('', 'L', 'u', 'U', 'u8')


def _in_number(src, i):
    """True when the quote at i is a digit separator (1'000'000)."""
    j = i - 1
    while j >= 0 and (src[j].isalnum() or src[j] in "'."):
        j -= 1
    return src[j + 1].isdigit()


def long_bodies(path, limit):
    s = strip(open(path, encoding='utf-8', errors='replace').read())
    stack = []  # kinds: 'scope' (namespace/class) or 'body' or 'inner'
    last = 0
    line = 1
    found = []
    for i, ch in enumerate(s):
        if ch == '\n':
            line += 1
        elif ch == '{':
            head = s[last:i]
            kind = 'inner'
            if not stack or stack[-1][0] == 'scope':
                if (re.search(r'\b(namespace|class|struct|union|enum)\b[^()]*$', head)
                        or re.search(r'extern\s*""\s*$', head)):
                    kind = 'scope'
                elif '(' in head and not re.search(r'=\s*$', head):
                    kind = 'body'
            stack.append((kind, line, ' '.join(head.split())))
            last = i + 1
        elif ch == '}':
            if not stack:
                raise ValueError(f'line {line}: "}}" without an opening brace')
            kind, l0, sig = stack.pop()
            last = i + 1
            n = line - l0 + 1
            if kind == 'body' and n > limit:
                m = re.findall(r'([~\w:]+(?:operator\S+)?)\s*\(', sig)
                found.append((n, l0, m[0] if m else sig[-50:]))
        elif ch == ';' and (not stack or stack[-1][0] == 'scope'):
            last = i + 1
    if stack:
        raise ValueError(f'line {stack[-1][1]}: "{{" never closed')
    return found


def source_files(args):
    for a in args:
        if os.path.isdir(a):
            for root, dirs, names in os.walk(a):
                dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
                for name in sorted(names):
                    if name.endswith(SOURCE_ENDINGS):
                        yield os.path.join(root, name)
        else:
            yield a


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit():
        sys.stderr.write(f'usage: {argv[0]} LIMIT FILE_OR_FOLDER...\n')
        return 2
    limit = int(argv[1])
    status = 0
    for path in source_files(argv[2:]):
        try:
            for n, l0, name in long_bodies(path, limit):
                print(f'{n:5d} {path}:{l0} {name}')
        except (OSError, ValueError) as e:
            sys.stderr.write(f'{path}: skipped: {e}\n')
            status = 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
