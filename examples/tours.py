"""tours.py - what the program tests of calltour and querytour share: the programs, the
photo layout of a scratch directory, the statement echo and a look into example.db.

The programs come from the environment that CTest gives the tests:
  CALLTOUR, QUERYTOUR  the built walk-throughs
  BFILE_SAMPLE_PHOTOS  the sample photo set shipped with them (temp/ and photo/)
"""

import os
import sqlite3

import progrun

CALLTOUR = os.environ["CALLTOUR"]
QUERYTOUR = os.environ["QUERYTOUR"]
SAMPLE_PHOTOS = os.environ["BFILE_SAMPLE_PHOTOS"]

# A walk-through that stops early leaves its connection (and calltour its BFILE handle)
# to the end of the process, as it is meant to: runs that stop early tell a sanitizer
# build not to count that as a leak.
STOPS_EARLY = {"ASAN_OPTIONS": "detect_leaks=0"}


def scratch(test):
    """Makes a fresh scratch directory, with empty ./temp and ./photo, for one test."""
    cwd = progrun.fresh_dir(test.id())
    for folder in ("temp", "photo"):
        os.mkdir(os.path.join(cwd, folder))
    return cwd


def lay_out(cwd, photos):
    """Writes photos, a dict of path (such as "temp/Kavo.jpg") to content, under cwd."""
    for path, content in photos.items():
        with open(os.path.join(cwd, path), "wb") as photo:
            photo.write(content)


def sample_photos():
    """Gives the shipped sample photos as lay_out takes them."""
    photos = {}
    for folder in ("temp", "photo"):
        for name in sorted(os.listdir(os.path.join(SAMPLE_PHOTOS, folder))):
            with open(os.path.join(SAMPLE_PHOTOS, folder, name), "rb") as photo:
                photos[f"{folder}/{name}"] = photo.read()
    return photos


def echo(sql):
    """The line pair that the walk-throughs print before running sql."""
    return b"\nRuning:\t" + sql + b"\n"


def database(cwd):
    """Gives the whole of cwd/example.db as SQL text, read without the extension."""
    return progrun.dump_database(os.path.join(cwd, "example.db"))


def table(cwd, name):
    """Gives the rows of table name in cwd/example.db, as stored, read without the
    extension."""
    connection = sqlite3.connect(f"file:{os.path.join(cwd, 'example.db')}?mode=ro", uri=True)
    try:
        return connection.execute(f"SELECT * FROM {name};").fetchall()
    finally:
        connection.close()


def make_database(cwd, *statements):
    """Creates cwd/example.db with statements run in it, without the extension."""
    connection = sqlite3.connect(os.path.join(cwd, "example.db"))
    try:
        for statement in statements:
            connection.execute(statement)
        connection.commit()
    finally:
        connection.close()


def make_database_unopenable(cwd):
    """Makes cwd/example.db a link into a folder that does not exist, so the engine can
    neither open nor create it."""
    os.symlink(os.path.join("missing", "example.db"), os.path.join(cwd, "example.db"))


def check_runs_twice(test, program, photos, stdout):
    """Checks that program, run twice in one scratch directory with photos laid out,
    prints stdout both times: the second run starts over from what the first left."""
    cwd = scratch(test)
    lay_out(cwd, photos)
    for run in ("first", "second"):
        with test.subTest(run=run):
            test.assertRun(progrun.run(program, cwd), stdout=stdout)


def check_load_failure(test, program, photos, stdout=b"", stderr=b""):
    """Checks that program, run with an extension whose entry point fails after a
    complete run, prints stdout and stderr, gives -1 and leaves example.db as it was."""
    cwd = scratch(test)
    lay_out(cwd, photos)
    test.assertEqual(progrun.run(program, cwd).status, 0)
    before = database(cwd)
    test.assertRun(progrun.run(program, cwd, fault="init_fails", env=STOPS_EARLY),
                   stdout=stdout, stderr=stderr, status=255)
    test.assertEqual(database(cwd), before)
