"""python_load_test.py - loads the built libbfile_ext.so into Python's sqlite3 module and
reads a file back through BFILE_OPEN, BFILE_READ and BFILE_CLOSE, handle kept across
statements.

Run by a Python whose sqlite3 module can load extensions (Debian's /usr/bin/python3).
Argument: the library.
"""

import os
import sqlite3
import sys
import tempfile
import unittest

LIBRARY = sys.argv[1]


class PythonLoad(unittest.TestCase):
    def test_read_back_through_python(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "Kavo.jpg"), "wb") as picture:
                picture.write(b"hello world\n")
            db = sqlite3.connect(os.path.join(scratch, "test.db"))
            db.enable_load_extension(True)
            db.load_extension(LIBRARY)
            db.enable_load_extension(False)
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
