"""test_catalog.py - program tests of examples/catalog.py, run by Debian's /usr/bin/python3
on our extension: a folder catalogued, changed, taken away and brought back elsewhere,
each run's whole output compared.

From the environment that CTest gives the test:
  CATALOG    the script
  BFILE_EXT  the built libbfile_ext.so
  PYTHON     the Python to run it with (/usr/bin/python3)
"""

import os
import shutil
import subprocess
import unittest

import progrun

CATALOG = os.environ["CATALOG"]
LIBRARY = os.environ["BFILE_EXT"]
PYTHON = os.environ["PYTHON"]

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01"
       b"\x08\x02\x00\x00\x00\x90wS\xde")


def write(folder, name, content):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)


def script_environment():
    """A clean environment for the script, with what a coverage build's library needs to
    write its counters where the run collects them."""
    env = {"PATH": "/usr/bin:/bin"}
    if "LLVM_PROFILE_FILE" in os.environ:
        env["LLVM_PROFILE_FILE"] = os.environ["LLVM_PROFILE_FILE"]
    return env


class Catalog(unittest.TestCase):
    def run_catalog(self, cwd, folder):
        """Runs catalog.py in cwd on folder with the catalogue cwd/catalog.db; gives its
        standard output, after checking that it succeeded and wrote no error."""
        run = subprocess.run(
            [PYTHON, CATALOG, "--library", LIBRARY, "--catalog", "catalog.db", folder],
            cwd=cwd, capture_output=True, timeout=60, env=script_environment())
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
  a.jpg
  c.png
  d.jpg
  trips/b.JPG
Changed since they were recorded: 0
  none
Missing (the file is gone): 0
  none
Offline (the folder cannot be reached: a disk away?): 0
  none
Files no row refers to: 1
  notes.txt
Photos with the same content: 1 group
  a.jpg, trips/b.JPG
Not the image their name says: 1
  d.jpg: text/plain
""")

        os.remove(os.path.join(photos, "trips/b.JPG"))
        write(photos, "d.jpg", JPEG + b"now it is one")
        write(photos, "e.jpeg", PNG)
        self.assertEqual(self.run_catalog(cwd, "photos"), f"""\
Catalogue catalog.db of {photos}
Imported 1 new photo; the catalogue holds 5 photos.
  e.jpeg
Changed since they were recorded: 1
  d.jpg
Missing (the file is gone): 1
  trips/b.JPG
Offline (the folder cannot be reached: a disk away?): 0
  none
Files no row refers to: 1
  notes.txt
Photos with the same content: 1 group
  c.png, e.jpeg
Not the image their name says: 1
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
  none
Offline (the folder cannot be reached: a disk away?): 5
  a.jpg
  c.png
  d.jpg
  e.jpeg
  trips/b.JPG
Photos with the same content: 2 groups
  a.jpg, trips/b.JPG
  c.png, e.jpeg
Not the image their name says: 1
  e.jpeg: image/png
""")

        # Brought back elsewhere: the catalogue follows it.
        self.assertEqual(self.run_catalog(cwd, "disk"), f"""\
Catalogue catalog.db of {elsewhere}
Imported 0 new photos; the catalogue holds 5 photos.
  none
Changed since they were recorded: 0
  none
Missing (the file is gone): 1
  trips/b.JPG
Offline (the folder cannot be reached: a disk away?): 0
  none
Files no row refers to: 1
  notes.txt
Photos with the same content: 1 group
  c.png, e.jpeg
Not the image their name says: 1
  e.jpeg: image/png
""")

    def test_the_catalogue_inside_the_folder_is_not_an_orphan(self):
        cwd = progrun.fresh_dir(self.id())
        write(cwd, "a.jpg", JPEG)
        out = self.run_catalog(cwd, ".")
        self.assertIn("Files no row refers to: 0\n", out)


if __name__ == "__main__":
    unittest.main()
