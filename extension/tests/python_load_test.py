"""python_load_test.py - loads the built libbfile_ext.so into Python's sqlite3 module,
reads a file back through BFILE_OPEN, BFILE_READ and BFILE_CLOSE, handle kept across
statements, and uses BFILE_LIST and the functions that check, read whole, hash and type a
file, with bound arguments; bHdls that differ from one run of a program to the next; and a
view of one's own through the entry point that allows it.

Run by a Python whose sqlite3 module can load extensions (Debian's /usr/bin/python3).
Argument: the library.
"""

import hashlib
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

LIBRARY = sys.argv[1]


def loaded(path, entrypoint=None):
    """A connection to path with the library loaded, through entrypoint when named: by
    load_extension's keyword where Python has it (3.12 on), else from SQL, a first load
    while its own statement runs."""
    db = sqlite3.connect(path)
    db.enable_load_extension(True)
    if entrypoint is None:
        db.load_extension(LIBRARY)
    elif sys.version_info >= (3, 12):
        db.load_extension(LIBRARY, entrypoint=entrypoint)
    else:
        db.execute("SELECT load_extension(?, ?)", (LIBRARY, entrypoint))
    db.enable_load_extension(False)
    return db


class PythonLoad(unittest.TestCase):
    def test_read_back_through_python(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
                picture.write(b"hello world\n")
            db = loaded(os.path.join(scratch, "test.db"))
            db.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)", (scratch,))
            (photo,) = db.execute("SELECT BFILE_NAME('IMG', 'Kavo.jpg')").fetchone()
            (bhdl,) = db.execute("SELECT BFILE_OPEN(?)", (photo,)).fetchone()
            self.assertNotEqual(bhdl, 0)
            chunks = [db.execute("SELECT BFILE_READ(?, 5, ?)", (bhdl, offset)).fetchone()[0]
                      for offset in (0, 5, 10, 12)]
            self.assertEqual(chunks, [b"hello", b" worl", b"d\n", b""])
            db.execute("SELECT BFILE_CLOSE(?)", (bhdl,))
            with self.assertRaisesRegex(sqlite3.OperationalError, "^BFILE_READ: "):
                db.execute("SELECT BFILE_READ(?, 5, 0)", (bhdl,))
            db.close()

    def test_list_check_read_whole_hash_and_type_through_python(self):
        content = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" * 1000
        with tempfile.TemporaryDirectory() as scratch:
            os.makedirs(os.path.join(scratch, "photos", "trips"))
            for name in ("a.jpg", "trips/b.jpg"):
                with open(os.path.join(scratch, "photos", name), "wb") as picture:
                    picture.write(content)
            db = loaded(os.path.join(scratch, "test.db"))
            db.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)",
                       (os.path.join(scratch, "photos"),))
            listed = db.execute("SELECT name, type, size, bfile FROM BFILE_LIST(?, ?)",
                                ("IMG", 1)).fetchall()
            self.assertEqual([row[:3] for row in listed],
                             [("a.jpg", "file", len(content)), ("trips", "directory", None),
                              ("trips/b.jpg", "file", len(content))])
            self.assertEqual(listed[0][3], b"BFILE\0IMG\0a.jpg")
            photo = listed[2][3]
            row = db.execute(
                "SELECT BFILE_STATUS(?1), BFILE_EXISTS(?1), BFILE_ALIAS(?1), BFILE_FILENAME(?1),"
                " BFILE_CONTENT(?1), BFILE_CONTENT(?1, 4, 1), BFILE_SHA256(?1), BFILE_MIME(?1)",
                (photo,)).fetchone()
            self.assertEqual(row, ("ok", 1, "IMG", "trips/b.jpg", content, content[1:5],
                                   hashlib.sha256(content).hexdigest(), "image/jpeg"))
            (mtime,) = db.execute("SELECT BFILE_MTIME(?)", (photo,)).fetchone()
            self.assertEqual(mtime, int(os.stat(os.path.join(scratch, "photos", "trips",
                                                             "b.jpg")).st_mtime))
            gone = db.execute("SELECT BFILE_NAME('IMG', 'gone.jpg')").fetchone()[0]
            self.assertEqual(
                db.execute("SELECT BFILE_STATUS(?1), BFILE_CONTENT(?1), BFILE_SHA256(?1)",
                           (gone,)).fetchone(), ("missing", None, None))
            for _ in range(3):
                db.execute("SELECT BFILE_OPEN(?)", (photo,))
            self.assertEqual(db.execute("SELECT BFILE_CLOSE_ALL()").fetchone(), (3,))
            with self.assertRaisesRegex(sqlite3.OperationalError, "^BFILE_LIST: alias 'NOPE' "):
                db.execute("SELECT * FROM BFILE_LIST('NOPE')").fetchall()
            db.close()


# One run: two connections, each opening the same file twice; prints the four bHdls.
OPEN_TWICE_ON_TWO_CONNECTIONS = """
import sqlite3, sys
library, scratch = sys.argv[1:]
for _ in range(2):
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(library)
    db.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)", (scratch,))
    for _ in range(2):
        print(db.execute("SELECT BFILE_OPEN(BFILE_NAME('IMG', 'Kavo.jpg'))").fetchone()[0])
"""


class SchemaEntryPoint(unittest.TestCase):
    def test_a_view_of_ones_own_reads_through_the_schema_entry_point(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
                picture.write(b"hello world\n")
            db = loaded(os.path.join(scratch, "test.db"), "sqlite3_bfileext_schema_init")
            db.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)", (scratch,))
            db.execute("CREATE VIEW photos AS SELECT name, BFILE_STATUS(bfile), "
                       "BFILE_CONTENT(bfile) FROM BFILE_LIST('IMG') WHERE name LIKE '%.jpg'")
            self.assertEqual(db.execute("SELECT * FROM photos").fetchall(),
                             [("Kavo.jpg", "ok", b"hello world\n")])
            db.execute("PRAGMA trusted_schema = OFF")
            with self.assertRaisesRegex(sqlite3.OperationalError, "^unsafe use of "):
                db.execute("SELECT * FROM photos")
            db.close()


class HandleNumbers(unittest.TestCase):
    def test_bhdls_differ_between_runs_and_connections(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
                picture.write(b"hello world\n")
            runs = [[int(word) for word in subprocess.run(
                        [sys.executable, "-c", OPEN_TWICE_ON_TWO_CONNECTIONS, LIBRARY, scratch],
                        capture_output=True, check=True, timeout=60).stdout.split()]
                    for _ in range(2)]
        handles = runs[0] + runs[1]
        self.assertEqual(len(handles), 8)
        self.assertTrue(all(bhdl > 0 for bhdl in handles), handles)
        self.assertEqual(len(set(handles)), 8, handles)
        # Not one after another: the second open of a connection from its first.
        for first, second in zip(handles[0::2], handles[1::2]):
            self.assertGreater(abs(second - first), 1, handles)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
