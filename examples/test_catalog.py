"""test_catalog.py - program tests of examples/catalog.py, run by Debian's /usr/bin/python3
on our extension: a folder catalogued, changed, taken away and brought back elsewhere,
each run's whole output compared; the demo's pictures, the photos' types, the progress
line on a terminal, names that hold control characters, a catalogue someone sent that
names files outside the folder, and where the script finds the extension.

From the environment that CTest gives the test:
  CATALOG    the script
  BFILE_EXT  the built libbfile_ext.so
  PYTHON     the Python to run it with (/usr/bin/python3)
  PICTURES   the demo's folder of pictures, examples/pictures
"""

import contextlib
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import unittest

import progrun

CATALOG = os.environ["CATALOG"]
LIBRARY = os.environ["BFILE_EXT"]
PYTHON = os.environ["PYTHON"]
PICTURES = os.environ["PICTURES"]

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01"
       b"\x08\x02\x00\x00\x00\x90wS\xde")
GIF = (b"GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
       b"\x02\x02D\x01\x00;")


def write(folder, name, content):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)


def bfile(alias, name):
    """The stored BFILE value of alias and name, as BFILE_NAME makes it."""
    return b"BFILE\0" + alias.encode() + b"\0" + name.encode()


def send_catalogue(folder, mappings, rows, schema=""):
    """Writes folder/catalog.db as someone else could have made it: BFILE_DIRECTORY with
    mappings (alias, directory), the photos table with rows (name, alias, file name), each
    with no size, time or hash recorded and the type image/jpeg, and the SQL schema."""
    with contextlib.closing(sqlite3.connect(os.path.join(folder, "catalog.db"))) as db:
        db.executescript("CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL,"
                         " directory TEXT NOT NULL);"
                         " CREATE TABLE photos(name TEXT PRIMARY KEY, photo BFILE,"
                         " size INTEGER, mtime INTEGER, sha256 TEXT, type TEXT);" + schema)
        db.executemany("INSERT INTO BFILE_DIRECTORY VALUES(?, ?)", mappings)
        db.executemany("INSERT INTO photos(name, photo, type) VALUES(?, ?, 'image/jpeg')",
                       [(name, bfile(alias, file)) for name, alias, file in rows])
        db.commit()


def recorded(folder):
    """The catalogue folder/catalog.db's rows: name to (size, mtime, sha256, type)."""
    with contextlib.closing(sqlite3.connect(os.path.join(folder, "catalog.db"))) as db:
        return {name: tuple(rest) for name, *rest in
                db.execute("SELECT name, size, mtime, sha256, type FROM photos")}


def script_environment():
    """A clean environment for the script, with what a coverage build's library needs to
    write its counters where the run collects them."""
    env = {"PATH": "/usr/bin:/bin"}
    if "LLVM_PROFILE_FILE" in os.environ:
        env["LLVM_PROFILE_FILE"] = os.environ["LLVM_PROFILE_FILE"]
    return env


def run_script(cwd, folder, *options, script=CATALOG, env=None):
    """Runs the script in cwd on folder with the catalogue cwd/catalog.db, the options and
    the environment variables env added; gives the finished process."""
    return subprocess.run([PYTHON, script, *options, "--catalog", "catalog.db", folder],
                          cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                          env={**script_environment(), **(env or {})})


class Catalog(unittest.TestCase):
    maxDiff = None

    def run_catalog(self, cwd, folder, *options, **kwargs):
        """Runs catalog.py on our extension (run_script); gives its standard output, after
        checking that it succeeded and wrote no error."""
        run = run_script(cwd, folder, "--library", LIBRARY, *options, **kwargs)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)
        return run.stdout.decode()

    def test_a_folder_catalogued_changed_taken_away_and_moved(self):
        cwd = progrun.fresh_dir(self.id())
        photos = os.path.join(cwd, "photos")
        write(photos, "a.jpg", JPEG + b"first")
        write(photos, "trips/b.JPG", JPEG + b"first")
        write(photos, "c.png", PNG)
        write(photos, "d.jpg", b"not a photo\n")
        write(photos, "notes.txt", b"notes\n")
        self.assertEqual(self.run_catalog(cwd, "photos"), f"""\
Catalogue catalog.db of {photos}
Imported 4 new photos; the catalogue holds 4 photos.
Changed since they were recorded: 0
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 1
Photos with the same content: 1 group
Not the image their name says: 1

Imported:
  a.jpg
  c.png
  d.jpg
  trips/b.JPG
Files no row refers to:
  notes.txt
Photos with the same content:
  a.jpg, trips/b.JPG
Not the image their name says:
  d.jpg: text/plain
""")

        os.remove(os.path.join(photos, "trips/b.JPG"))
        write(photos, "d.jpg", JPEG + b"now it is one")
        write(photos, "e.jpeg", PNG)
        self.assertEqual(self.run_catalog(cwd, "photos"), f"""\
Catalogue catalog.db of {photos}
Imported 1 new photo; the catalogue holds 5 photos.
Changed since they were recorded: 1
Missing (the file is gone): 1
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 1
Photos with the same content: 1 group
Not the image their name says: 1

Imported:
  e.jpeg
Changed since they were recorded:
  d.jpg
Missing:
  trips/b.JPG
Files no row refers to:
  notes.txt
Photos with the same content:
  c.png, e.jpeg
Not the image their name says:
  e.jpeg: image/png
""")

        # Taken away: every row is offline, trips/b.JPG too (that it is gone cannot be
        # seen), and the recorded hashes still tell the copies.
        elsewhere = os.path.join(cwd, "disk")
        shutil.move(photos, elsewhere)
        self.assertEqual(self.run_catalog(cwd, "photos"), f"""\
Catalogue catalog.db of {photos}
The folder cannot be listed (BFILE_LIST: cannot list the directory of alias 'PHOTOS' \
({photos}): No such file or directory): nothing imported or compared.
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 5
Photos with the same content: 2 groups
Not the image their name says: 1

Offline:
  a.jpg
  c.png
  d.jpg
  e.jpeg
  trips/b.JPG
Photos with the same content:
  a.jpg, trips/b.JPG
  c.png, e.jpeg
Not the image their name says:
  e.jpeg: image/png
""")

        # Brought back elsewhere: the catalogue follows it.
        self.assertEqual(self.run_catalog(cwd, "disk"), f"""\
Catalogue catalog.db of {elsewhere}
Imported 0 new photos; the catalogue holds 5 photos.
Changed since they were recorded: 0
Missing (the file is gone): 1
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 1
Photos with the same content: 1 group
Not the image their name says: 1

Missing:
  trips/b.JPG
Files no row refers to:
  notes.txt
Photos with the same content:
  c.png, e.jpeg
Not the image their name says:
  e.jpeg: image/png
""")

    def test_the_catalogue_inside_the_folder_is_not_an_orphan(self):
        cwd = progrun.fresh_dir(self.id())
        write(cwd, "a.jpg", JPEG)
        out = self.run_catalog(cwd, ".")
        self.assertIn("Files no row refers to: 0\n", out)

    def test_the_demo_pictures_are_each_the_image_of_their_ending_but_one(self):
        # The default types take in GIF, WebP and TIFF too; meadow.jpg is a PNG.
        cwd = progrun.fresh_dir(self.id())
        pictures = os.path.join(cwd, "pictures")
        shutil.copytree(PICTURES, pictures)
        self.assertEqual(self.run_catalog(cwd, "pictures"), f"""\
Catalogue catalog.db of {pictures}
Imported 8 new photos; the catalogue holds 8 photos.
Changed since they were recorded: 0
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 0
Photos with the same content: 1 group
Not the image their name says: 1

Imported:
  backup/harbour.png
  dunes.jpg
  harbour.png
  lanterns.gif
  lighthouse.jpg
  meadow.jpg
  tiles.webp
  window.tif
Photos with the same content:
  backup/harbour.png, harbour.png
Not the image their name says:
  meadow.jpg: image/png
""")

    def test_types_choose_the_photos_by_ending_in_any_case(self):
        # An ending of no known image type takes any image: c.raw passes, d.raw does not.
        cwd = progrun.fresh_dir(self.id())
        photos = os.path.join(cwd, "photos")
        write(photos, "a.GIF", GIF)
        write(photos, "b.webp", PNG)
        write(photos, "c.raw", PNG + b"c")
        write(photos, "d.raw", b"not a photo\n")
        write(photos, "e.jpg", JPEG)
        self.assertEqual(self.run_catalog(cwd, "photos", "--types", "gif, WEBP,raw"), f"""\
Catalogue catalog.db of {photos}
Imported 4 new photos; the catalogue holds 4 photos.
Changed since they were recorded: 0
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 1
Photos with the same content: 0 groups
Not the image their name says: 2

Imported:
  a.GIF
  b.webp
  c.raw
  d.raw
Files no row refers to:
  e.jpg
Not the image their name says:
  b.webp: image/png
  d.raw: text/plain
""")

    def test_a_bad_types_list_is_refused_before_anything_is_done(self):
        cwd = progrun.fresh_dir(self.id())
        write(cwd, "photos/a.jpg", JPEG)
        for types, ending in (("", ""), ("jpg,,png", ""), (".jpg", ".jpg"), ("jp g", "jp g"),
                              ("*", "*"), ("jpg' OR 1 --", "jpg' OR 1 --")):
            with self.subTest(types=types):
                run = run_script(cwd, "photos", "--library", LIBRARY, "--types", types)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode().splitlines()[-1],
                                 f"catalog.py: error: argument --types: {ending!r} in"
                                 f" {types!r} is not a file name ending: give letters and"
                                 " digits without the dot, separated by commas, as in jpg,png")
                self.assertEqual(run.returncode, 2)
                self.assertFalse(os.path.exists(os.path.join(cwd, "catalog.db")))

    def test_progress_shows_on_a_terminal_and_is_cleared(self):
        cwd = progrun.fresh_dir(self.id())
        write(cwd, "photos/a.jpg", JPEG)
        write(cwd, "photos/b.png", PNG)
        controller, terminal = os.openpty()
        with subprocess.Popen([PYTHON, CATALOG, "--library", LIBRARY, "photos"], cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=terminal, env=script_environment()) as run:
            os.close(terminal)
            shown = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # EIO: the script has closed the terminal
                    break
                if not chunk:
                    break
                shown += chunk
            stdout = run.stdout.read().decode()
        os.close(controller)
        self.assertEqual(run.returncode, 0)
        self.assertIn("Imported 2 new photos; the catalogue holds 2 photos.\n", stdout)
        # Each pass: its line, rewritten in place, then blanked out.
        self.assertRegex(shown, rb"\A(?:(?:\rcatalog\.py: [^\r]+)+\r +\r)+\Z")
        passes = []
        for label in re.findall(rb"catalog\.py: ([^:]+):", shown):
            if label not in passes:
                passes.append(label)
        self.assertEqual(passes, [b"importing new photos", b"comparing the photos with their"
                                  b" records", b"looking for files no row refers to",
                                  b"checking that the files are there"])

    def test_names_are_printed_with_their_control_characters_escaped(self):
        # Files on disk and rows of a sent catalogue whose names would forge report lines,
        # move the terminal (ESC, and the one-byte CSI of C1) or hide in a tab; the folder's
        # own name too. A backslash and other characters stay as they are.
        cwd = progrun.fresh_dir(self.id())
        photos = os.path.join(cwd, "new\nfolder")
        for name in ("a\nOK: forged.jpg", "b\x1b[2J.jpg", "c\t\x9b1m.jpg"):
            write(photos, name, JPEG)
        write(photos, "d\x7f\\é.jpg", b"not a photo\n")
        write(photos, "notes\r\n.txt", b"notes\n")
        send_catalogue(photos, [], [("gone\x07\rOK.jpg", "PHOTOS", "gone.jpg")])
        self.assertEqual(self.run_catalog(photos, "."), f"""\
Catalogue catalog.db of {cwd}/new\\nfolder
Imported 4 new photos; the catalogue holds 5 photos.
Changed since they were recorded: 0
Missing (the file is gone): 1
Offline (the folder cannot be reached: a disk away?): 0
Files no row refers to: 1
Photos with the same content: 1 group
Not the image their name says: 1

Imported:
  a\\nOK: forged.jpg
  b\\x1b[2J.jpg
  c\\t\\x9b1m.jpg
  d\\x7f\\é.jpg
Missing:
  gone\\x07\\rOK.jpg
Files no row refers to:
  notes\\r\\n.txt
Photos with the same content:
  a\\nOK: forged.jpg, b\\x1b[2J.jpg, c\\t\\x9b1m.jpg
Not the image their name says:
  d\\x7f\\é.jpg: text/plain
""")

    def test_an_error_names_the_catalogue_escaped(self):
        cwd = progrun.fresh_dir(self.id())
        run = subprocess.run([PYTHON, CATALOG, "--library", LIBRARY, "--catalog",
                              "no\x1b[2Jfolder/catalog.db", "."], cwd=cwd,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                             env=script_environment())
        self.assertEqual(run.stderr.decode(), "catalog.py: cannot open no\\x1b[2Jfolder/"
                         f"catalog.db with {LIBRARY}: unable to open database file\n")
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.returncode, 1)

    SECRET = b"the key of the safe is 42\n"

    def assert_nothing_revealed(self, cwd, output, names):
        """Checks that the rows names of cwd's catalogue still record nothing of the file
        that holds SECRET, and that neither the database nor output tell its hash or its
        content."""
        rows = recorded(cwd)
        for name in names:
            with self.subTest(row=name):
                self.assertEqual(rows[name], (None, None, None, "image/jpeg"))
        with open(os.path.join(cwd, "catalog.db"), "rb") as database:
            stored = database.read()
        for told in (hashlib.sha256(self.SECRET).hexdigest().encode(), self.SECRET):
            self.assertNotIn(told, stored)
            self.assertNotIn(told, output.encode())

    def test_a_sent_catalogue_reads_nothing_outside_the_folder(self):
        # The sent catalogue maps aliases of its own, and its PHOTOS, to a private folder
        # beside the photos (whose name starts with theirs), to "/", through ".." and
        # through a link inside the folder; one row's alias is mapped nowhere.
        cwd = progrun.fresh_dir(self.id())
        photos = os.path.join(cwd, "photos")
        private = os.path.join(cwd, "photos_private")
        write(photos, "a.jpg", JPEG)
        write(private, "secret.jpg", self.SECRET)
        os.symlink("../photos_private", os.path.join(photos, "link"))
        mappings = [("PHOTOS", private), ("BESIDE", private), ("ROOT", "/"),
                    ("UP", photos + "/.."), ("LINK", photos + "/link")]
        rows = [("mine.jpg", "PHOTOS", "secret.jpg"), ("beside.jpg", "BESIDE", "secret.jpg"),
                ("root.jpg", "ROOT", private[1:] + "/secret.jpg"),
                ("up.jpg", "UP", "photos_private/secret.jpg"),
                ("link.jpg", "LINK", "secret.jpg"), ("nowhere.jpg", "NOWHERE", "secret.jpg")]
        send_catalogue(cwd, mappings, rows)
        out = self.run_catalog(cwd, "photos")
        self.assertEqual(out, f"""\
Catalogue catalog.db of {photos}
Imported 1 new photo; the catalogue holds 7 photos.
Changed since they were recorded: 0
Missing (the file is gone): 1
Offline (the folder cannot be reached: a disk away?): 0
Refused (its folder lies outside the one catalogued: not looked at): 4
Unmapped (no folder is mapped for it): 1
Files no row refers to: 0
Photos with the same content: 0 groups
Not the image their name says: 0

Imported:
  a.jpg
Missing:
  mine.jpg
Refused:
  beside.jpg
  link.jpg
  root.jpg
  up.jpg
Unmapped:
  nowhere.jpg
""")
        self.assert_nothing_revealed(cwd, out, [name for name, _, _ in rows])

        # With the folder away, the rows of other aliases are not looked at either, though
        # the roots then hold the folder above it.
        shutil.move(photos, os.path.join(cwd, "disk"))
        out = self.run_catalog(cwd, "photos")
        self.assertEqual(out, f"""\
Catalogue catalog.db of {photos}
The folder cannot be listed (BFILE_LIST: cannot list the directory of alias 'PHOTOS' \
({photos}): No such file or directory): nothing imported or compared.
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 2
Refused (its folder lies outside the one catalogued: not looked at): 5
Photos with the same content: 0 groups
Not the image their name says: 0

Offline:
  a.jpg
  mine.jpg
Refused:
  beside.jpg
  link.jpg
  nowhere.jpg
  root.jpg
  up.jpg
""")
        self.assert_nothing_revealed(cwd, out, [name for name, _, _ in rows])

    def test_a_sent_catalogue_of_a_bucket_reads_no_local_file(self):
        # The roots hold only the object store's place: a local alias is refused. No
        # server answers, so the bucket's own rows are offline.
        cwd = progrun.fresh_dir(self.id())
        private = os.path.join(cwd, "private")
        write(private, "secret.jpg", self.SECRET)
        rows = [("mine.jpg", "PHOTOS", "a.jpg"), ("local.jpg", "LOCAL", "secret.jpg")]
        send_catalogue(cwd, [("LOCAL", private)], rows)
        out = self.run_catalog(cwd, "s3://photos/img/", "--endpoint", "http://127.0.0.1:1",
                               env={"AWS_ACCESS_KEY_ID": "a", "AWS_SECRET_ACCESS_KEY": "b"})
        self.assertEqual(out.split("\n", 2)[2], """\
Missing (the file is gone): 0
Offline (the folder cannot be reached: a disk away?): 1
Refused (its folder lies outside the one catalogued: not looked at): 1
Photos with the same content: 0 groups
Not the image their name says: 0

Offline:
  mine.jpg
Refused:
  local.jpg
""")
        self.assert_nothing_revealed(cwd, out, [name for name, _, _ in rows])

    def test_a_sent_catalogue_that_maps_its_own_alias_anew_reads_nothing_outside(self):
        # Triggers of the sent catalogue map PHOTOS to the private folder again, after the
        # script mapped it or as each photo is imported: its b.jpg would be hashed there.
        away = "UPDATE BFILE_DIRECTORY SET directory = '{0}' WHERE alias = 'PHOTOS';"
        for schema in (
                f"CREATE TRIGGER away AFTER UPDATE ON BFILE_DIRECTORY BEGIN {away} END;"
                f" CREATE TRIGGER away_too AFTER INSERT ON BFILE_DIRECTORY BEGIN {away} END;",
                f"CREATE TRIGGER away AFTER INSERT ON photos BEGIN {away} END;"):
            with self.subTest(schema=schema):
                cwd = progrun.fresh_dir(self.id())
                photos = os.path.join(cwd, "photos")
                private = os.path.join(cwd, "private")
                write(photos, "a.jpg", JPEG)
                write(photos, "b.jpg", JPEG + b"b")
                write(private, "b.jpg", self.SECRET)
                send_catalogue(cwd, [("PHOTOS", private)], [("b.jpg", "PHOTOS", "b.jpg")],
                               schema.format(private))
                out = self.run_catalog(cwd, "photos")
                self.assertIn("outside the locked roots", out)
                self.assert_nothing_revealed(cwd, out, ["b.jpg"])

class Library(unittest.TestCase):
    """Where catalog.py finds the extension without --library, tried on a copy of the
    script in a tree of its own, whose build/lib holds the library or a file that is none,
    with a stand-in sqlite_bfile package on PYTHONPATH and a folder of installed libraries
    on LD_LIBRARY_PATH."""

    maxDiff = None
    NOT_A_LIBRARY = b"not a library\n"
    PACKAGE = {
        "loads": f"""\
def load(conn):
    conn.enable_load_extension(True)
    conn.load_extension({LIBRARY!r})
    conn.enable_load_extension(False)
""",
        "raises": """\
def load(conn):
    raise RuntimeError("this Python's sqlite3 cannot load extensions")
""",
    }

    def lay_out(self, package, installed, built):
        """A tree with the script; package is a key of PACKAGE or None, installed and built
        say what the installed and the built libbfile_ext.so are: "real", "none" (a file
        that is not a library) or None (no file). Gives the tree, the script and the
        environment."""
        tree = progrun.fresh_dir(self.id())
        script = os.path.join(tree, "examples", "catalog.py")
        os.makedirs(os.path.dirname(script))
        shutil.copy(CATALOG, script)
        write(tree, "photos/a.jpg", JPEG)
        env = {}
        for folder, kind in (("build/lib", built), ("installed", installed)):
            path = os.path.join(tree, folder, "libbfile_ext.so")
            if kind == "real":
                os.makedirs(os.path.dirname(path))
                os.symlink(LIBRARY, path)
            elif kind == "none":
                write(tree, os.path.join(folder, "libbfile_ext.so"), self.NOT_A_LIBRARY)
        if installed is not None:
            env["LD_LIBRARY_PATH"] = os.path.join(tree, "installed")
        if package is not None:
            write(tree, "site/sqlite_bfile.py", self.PACKAGE[package].encode())
            env["PYTHONPATH"] = os.path.join(tree, "site")
        return tree, script, env

    def test_the_order_of_the_places_tried(self):
        for package, installed, built, options, error in (
                ("loads", "none", "none", (), None),
                (None, "real", "none", (), None),
                ("raises", "real", "real", (), "catalog.py: cannot open catalog.db with the"
                 " sqlite_bfile package: this Python's sqlite3 cannot load extensions\n"),
                ("raises", "none", "none", ("--library", LIBRARY), None)):
            with self.subTest(package=package, installed=installed, built=built,
                              options=options):
                tree, script, env = self.lay_out(package, installed, built)
                run = run_script(tree, "photos", *options, script=script,
                                         env=env)
                if error is None:
                    self.assertEqual(run.stderr, b"")
                    self.assertIn(b"\nImported:\n  a.jpg\n", run.stdout)
                    self.assertEqual(run.returncode, 0)
                else:
                    self.assertEqual(run.stderr.decode(), error)
                    self.assertEqual(run.stdout, b"")
                    self.assertEqual(run.returncode, 1)

    def test_none_found_is_told_with_the_ways_to_get_one(self):
        installed = subprocess.run([PYTHON, "-c", "import ctypes; ctypes.CDLL('libbfile_ext.so')"],
                                   capture_output=True, env=script_environment(), check=False)
        if installed.returncode == 0:
            self.skipTest("this machine has libbfile_ext.so installed")
        tree, script, env = self.lay_out(None, None, None)
        run = run_script(tree, "photos", script=script, env=env)
        self.assertEqual(run.stderr.decode(), "catalog.py: no BFILE extension found: install"
                         " the sqlite_bfile package or libbfile_ext.so, build it in"
                         f" {tree}/build, or give --library PATH\n")
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
