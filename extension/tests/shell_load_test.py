"""shell_load_test.py - loads the built libbfile_ext.so into the stock sqlite3 shell with
.load and reads a file back through BFILE_OPEN, BFILE_READ and BFILE_CLOSE.

Arguments: the sqlite3 shell, the library.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SHELL, LIBRARY = sys.argv[1], sys.argv[2]

SCRIPT = """\
.load {library}
SELECT BFILE_CREATE_DIRECTORY('IMG', './');
CREATE TABLE t(id INT, photo BFILE);
INSERT INTO t VALUES(1, BFILE_NAME('IMG','Kavo.jpg')), (2, BFILE_NAME('IMG','Mireth.jpg'));
CREATE TEMP TABLE h AS SELECT id, BFILE_OPEN(photo) AS bhdl FROM t;
SELECT id, bhdl <> 0, BFILE_FULLPATH(photo), BFILE_SIZE(photo) FROM t JOIN h USING(id);
SELECT BFILE_READ(bhdl, 6, 0) FROM h WHERE id = 1;
SELECT BFILE_READ(bhdl, 100, 6) FROM h WHERE id = 1;
SELECT length(BFILE_READ(bhdl, 100, 12)) FROM h WHERE id = 1;
SELECT BFILE_CLOSE(bhdl) IS NULL FROM h WHERE id = 1;
SELECT BFILE_READ(bhdl, 6, 0) FROM h WHERE id = 1;
"""

EXPECTED_OUT = b"""\

1|1|./Kavo.jpg|12
2|0|./Mireth.jpg|-1
hello 
world

0
1
"""

EXPECTED_ERR = (b"Runtime error near line 11: "
                b"BFILE_READ: no open file has this handle on this connection\n")


def shell_environment():
    """A clean environment for the shell. In a sanitizer build it also carries the
    sanitizers' options and, as LD_PRELOAD, their runtime (BFILE_SHELL_PRELOAD), which
    the uninstrumented shell must load first; in a coverage build, where the library
    writes its counters (LLVM_PROFILE_FILE)."""
    env = {"PATH": "/usr/bin:/bin"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                 "LLVM_PROFILE_FILE"):
        if name in os.environ:
            env[name] = os.environ[name]
    if os.environ.get("BFILE_SHELL_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["BFILE_SHELL_PRELOAD"]
    return env


class ShellLoad(unittest.TestCase):
    def test_read_back_through_the_shell(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
                picture.write(b"hello world\n")
            run = subprocess.run(
                [SHELL, "-batch", "test.db"],
                input=SCRIPT.format(library=LIBRARY).encode(),
                cwd=scratch, capture_output=True, timeout=60,
                env=shell_environment())
        self.assertEqual(run.stderr, EXPECTED_ERR)
        self.assertEqual(run.stdout, EXPECTED_OUT)
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
