"""c_interface_test.py - the C calls that include/bfile.h declares are the calls that
capi/api.h declares, that the built libbfile_ext.so exports (capi/exports.cpp,
capi/entry.cpp) and that the stand-in extension exports: the same names, none missing,
none misspelled, none more; and each bfile::api call has the type of its namesake.

An exported definition that includes bfile.h cannot differ from its declaration there:
the compiler refuses a C function declared twice with two types. What is left to compare
is which names exist, and whether the C++ calls of api.h have the types of bfile.h's.

Arguments: --source DIR (the project's extension/ folder), --nm NM, --compiler CXX,
--include DIR (repeated: the core's include folders), then the libraries.
"""

import argparse
import re
import subprocess
import sys
import unittest
from pathlib import Path

parser = argparse.ArgumentParser()
parser.add_argument("--source", type=Path, required=True)
parser.add_argument("--nm", required=True)
parser.add_argument("--compiler", required=True)
parser.add_argument("--include", action="append", default=[])
parser.add_argument("libraries", nargs="+", type=Path)
ARGS = parser.parse_args()

# The entry points that sqlite3_load_extension calls: capi/entry.cpp defines them, and they
# have no bfile::api namesake.
ENTRY_POINT = re.compile(r"^sqlite3_bfileext_")


def without_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def declared_in_header():
    """The functions that bfile.h declares, by name."""
    text = without_comments((ARGS.source / "include" / "bfile.h").read_text())
    return set(re.findall(r"\b(sqlite3_\w+)\s*\(", text))


def declared_in_api():
    """The functions that capi/api.h declares in namespace bfile::api, by name."""
    text = without_comments((ARGS.source / "src" / "capi" / "api.h").read_text())
    body = re.search(r"namespace bfile::api \{(.*)\}", text, flags=re.S).group(1)
    names = set()
    for statement in body.split(";"):
        statement = statement.strip()
        if statement and not statement.startswith("using"):
            names.add(re.search(r"(\w+)\s*\(", statement).group(1))
    return names


def api_namesake(name):
    """The bfile::api call of the C call name: sqlite3_bfile_X is X, sqlite3_column_bfile is
    column_bfile."""
    return re.sub(r"^sqlite3_(bfile_)?", "", name)


def exported_by(library):
    """The functions of the extension's prefix that library exports, by name."""
    symbols = subprocess.run([ARGS.nm, "-D", "--defined-only", "--format=posix", str(library)],
                             check=True, capture_output=True, text=True).stdout
    return {line.split()[0] for line in symbols.splitlines()
            if line.startswith("sqlite3_") and line.split()[1] in "TtWi"}


class CInterface(unittest.TestCase):
    def setUp(self):
        self.calls = declared_in_header()
        self.assertIn("sqlite3_bfile_open", self.calls, "bfile.h was not read as expected")

    def test_api_declares_every_call_of_the_header_and_no_other(self):
        wanted = {api_namesake(name) for name in self.calls if not ENTRY_POINT.match(name)}
        self.assertEqual(declared_in_api(), wanted)

    def test_each_library_exports_every_call_of_the_header_and_no_other(self):
        for library in ARGS.libraries:
            with self.subTest(library=str(library)):
                self.assertEqual(exported_by(library), self.calls)

    def test_each_api_call_has_the_type_of_its_namesake(self):
        checks = "".join(
            f"static_assert(std::is_same_v<decltype(&{name}), "
            f"decltype(&bfile::api::{api_namesake(name)})>, \"{name}\");\n"
            for name in sorted(self.calls) if not ENTRY_POINT.match(name))
        source = '#include "capi/api.h"\n#include <type_traits>\n' + checks
        command = [ARGS.compiler, "-std=c++17", "-fsyntax-only", "-x", "c++", "-"]
        command += [f"-I{folder}" for folder in ARGS.include]
        run = subprocess.run(command, input=source, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
