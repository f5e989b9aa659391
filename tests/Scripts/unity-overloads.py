#!/usr/bin/env python3
"""Finds helpers that could quietly change meaning in a unity batch.

A batch compiles several sources as one translation unit. Two files that
define a helper of the same name with the same parameters fail to compile,
which is loud and safe. Two files whose helpers share a name but take
different parameters compile, and a call in the later file may then take the
earlier file's overload (a string literal choosing `const char *` over
`const QString &`, say). Such a file belongs in ORU_UNITY_ALONE, or keeps
everything it defines in a namespace named after the file (a test file's
`namespace FooTests {` in FooTests.cpp): its calls then find its own helpers
first and the other files never see them. Only a `static` helper at the
global scope of another file could still be found beside its own (through
the arguments' namespace), so that pair is still reported.

Test programs batch more files together than the program's areas, and every
test file keeps what it defines in its own namespace; a test file without one
is reported too.

usage: unity-overloads.py BUILD_DIR   (exit 1 and the pairs when any is found)
       unity-overloads.py --self-check
"""
import collections
import glob
import os
import re
import sys
import tempfile

DEFINITION = re.compile(
    r'^(?:static |inline |constexpr |\[\[nodiscard\]\] )*(?:const )?'
    r'[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\(')
NOT_A_DEFINITION = ('return', 'else', 'if', 'for', 'while', 'using', 'namespace', 'TEST', '#', 'Q_',
                    'class', 'struct', 'enum', '}', '//', ' ', '\t')
TYPE_WORDS = {'int', 'bool', 'char', 'double', 'float', 'long', 'short', 'unsigned', 'size_t', 'qint64',
              'qsizetype', 'auto'}


def parameter_types(text):
    """The parameter types of the first parameter list in `text`, or None when unclear."""
    start = text.index('(')
    depth, taken = 0, ''
    for ch in text[start:]:
        depth += ch in '(<'
        depth -= ch in ')>'
        taken += ch
        if depth == 0:
            break
    if depth != 0:
        return None
    parts, depth, current = [], 0, ''
    for ch in taken[1:-1]:
        depth += ch in '(<{'
        depth -= ch in ')>}'
        if ch == ',' and depth == 0:
            parts.append(current)
            current = ''
        else:
            current += ch
    if current.strip():
        parts.append(current)
    types = []
    for part in parts:
        tokens = re.findall(r'[\w:]+|[*&<>,]', part.split('=')[0])
        if len(tokens) > 1 and re.match(r'^[a-z_]\w*$', tokens[-1]) and tokens[-1] not in TYPE_WORDS:
            tokens = tokens[:-1]
        types.append(' '.join(tokens))
    return tuple(types)


def own_namespace(path):
    """Whether the source keeps its code in a namespace named after the file."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return re.search(r'^namespace ' + re.escape(stem) + r' \{', open(path, errors='replace').read(), re.M) is not None


def global_statics(path):
    """Names of the helpers a source defines as `static` at file level."""
    return {m.group(1) for m in (DEFINITION.match(l) for l in open(path, errors='replace').read().split('\n')
                                 if l.startswith('static ')) if m}


def declared_in_own_header(path, name):
    """Whether the source's own header declares `name`: a public function,
    meant to be seen beside the others of its name."""
    header = os.path.splitext(path)[0] + '.h'
    return os.path.exists(header) and re.search(
        r'\b' + re.escape(name) + r'\s*\(', open(header, errors='replace').read()) is not None


def helpers(path):
    """Free functions a source defines at file level: name -> set of parameter lists."""
    found = collections.defaultdict(set)
    lines = open(path, errors='replace').read().split('\n')
    for number, line in enumerate(lines):
        if line.startswith(NOT_A_DEFINITION):
            continue
        match = DEFINITION.match(line)
        if not match or '::' in line.split('(')[0].split()[-1]:
            continue
        name = match.group(1)
        if name in ('main', 'operator'):
            continue
        found[name].add(parameter_types(' '.join(lines[number:number + 4])))
    return found


def risky_pairs(unity_files):
    pairs = []
    for unity in sorted(unity_files):
        sources = [m.group(1) for m in (re.search(r'#include "([^"]+\.cpp)"', l) for l in open(unity)) if m]
        by_name = collections.defaultdict(list)
        for source in sources:
            if os.path.exists(source):
                for name, lists in helpers(source).items():
                    by_name[name].append((source, lists))
        for name, files in by_name.items():
            for later, (source, lists) in enumerate(files[1:], 1):
                for first_source, first in files[:later]:
                    if own_namespace(first_source):
                        continue
                    if own_namespace(source) and name not in global_statics(first_source):
                        continue
                    # Two public overloads (say toRaw of two enums) are seen
                    # together wherever both headers are included anyway.
                    if declared_in_own_header(source, name) and declared_in_own_header(first_source, name):
                        continue
                    # Same parameters would not compile, so only differing (or
                    # unclear) parameter lists can change a call quietly.
                    if None in lists or None in first or lists != first or len(lists) > 1:
                        pairs.append((name, source, first_source))
                        break
    return pairs


def test_files_outside_their_namespace(unity_files):
    """Sources batched into a test program that do not keep their code in
    their own namespace."""
    missing = set()
    for unity in unity_files:
        if not re.search(r'[\\/]tests[\\/]CMakeFiles[\\/]\w+Tests\.dir[\\/]', unity):
            continue
        for line in open(unity):
            m = re.search(r'#include "([^"]+\.cpp)"', line)
            if m and os.path.exists(m.group(1)) and not own_namespace(m.group(1)):
                missing.add(m.group(1))
    return sorted(missing)


def self_check():
    with tempfile.TemporaryDirectory() as folder:
        def write(name, text):
            path = os.path.join(folder, name)
            open(path, 'w').write(text)
            return path
        one = write('One.cpp', 'namespace {\nQString hashOf(const char *text)\n{\n}\nbool same(int a)\n{\n}\n}\n')
        two = write('Two.cpp', 'namespace {\nQString hashOf(const QString &text)\n{\n}\nbool same(int b)\n{\n}\n}\n')
        # A file in its own namespace is safe beside anonymous helpers, not beside a global static one.
        three = write('Three.cpp', 'namespace Three {\nQString hashOf(int text)\n{\n}\n}\n')
        four = write('Four.cpp', 'static QString same(long text)\n{\n}\n')
        five = write('Five.cpp', 'namespace Five {\nbool same(char c)\n{\n}\n}\n')
        unity = write('unity_0_cxx.cxx', f'#include "{one}"\n#include "{two}"\n#include "{three}"\n')
        other = write('unity_1_cxx.cxx', f'#include "{four}"\n#include "{five}"\n')
        found = risky_pairs([unity, other])
        if sorted((n, os.path.basename(s)) for n, s, _ in found) != [('hashOf', 'Two.cpp'), ('same', 'Five.cpp')]:
            print('the overload check missed or over-reported:', found)
            return 1
        os.makedirs(os.path.join(folder, 'tests', 'CMakeFiles', 'SomeTests.dir', 'Unity'))
        batch = write(os.path.join('tests', 'CMakeFiles', 'SomeTests.dir', 'Unity', 'unity_0_cxx.cxx'),
                      f'#include "{one}"\n#include "{three}"\n')
        if test_files_outside_their_namespace([batch, unity]) != [one]:
            print('the namespace check missed or over-reported:', test_files_outside_their_namespace([batch, unity]))
            return 1
    return 0


def main(argv):
    if argv[1:] == ['--self-check']:
        return self_check()
    if len(argv) != 2:
        print(__doc__)
        return 2
    if self_check():
        return 1
    unity_files = glob.glob(os.path.join(argv[1], '**', 'Unity', 'unity_*_cxx.cxx'), recursive=True)
    pairs = risky_pairs(unity_files)
    for name, source, other in pairs:
        print(f'{source}: {name}() overloads the one in {other} within one unity batch; '
              'list it in ORU_UNITY_ALONE (cmake/OruUnity.cmake), give one a distinct name '
              'or keep the file in a namespace named after it')
    bare = test_files_outside_their_namespace(unity_files)
    for source in bare:
        stem = os.path.splitext(os.path.basename(source))[0]
        print(f'{source}: a test file keeps everything it defines in `namespace {stem} {{` '
              '(after its includes), so it can share a unity batch with the other tests')
    return 1 if pairs or bare else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
