"""test_calltour.py - program tests of calltour, the walk-through of the C interface.

Each case lays out photo files in a fresh scratch directory, runs calltour there and
compares its whole standard output, standard error and exit status.
"""

import unittest

import progrun
from tours import (CALLTOUR, QUERYTOUR, STOPS_EARLY, check_load_failure, check_runs_twice,
                   echo, lay_out, make_database, make_database_unopenable, sample_photos,
                   scratch, table)

SETUP = [
    b"SELECT BFILE_CREATE_DIRECTORY('IMG', './temp');",
    b"CREATE TABLE address_book(name TEXT, phone_num TEXT, address TEXT, photo BFILE);",
    b"INSERT INTO address_book VALUES('Kavo', '+865550100120', 'China Beijing', "
    b"BFILE_NAME('IMG','Kavo.jpg'));",
    b"INSERT INTO address_book VALUES('Mireth', '+865550100121', 'China Beijing', "
    b"BFILE_NAME('IMG','Mireth.jpg'));",
    b"INSERT INTO address_book VALUES('Pelna', '+865550100122', 'China Beijing', "
    b"BFILE_NAME('IMG','Pelna.jpg'));",
]
SETUP_OUTPUT = b"".join(map(echo, SETUP))
UPDATE = (b"UPDATE address_book SET photo = BFILE_NAME('IMG', 'Kavo_new.jpg') "
          b"where name = 'Kavo';")
REPLACE = b"SELECT BFILE_REPLACE_DIRECTORY('IMG', './photo');"
LISTING = b"SELECT name, phone_num, address, BFILE_FULLPATH(photo) FROM address_book;"
PEOPLE = [(b"Kavo", b"+865550100120"), (b"Mireth", b"+865550100121"),
          (b"Pelna", b"+865550100122")]

# One small photo per file, each saying which file it is, so that the output shows
# what every pass read.
PHOTOS = {
    "temp/Kavo.jpg": b"Kavo in temp\n",
    "temp/Kavo_new.jpg": b"new Kavo in temp\n",
    "temp/Mireth.jpg": b"Mireth in temp\n",
    "temp/Pelna.jpg": b"Pelna in temp\n",
    "photo/Kavo_new.jpg": b"new Kavo in photo\n",
    "photo/Mireth.jpg": b"Mireth in photo\n",
    "photo/Pelna.jpg": b"Pelna in photo\n",
}
PASS_1 = ["temp/Kavo.jpg", "temp/Mireth.jpg", "temp/Pelna.jpg"]
PASS_2 = ["temp/Kavo_new.jpg", "temp/Mireth.jpg", "temp/Pelna.jpg"]
PASS_3 = ["photo/Kavo_new.jpg", "photo/Mireth.jpg", "photo/Pelna.jpg"]


def listing(photo_paths):
    """The path listing, one row per person with the given photo paths; a path of None
    stands for SQL NULL."""
    out = echo(LISTING)
    out += b"\tname\tphone   \taddress \tphoto_path\n"
    for (name, phone), path in zip(PEOPLE, photo_paths):
        shown = b"NULL" if path is None else b"./" + path.encode()
        out += b"\t%s\t%s\tChina Beijing\t%s\n" % (name, phone, shown)
    return out


def dump(*photos):
    """The photo dump: each person's row line, then the photo and a line end. A photo of
    None stands for a failed call: the dump stops right after that row's line."""
    out = b"\nRuning:\tSELECT name, phone_num, address, photo FROM address_book; with BFILE APIs\n"
    out += b"\tname\tphone   \taddress \n"
    for (name, phone), photo in zip(PEOPLE, photos):
        out += b"\t%s\t%s\tChina Beijing\n" % (name, phone)
        if photo is None:
            break
        out += photo + b"\n"
    return out


def run_through(photos, paths):
    """A full pass: the listing of paths and the dump of their photos from photos."""
    return listing(paths) + dump(*(photos[path] for path in paths))


def complete_run(photos):
    """What a complete run prints when photos holds all seven files."""
    return (SETUP_OUTPUT + run_through(photos, PASS_1)
            + echo(UPDATE) + run_through(photos, PASS_2)
            + echo(REPLACE) + run_through(photos, PASS_3))


class CompleteRun(progrun.ProgramTestCase):
    def test_first_and_second_run(self):
        check_runs_twice(self, CALLTOUR, PHOTOS, complete_run(PHOTOS))

    def test_sample_photos(self):
        cwd = scratch(self)
        photos = sample_photos()
        lay_out(cwd, photos)
        self.assertRun(progrun.run(CALLTOUR, cwd), stdout=complete_run(photos))

    def test_photos_are_copied_byte_for_byte(self):
        cases = [
            ("zero and non-text bytes", b"\x00\x01\x7f\x80\xfe\xff\r\n\x00\t\x1b[0m"),
            ("every byte value, many reads", bytes(range(256)) * 3),
            ("80 bytes, one full read", b"%079d\n" % 80),
            ("81 bytes, one byte past a read", b"%080d\n" % 81),
            ("160 bytes, a multiple of 80", b"%079d\n" % 160 * 2),
            ("an empty photo: an empty line", b""),
            ("a last line feed: an empty line follows", b"last line\n"),
            ("no last line feed", b"no line end"),
        ]
        for case, kavo in cases:
            with self.subTest(case):
                cwd = scratch(self)
                photos = {**PHOTOS, "temp/Kavo.jpg": kavo}
                lay_out(cwd, photos)
                self.assertRun(progrun.run(CALLTOUR, cwd), stdout=complete_run(photos))


class StopsAtMissingPhoto(progrun.ProgramTestCase):
    """A missing photo is a failed call: the dump stops after its row line, main gives
    -1 and nothing goes to standard error."""

    def test_missing_photos(self):
        pass_1 = {path: PHOTOS[path] for path in PASS_1}
        temp = {path: content for path, content in PHOTOS.items() if path.startswith("temp/")}
        cases = [
            ("no photos at all", {},
             SETUP_OUTPUT + listing(PASS_1) + dump(None)),
            ("only the photos of pass 1", pass_1,
             SETUP_OUTPUT + run_through(PHOTOS, PASS_1)
             + echo(UPDATE) + listing(PASS_2) + dump(None)),
            ("nothing in ./photo", temp,
             SETUP_OUTPUT + run_through(PHOTOS, PASS_1)
             + echo(UPDATE) + run_through(PHOTOS, PASS_2)
             + echo(REPLACE) + listing(PASS_3) + dump(None)),
        ]
        for case, photos, stdout in cases:
            with self.subTest(case):
                cwd = scratch(self)
                lay_out(cwd, photos)
                self.assertRun(progrun.run(CALLTOUR, cwd, env=STOPS_EARLY), stdout=stdout,
                               status=255)


class Failures(progrun.ProgramTestCase):
    def test_extension_cannot_be_loaded(self):
        check_load_failure(self, CALLTOUR, PHOTOS,
                           stderr=b"  SQL error: " + progrun.INIT_FAILS_MESSAGE + b"\n")

    def test_faulty_extension(self):
        # A failed statement is reported with the engine's message (path A), a failed
        # listing prepare with its code (path B), a failed BFILE call not at all (path C).
        kavo = b"%079d\n" % 80
        photos = {**PHOTOS, "temp/Kavo.jpg": kavo}
        cases = [
            ("BFILE_CREATE_DIRECTORY missing", "drop=BFILE_CREATE_DIRECTORY", echo(SETUP[0]),
             b"  SQL error: no such function: BFILE_CREATE_DIRECTORY\n"),
            ("BFILE_FULLPATH missing", "drop=BFILE_FULLPATH",
             SETUP_OUTPUT + echo(LISTING), b"  SQL error: 1\n"),
            ("BFILE_REPLACE_DIRECTORY missing", "drop=BFILE_REPLACE_DIRECTORY",
             SETUP_OUTPUT + run_through(photos, PASS_1) + echo(UPDATE) + run_through(photos, PASS_2)
             + echo(REPLACE), b"  SQL error: no such function: BFILE_REPLACE_DIRECTORY\n"),
            ("a read count above the 80 bytes asked for", "count_extra=1",
             SETUP_OUTPUT + listing(PASS_1) + dump(None), b""),
        ]
        for case, fault, stdout, stderr in cases:
            with self.subTest(case):
                cwd = scratch(self)
                lay_out(cwd, photos)
                self.assertRun(progrun.run(CALLTOUR, cwd, fault=fault, env=STOPS_EARLY),
                               stdout=stdout, stderr=stderr, status=255)

    def test_short_reads(self):
        # Reads that give fewer bytes than asked for still copy every photo whole.
        cwd = scratch(self)
        photos = {**PHOTOS, "temp/Kavo.jpg": bytes(range(256))}
        lay_out(cwd, photos)
        self.assertRun(progrun.run(CALLTOUR, cwd, fault="read_max=7"),
                       stdout=complete_run(photos))

    def test_database_cannot_be_opened(self):
        # The engine gives no message in the error slot here; the connection's is shown.
        cwd = scratch(self)
        make_database_unopenable(cwd)
        self.assertRun(progrun.run(CALLTOUR, cwd, env=STOPS_EARLY),
                       stderr=b"  SQL error: unable to open database file\n", status=255)

    def test_failing_statement_is_the_last_echoed(self):
        # A view of the table's name survives the DROP TABLE and blocks the CREATE TABLE.
        cwd = scratch(self)
        lay_out(cwd, PHOTOS)
        make_database(cwd, "CREATE VIEW address_book AS SELECT 1 AS name;")
        self.assertRun(progrun.run(CALLTOUR, cwd, env=STOPS_EARLY),
                       stdout=echo(SETUP[0]) + echo(SETUP[1]),
                       stderr=b"  SQL error: view address_book already exists\n", status=255)

    def test_null_path_in_a_row_line(self):
        # A trigger left in example.db drops the alias as soon as it is moved: the third
        # listing gets SQL NULL paths, shown as "NULL", and its dump stops at row 1.
        cwd = scratch(self)
        lay_out(cwd, PHOTOS)
        self.assertEqual(progrun.run(CALLTOUR, cwd).status, 0)
        make_database(cwd, "CREATE TRIGGER lose_alias AFTER UPDATE ON BFILE_DIRECTORY "
                           "BEGIN DELETE FROM BFILE_DIRECTORY WHERE alias = new.alias; END;")
        self.assertRun(progrun.run(CALLTOUR, cwd, env=STOPS_EARLY),
                       stdout=(SETUP_OUTPUT + run_through(PHOTOS, PASS_1)
                               + echo(UPDATE) + run_through(PHOTOS, PASS_2)
                               + echo(REPLACE) + listing([None] * 3) + dump(None)),
                       status=255)


class SharedDatabase(progrun.ProgramTestCase):
    def test_after_querytour(self):
        cwd = scratch(self)
        lay_out(cwd, PHOTOS)
        self.assertEqual(progrun.run(QUERYTOUR, cwd).status, 0)
        before = table(cwd, "test_bfile")
        self.assertRun(progrun.run(CALLTOUR, cwd), stdout=complete_run(PHOTOS))
        self.assertEqual(table(cwd, "test_bfile"), before)


if __name__ == "__main__":
    unittest.main()
