"""test_querytour.py - program tests of querytour, the walk-through of the SQL functions.

Each case lays out photo files in a fresh scratch directory, runs querytour there and
compares its whole standard output, standard error (always empty) and exit status.
Cases that need to see the SQL calls run it on the stand-in extension, which logs every
BFILE_READ and BFILE_CLOSE it serves as "read SEQ AMOUNT OFFSET" and "close SEQ" (SEQ
counts the photos that BFILE_OPEN opened, from 1), or fails one of them on purpose.
"""

import unittest

import progrun
from tours import (CALLTOUR, QUERYTOUR, STOPS_EARLY, check_load_failure, check_runs_twice,
                   echo, lay_out, make_database, make_database_unopenable, scratch, table)

SETUP = [
    b"SELECT BFILE_CREATE_DIRECTORY('IMG', './temp');",
    b"CREATE TABLE test_bfile(id INT, photo BFILE);",
    b"INSERT INTO test_bfile VALUES(1, BFILE_NAME('IMG','Kavo.jpg'));",
    b"INSERT INTO test_bfile VALUES(2, BFILE_NAME('IMG','Mireth.jpg'));",
    b"INSERT INTO test_bfile VALUES(3, BFILE_NAME('IMG','Pelna.jpg'));",
    b"INSERT INTO test_bfile VALUES(4, NULL);",
]
PATHS = b"SELECT id, BFILE_FULLPATH(photo) FROM test_bfile;"
REPLACE = b"SELECT BFILE_REPLACE_DIRECTORY('IMG', './photo');"
SETUP_OUTPUT = b"".join(map(echo, SETUP))

KAVO = b"Kavo\n"
MIRETH = b"Mireth\n"
PELNA = b"Pelna\n"
PHOTOS = {"temp/Kavo.jpg": KAVO, "temp/Mireth.jpg": MIRETH, "temp/Pelna.jpg": PELNA}
FILES = (b"Kavo.jpg", b"Mireth.jpg", b"Pelna.jpg", None)


def rows(*photos):
    """The photo dump of rows 1 to 4; a photo of None shows "NULL"."""
    out = b"\nRUNNING: query id, photo\n"
    for row, photo in enumerate(photos, 1):
        out += b"-------------row%d------------\nid:\n%d\nphoto:\n" % (row, row)
        out += b"NULL\n" if photo is None else photo
    return out


def listing(directory, paths=FILES):
    """One run of the path query; paths are the rows' file names, None for SQL NULL."""
    out = echo(PATHS) + b"\tid\tphoto_path\n"
    for row, path in enumerate(paths, 1):
        out += b"\t%d\t%s\n" % (row, b"NULL" if path is None else directory + b"/" + path)
    return out


def listings():
    """Both path listings, before and after the alias moves to ./photo."""
    return listing(b"./temp") + echo(REPLACE) + listing(b"./photo")


def complete_run(kavo, mireth, pelna):
    return SETUP_OUTPUT + rows(kavo, mireth, pelna, None) + listings()


def reads(seq, *offsets):
    """The stand-in's log lines for the reads of photo seq at offsets."""
    return [f"read {seq} 80 {offset}" for offset in offsets]


def read_and_close(seq, *offsets):
    """The stand-in's log lines for the reads of photo seq at offsets and its close."""
    return reads(seq, *offsets) + [f"close {seq}"]


# The calls for the small photos of PHOTOS: those of rows 2 and 3, and all of them.
ROWS_2_3_CALLS = read_and_close(2, 0, 80) + read_and_close(3, 0, 80)
PHOTOS_CALLS = read_and_close(1, 0, 80) + ROWS_2_3_CALLS


class LoggedRun:
    """A run on the stand-in extension, with the log of the SQL calls it served; status
    is the exit status that the run is expected to end with."""

    def __init__(self, cwd, fault=None, status=0):
        self.result, self.calls = progrun.run_logged(QUERYTOUR, cwd, fault,
                                                     env=STOPS_EARLY if status else None)


class CompleteRun(progrun.ProgramTestCase):
    def test_first_and_second_run(self):
        # The second run finds the alias at ./photo and four rows, and starts over.
        check_runs_twice(self, QUERYTOUR, PHOTOS, complete_run(KAVO, MIRETH, PELNA))

    def test_no_photos(self):
        # No handles: no read and no close is ever made, and the run is still complete.
        cwd = scratch(self)
        run = LoggedRun(cwd)
        self.assertRun(run.result, stdout=complete_run(None, None, None))
        self.assertEqual(run.calls, [])

    def test_photos_are_copied_byte_for_byte(self):
        # Kavo.jpg changes; the log shows the offsets of its reads: one read past the
        # last full chunk gives the empty chunk that ends the photo.
        cases = [
            ("200 bytes", b"%019d\n" % 200 * 10, [0, 80, 160, 240]),
            ("160 bytes, a multiple of 80", b"%019d\n" % 160 * 8, [0, 80, 160]),
            ("79 bytes", b"%078d\n" % 79, [0, 80]),
            ("an empty photo", b"", [0]),
            ("no last line feed", b"no line end", [0, 80]),
            ("zero and non-text bytes", b"\x00\x01\x7f\x80\xfe\xff\r\n\x00\t\x1b[0m", [0, 80]),
            ("every byte value", bytes(range(256)), [0, 80, 160, 240, 320]),
        ]
        for case, kavo, offsets in cases:
            with self.subTest(case):
                cwd = scratch(self)
                lay_out(cwd, {**PHOTOS, "temp/Kavo.jpg": kavo})
                run = LoggedRun(cwd)
                self.assertRun(run.result, stdout=complete_run(kavo, MIRETH, PELNA))
                self.assertEqual(run.calls, read_and_close(1, *offsets) + ROWS_2_3_CALLS)


class FaultyExtension(progrun.ProgramTestCase):
    def test_read_error_in_the_middle_of_row_1(self):
        # Row 1 stops after its first chunk, is still closed, and the run goes on.
        cwd = scratch(self)
        kavo = b"%019d\n" % 200 * 10
        lay_out(cwd, {**PHOTOS, "temp/Kavo.jpg": kavo})
        run = LoggedRun(cwd, fault="read_error=1@80")
        self.assertRun(run.result, stdout=complete_run(kavo[:80], MIRETH, PELNA))
        self.assertEqual(run.calls, read_and_close(1, 0, 80) + ROWS_2_3_CALLS)

    def test_close_errors(self):
        # Only the close of the last row that has a photo decides the end.
        no_pelna = {"temp/Kavo.jpg": KAVO, "temp/Mireth.jpg": MIRETH}
        cases = [
            ("an earlier row's close fails", PHOTOS, "close_error=1",
             complete_run(KAVO, MIRETH, PELNA), 0),
            ("the last row's close fails", PHOTOS, "close_error=3",
             SETUP_OUTPUT + rows(KAVO, MIRETH, PELNA, None), 255),
            ("the close of row 2, the last with a photo, fails", no_pelna, "close_error=2",
             SETUP_OUTPUT + rows(KAVO, MIRETH, None, None), 255),
        ]
        for case, photos, fault, stdout, status in cases:
            with self.subTest(case):
                cwd = scratch(self)
                lay_out(cwd, photos)
                self.assertRun(LoggedRun(cwd, fault, status).result, stdout=stdout,
                               status=status)

    def test_missing_functions_and_failed_opens(self):
        rows_only = SETUP_OUTPUT + rows(KAVO, MIRETH, PELNA, None)
        paths_failing = echo(PATHS) + b"sqlite3_prepare error: \n"
        cases = [
            # Without BFILE_READ nothing of a photo is shown, but every photo is closed.
            ("BFILE_READ missing", "drop=BFILE_READ",
             complete_run(b"", b"", b""), 0, ["close 1", "close 2", "close 3"]),
            ("BFILE_CLOSE missing", "drop=BFILE_CLOSE", rows_only, 255,
             reads(1, 0, 80) + reads(2, 0, 80) + reads(3, 0, 80)),
            ("BFILE_OPEN missing", "drop=BFILE_OPEN",
             SETUP_OUTPUT + b"\nRUNNING: query id, photo\nBFILE_OPEN: prepare error\n", 255,
             []),
            # The row statement fails while computing row 2: row 1 is complete.
            ("BFILE_OPEN fails on row 2", "open_error=2",
             SETUP_OUTPUT + rows(KAVO), 255, read_and_close(1, 0, 80)),
            ("BFILE_FULLPATH missing", "drop=BFILE_FULLPATH",
             rows_only + paths_failing + echo(REPLACE) + paths_failing, 0, PHOTOS_CALLS),
            # The alias stays at ./temp.
            ("BFILE_REPLACE_DIRECTORY missing", "drop=BFILE_REPLACE_DIRECTORY",
             rows_only + listing(b"./temp") + echo(REPLACE) + b"sqlite3_exec error\n"
             + listing(b"./temp"), 0, PHOTOS_CALLS),
        ]
        for case, fault, stdout, status, calls in cases:
            with self.subTest(case):
                cwd = scratch(self)
                lay_out(cwd, PHOTOS)
                run = LoggedRun(cwd, fault, status)
                self.assertRun(run.result, stdout=stdout, status=status)
                self.assertEqual(run.calls, calls)

    def test_extension_cannot_be_loaded(self):
        check_load_failure(self, QUERYTOUR, PHOTOS, stdout=b"load bfile extension error\n")


class Failures(progrun.ProgramTestCase):
    def test_database_cannot_be_opened(self):
        cwd = scratch(self)
        make_database_unopenable(cwd)
        self.assertRun(progrun.run(QUERYTOUR, cwd, env=STOPS_EARLY), stdout=b"db open error\n",
                       status=255)

    def test_failing_setup_statements(self):
        # A view named test_bfile survives the DROP TABLE: the CREATE TABLE and every
        # INSERT fail, each is reported, and the run goes on with the view's rows.
        setup_failing = (echo(SETUP[0]) + b"".join(echo(sql) + b"sqlite3_exec error\n"
                                                   for sql in SETUP[1:]))
        cases = [
            ("the view has both columns",
             "CREATE VIEW test_bfile AS SELECT 1 AS id, NULL AS photo;",
             setup_failing + rows(None) + listing(b"./temp", [None]) + echo(REPLACE)
             + listing(b"./photo", [None]), 0),
            ("the view has no photo column", "CREATE VIEW test_bfile AS SELECT 1 AS id;",
             setup_failing + b"\nRUNNING: query id, photo\nBFILE_OPEN: prepare error\n", 255),
        ]
        for case, view, stdout, status in cases:
            with self.subTest(case):
                cwd = scratch(self)
                make_database(cwd, view)
                self.assertRun(progrun.run(QUERYTOUR, cwd, env=STOPS_EARLY if status else None),
                               stdout=stdout, status=status)


class SharedDatabase(progrun.ProgramTestCase):
    def test_after_calltour(self):
        # calltour leaves IMG at ./photo; querytour maps it to ./temp again and leaves
        # calltour's table alone.
        cwd = scratch(self)
        lay_out(cwd, {**PHOTOS, "temp/Kavo_new.jpg": b"new Kavo\n",
                      "photo/Kavo_new.jpg": b"new Kavo\n", "photo/Mireth.jpg": MIRETH,
                      "photo/Pelna.jpg": PELNA})
        self.assertEqual(progrun.run(CALLTOUR, cwd).status, 0)
        before = table(cwd, "address_book")
        self.assertRun(progrun.run(QUERYTOUR, cwd), stdout=complete_run(KAVO, MIRETH, PELNA))
        self.assertEqual(table(cwd, "address_book"), before)


if __name__ == "__main__":
    unittest.main()
