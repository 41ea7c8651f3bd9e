"""Tests of the installed sqlite_bfile package (python/check_wheel.sh runs them in a fresh
virtual environment): the library it holds, loading it into a connection and querying,
and the errors of a Python that cannot take it.

Environment: BFILE_VERSION, the version the library must report."""

import importlib.metadata
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import _sqlite3
import sqlite_bfile


def loaded_sqlite_path():
    """The file of the libsqlite3 mapped in this process."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            path = line.split(maxsplit=5)[-1].strip()
            if os.path.basename(path).startswith("libsqlite3.so"):
                return path
    raise AssertionError("no libsqlite3 is loaded")


def functions_loaded(conn):
    try:
        conn.execute("SELECT BFILE_VERSION()")
        return True
    except sqlite3.OperationalError:
        return False


class InstalledPackage(unittest.TestCase):
    def test_the_library_is_the_packages_own_and_stripped(self):
        path = sqlite_bfile.loadable_path()
        self.assertTrue(path.startswith(sys.prefix + os.sep), path)
        self.assertEqual(os.path.dirname(path), os.path.dirname(sqlite_bfile.__file__))
        sections = subprocess.run(["readelf", "-S", "-W", path], check=True, text=True,
                                  capture_output=True).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_", sections)

    def test_the_licence_is_installed(self):
        licences = [f for f in importlib.metadata.files("sqlite-bfile") if f.name == "LICENSE"]
        self.assertEqual(len(licences), 1)
        text = licences[0].read_text()
        self.assertIn("MIT License", text)
        self.assertIn("Copyright (c) 2026 the BFILE for SQLite authors", text)
        self.assertEqual(importlib.metadata.version("sqlite-bfile"), os.environ["BFILE_VERSION"])


class Load(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        with open(os.path.join(self.folder, "Kavo.jpg"), "wb") as photo:
            photo.write(b"\xff\xd8" + bytes(range(256)) * 3)
        self.conn = sqlite3.connect(os.path.join(self.folder, "photos.db"))
        self.addCleanup(self.conn.close)

    def test_load_and_query(self):
        sqlite_bfile.load(self.conn)
        self.conn.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)", (self.folder,))
        self.conn.execute("CREATE TABLE photos(name TEXT, photo BFILE)")
        self.conn.execute("INSERT INTO photos VALUES ('Kavo', BFILE_NAME('IMG', 'Kavo.jpg')),"
                          " ('gone', BFILE_NAME('IMG', 'gone.jpg'))")
        rows = self.conn.execute("SELECT name, BFILE_SIZE(photo), BFILE_CONTENT(photo) "
                                 "FROM photos ORDER BY name").fetchall()
        self.assertEqual(rows, [("Kavo", 770, b"\xff\xd8" + bytes(range(256)) * 3),
                                ("gone", -1, None)])
        self.assertEqual(self.conn.execute("SELECT BFILE_VERSION()").fetchone()[0],
                         os.environ["BFILE_VERSION"])

    def test_sql_cannot_load_libraries_afterwards(self):
        sqlite_bfile.load(self.conn)
        with self.assertRaisesRegex(sqlite3.OperationalError, "not authorized"):
            self.conn.execute("SELECT load_extension(?)", (sqlite_bfile.loadable_path(),))

    def test_allow_in_schema_lets_a_view_read_files(self):
        sqlite_bfile.load(self.conn, allow_in_schema=True)
        self.conn.execute("SELECT BFILE_CREATE_DIRECTORY('IMG', ?)", (self.folder,))
        self.conn.execute("CREATE VIEW sizes AS SELECT BFILE_SIZE(BFILE_NAME('IMG', 'Kavo.jpg'))")
        self.assertEqual(self.conn.execute("SELECT * FROM sizes").fetchall(), [(770,)])
        with self.assertRaisesRegex(sqlite3.OperationalError, "not authorized"):
            self.conn.execute("SELECT load_extension(?)", (sqlite_bfile.loadable_path(),))

    def test_without_allow_in_schema_a_view_is_refused(self):
        sqlite_bfile.load(self.conn)
        self.conn.execute("CREATE VIEW sizes AS SELECT BFILE_SIZE(BFILE_NAME('IMG', 'a.jpg'))")
        with self.assertRaisesRegex(sqlite3.OperationalError, r"unsafe use of BFILE_SIZE\(\)"):
            self.conn.execute("SELECT * FROM sizes")

    def test_a_python_that_cannot_load_extensions(self):
        # As pyenv's and python.org's builds: their Connection has no enable_load_extension.
        class Connection:
            def load_extension(self, path):
                raise AssertionError("loaded " + path)

        with self.assertRaisesRegex(sqlite_bfile.LoadError,
                                    "cannot load extensions.*use Debian's /usr/bin/python3"):
            sqlite_bfile.load(Connection())

    def test_a_python_with_its_own_sqlite(self):
        copy = os.path.join(self.folder, "own-sqlite.so")
        shutil.copy(loaded_sqlite_path(), copy)
        with mock.patch.object(sqlite_bfile, "_SQLITE_MODULE_FILE", copy):
            with self.assertRaisesRegex(sqlite_bfile.LoadError,
                                        "carries its own SQLite.*two copies of SQLite.*"
                                        "use Debian's /usr/bin/python3"):
                sqlite_bfile.load(self.conn)
        self.assertFalse(functions_loaded(self.conn))


class SharedSqlite(unittest.TestCase):
    def test_which_modules_share_the_loaded_sqlite(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        copy = os.path.join(folder, "own-sqlite.so")
        shutil.copy(loaded_sqlite_path(), copy)
        cases = [
            ("this Python's sqlite3 module", _sqlite3.__file__, True),
            ("a library that links the system's SQLite", sqlite_bfile.loadable_path(), True),
            ("a second copy of SQLite, its symbols exported", copy, False),
            ("SQLite built in with hidden symbols, or none", "libm.so.6", False),
        ]
        for label, module_file, shared in cases:
            with self.subTest(label):
                self.assertIs(sqlite_bfile._shares_system_sqlite(module_file), shared)


if __name__ == "__main__":
    unittest.main()
