"""test_testbed.py - program tests of the test bed that callcheck and querycheck share:
how both programs end when the test bed cannot set up the address book.

Each case prepares a fresh scratch directory, runs each program there and compares its
whole standard output, standard error and exit status.
"""

import os
import sqlite3
import unittest

import progrun
from conformance import CALLCHECK, CREATED, QUERYCHECK, database

PROGRAMS = {"callcheck": CALLCHECK, "querycheck": QUERYCHECK}


def sql_error(message):
    return CREATED + b"  SQL error: " + message + b"\n"


class Failures(progrun.ProgramTestCase):
    def test_setup_failures(self):
        # prepare(cwd) lays out what makes the test bed fail.
        def kavo_is_a_folder(cwd):
            os.mkdir(os.path.join(cwd, "Kavo.jpg"))

        def kavo_is_a_full_device(cwd):
            os.symlink("/dev/full", os.path.join(cwd, "Kavo.jpg"))

        def database_unopenable(cwd):
            os.symlink(os.path.join("missing", "test.db"), os.path.join(cwd, "test.db"))

        def view_in_the_way(cwd):
            # DROP TABLE leaves a view of that name: CREATE TABLE fails.
            connection = sqlite3.connect(os.path.join(cwd, "test.db"))
            connection.execute("CREATE VIEW address_book AS SELECT 1")
            connection.close()

        cases = [
            ("./Kavo.jpg cannot be created", kavo_is_a_folder, b"",
             b"Is a directory\nFile ./Kavo.jpg not created.\n"),
            ("./Kavo.jpg cannot be written", kavo_is_a_full_device, b"",
             b"No space left on device\nFile ./Kavo.jpg not created.\n"),
            # The engine leaves no message in the slot: the connection's own is shown.
            ("test.db cannot be opened", database_unopenable,
             sql_error(b"unable to open database file"), b""),
            ("a setup statement fails", view_in_the_way,
             sql_error(b"view address_book already exists"), b""),
        ]
        for case, prepare, stdout, stderr in cases:
            for name, program in PROGRAMS.items():
                with self.subTest(case, program=name):
                    cwd = progrun.fresh_dir(self.id())
                    prepare(cwd)
                    self.assertRun(progrun.run(program, cwd), stdout=stdout, stderr=stderr,
                                   status=255)

    def test_extension_cannot_be_loaded(self):
        # The load fails before any table is touched: test.db stays as the run before
        # left it.
        for name, program in PROGRAMS.items():
            with self.subTest(program=name):
                cwd = progrun.fresh_dir(self.id())
                progrun.run(program, cwd)
                before = database(cwd)
                self.assertRun(progrun.run(program, cwd, fault="init_fails"),
                               stdout=sql_error(progrun.INIT_FAILS_MESSAGE), status=255)
                self.assertEqual(database(cwd), before)


if __name__ == "__main__":
    unittest.main()
