"""shell_load_test.py - loads the built libbfile_ext.so into the stock sqlite3 shell with
.load, reads a file back through BFILE_OPEN, BFILE_READ and BFILE_CLOSE, and uses
BFILE_LIST and the functions that check, read whole, hash and type a file; and loads it
through the entry point that lets views and triggers of one's own read files.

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


TOOLKIT_SCRIPT = """\
.load {library}
SELECT BFILE_CREATE_DIRECTORY('IMG', './photos');
SELECT name, type, size, bfile = BFILE_NAME('IMG', name) FROM BFILE_LIST('IMG', 1);
SELECT BFILE_STATUS(BFILE_NAME('IMG', 'Kavo.jpg')), BFILE_STATUS(BFILE_NAME('IMG', 'gone.jpg')),
       BFILE_STATUS(BFILE_NAME('USB', 'x.jpg'));
SELECT BFILE_EXISTS(BFILE_NAME('IMG', 'Kavo.jpg')), BFILE_MTIME(BFILE_NAME('IMG', 'Kavo.jpg'));
SELECT BFILE_ALIAS(BFILE_NAME('IMG', 'sub/logo.jpg')), BFILE_FILENAME(BFILE_NAME('IMG', 'sub/logo.jpg'));
SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'Kavo.jpg')), BFILE_CONTENT(BFILE_NAME('IMG', 'Kavo.jpg'), 5, 6);
SELECT BFILE_SHA256(BFILE_NAME('IMG', 'Kavo.jpg'));
SELECT BFILE_MIME(BFILE_NAME('IMG', 'Kavo.jpg')), BFILE_MIME(BFILE_NAME('IMG', 'sub/logo.jpg'));
SELECT BFILE_OPEN(BFILE_NAME('IMG', 'Kavo.jpg')) > 0, BFILE_OPEN(BFILE_NAME('IMG', 'Kavo.jpg')) > 0;
SELECT BFILE_CLOSE_ALL();
SELECT * FROM BFILE_LIST('NOPE');
"""

# A PNG picture's first bytes, under a name that says JPEG.
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01"
       b"\x08\x02\x00\x00\x00\x90wS\xde")

TOOLKIT_OUT = b"""\

Kavo.jpg|file|12|1
sub|directory||
sub/logo.jpg|file|33|1
ok|missing|unmapped
1|1700000000
IMG|sub/logo.jpg
hello world
|world
a948904f2f0f479b8f8197694b30184b0d2ed1c1cd2a1ec0fb85d299a192a447
text/plain|image/png
1|1
2
"""

TOOLKIT_ERR = (b"Runtime error near line 13: "
               b"BFILE_LIST: alias 'NOPE' is not mapped in BFILE_DIRECTORY\n")


# The entry point named after the library, as the shell takes it: views and triggers that
# read, until PRAGMA trusted_schema = OFF refuses them again; BFILE_OPEN never.
SCHEMA_SCRIPT = """\
.load {library} sqlite3_bfileext_schema_init
SELECT BFILE_CREATE_DIRECTORY('IMG', './');
CREATE TABLE t(photo BFILE);
CREATE TABLE log(name, status);
CREATE TRIGGER noted AFTER INSERT ON t
  BEGIN INSERT INTO log VALUES(BFILE_FILENAME(new.photo), BFILE_STATUS(new.photo)); END;
INSERT INTO t VALUES(BFILE_NAME('IMG', 'Kavo.jpg')), (BFILE_NAME('IMG', 'gone.jpg'));
CREATE VIEW sizes AS SELECT BFILE_FILENAME(photo), BFILE_SIZE(photo) FROM t;
CREATE VIEW listed AS SELECT name FROM BFILE_LIST('IMG') WHERE name LIKE '%.jpg';
CREATE VIEW opened AS SELECT BFILE_OPEN(photo) FROM t;
SELECT * FROM log;
SELECT * FROM sizes;
SELECT * FROM listed;
SELECT json_extract(BFILE_POLICY(), '$.schema');
SELECT * FROM opened;
PRAGMA trusted_schema = OFF;
SELECT * FROM sizes;
"""

SCHEMA_OUT = b"""\

Kavo.jpg|ok
gone.jpg|missing
Kavo.jpg|12
gone.jpg|-1
Kavo.jpg
allowed
"""

SCHEMA_ERR = (b"Parse error near line 15: unsafe use of BFILE_OPEN()\n"
              b"Parse error near line 17: unsafe use of BFILE_SIZE()\n")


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


def run_shell(script, cwd):
    """Runs script (with {library} for the library) in the shell on cwd/test.db."""
    return subprocess.run([SHELL, "-batch", "test.db"],
                          input=script.format(library=LIBRARY).encode(), cwd=cwd,
                          capture_output=True, timeout=60, env=shell_environment())


def run_beside_picture(script):
    """Runs script in the shell in a scratch directory that holds Kavo.jpg."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
            picture.write(b"hello world\n")
        return run_shell(script, scratch)


class ShellLoad(unittest.TestCase):
    def assert_ran(self, run, out, err):
        """The shell gave out and err, and the exit status of a script that failed."""
        self.assertEqual(run.stderr, err)
        self.assertEqual(run.stdout, out)
        self.assertEqual(run.returncode, 1)

    def test_read_back_through_the_shell(self):
        self.assert_ran(run_beside_picture(SCRIPT), EXPECTED_OUT, EXPECTED_ERR)

    def test_list_check_read_whole_hash_and_type_through_the_shell(self):
        with tempfile.TemporaryDirectory() as scratch:
            os.makedirs(os.path.join(scratch, "photos", "sub"))
            kavo = os.path.join(scratch, "photos", "Kavo.jpg")
            with open(kavo, "wb") as picture:
                picture.write(b"hello world\n")
            os.utime(kavo, (1700000000, 1700000000))
            with open(os.path.join(scratch, "photos", "sub", "logo.jpg"), "wb") as logo:
                logo.write(PNG)
            run = run_shell(TOOLKIT_SCRIPT, scratch)
        self.assert_ran(run, TOOLKIT_OUT, TOOLKIT_ERR)

    def test_views_and_triggers_through_the_schema_entry_point(self):
        self.assert_ran(run_beside_picture(SCHEMA_SCRIPT), SCHEMA_OUT, SCHEMA_ERR)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
