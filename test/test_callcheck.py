"""test_callcheck.py - program tests of callcheck, the conformance test of the C interface.

Each case runs callcheck in a fresh scratch directory, against our extension or against
the stand-in playing a faulty one, and compares its whole standard output, standard error
and exit status. The expected report is built row by row from the steps of one row.
"""

import os
import stat
import unittest

import progrun
from conformance import CALLCHECK, CREATED, PIC

NORMAL = b"normal use"
LOGIC_ERROR = b"    logic error @ line: %d\n"

# The checks of one row in the order they run: the section head printed before the
# step (if any) and the name of the check in its "  test NAME OK" line. Steps 4, 6, 9, 11
# and 17 are the normal calls judged per row; step 17 is the read loop.
STEPS = {
    1: (b"test sqlite3_column_bfile:\n", b"null pStmt"),
    2: (b"", b"null ppBfile"),
    3: (b"", b"wrong iCol"),
    4: (b"", NORMAL),
    5: (b"test sqlite3_bfile_exists:\n", b"null exist"),
    6: (b"", NORMAL),
    7: (b"test sqlite3_bfile_open:\n", NORMAL),
    8: (b"test sqlite3_bfile_is_open:\n", b"null isopen"),
    9: (b"", NORMAL),
    10: (b"test sqlite3_bfile_size:\n", b"null size"),
    11: (b"", NORMAL),
    12: (b"test sqlite3_bfile_read:\n", b"null buf"),
    13: (b"", b"0 buff size"),
    14: (b"", b"bad offset"),
    15: (b"", b"bad offset2"),
    16: (b"", b"null readed"),
    17: (b"", NORMAL),
    18: (b"\ntest sqlite3_bfile_close:\n", NORMAL),
    19: (b"test sqlite3_bfile_final:\n", NORMAL),
}
PER_ROW = {4, 6, 9, 11, 17}


def passed(name):
    return b"  test %s OK\n" % name


def failed(name):
    return b"  test %s error @ line: %%d\n" % name


def reads(count, wrong=()):
    """The read loop's lines for count reads, the reads numbered in wrong (from 0) giving
    a logic error each."""
    return b"".join(passed(NORMAL) + (LOGIC_ERROR if i in wrong else b"") for i in range(count))


def row(number, loop, logic_after=(), fatal_at=None, judged=True):
    """The report of one row.

    loop         the lines of the read loop (step 17)
    logic_after  steps whose out-value check gives a logic error
    fatal_at     the step whose result code is wrong: the report ends with its message
    judged       False for a row the test bed did not set up: its normal calls print nothing
    """
    out = b"-----------------row %d--------------------\n" % number
    for step, (head, name) in STEPS.items():
        out += head
        if step == fatal_at:
            return out + failed(name)
        if step == 17:
            out += loop if judged else b""
        elif judged or step not in PER_ROW:
            out += passed(name)
        if step in logic_after:
            out += LOGIC_ERROR
    return out


ROW_1 = row(1, reads(11))
ROW_2 = row(2, reads(1))
ROW_3 = row(3, reads(1))
COMPLETE = CREATED + ROW_1 + ROW_2 + ROW_3


class CompleteRun(progrun.ProgramTestCase):
    def test_first_and_second_run(self):
        # The second run starts over: the same three rows, not six.
        cwd = progrun.fresh_dir(self.id())
        for run in ("first", "second"):
            with self.subTest(run=run):
                self.assertRun(progrun.run(CALLCHECK, cwd), stdout=COMPLETE)
                with open(os.path.join(cwd, "Kavo.jpg"), "rb") as picture:
                    self.assertEqual(picture.read(), PIC)

    def test_picture_file(self):
        # A new picture gets the bits 0700 less the file-creation mask; a longer file
        # left in its place is cut down to the picture, so row 1 still has 200 bytes.
        umask = os.umask(0)
        os.umask(umask)
        cases = [
            ("no file yet", None, 0o700 & ~umask),
            ("a longer file", b"an older, longer picture\n" * 20, 0o644),
        ]
        for case, old, mode in cases:
            with self.subTest(case):
                cwd = progrun.fresh_dir(self.id())
                path = os.path.join(cwd, "Kavo.jpg")
                if old is not None:
                    with open(path, "wb") as picture:
                        picture.write(old)
                    os.chmod(path, mode)
                self.assertRun(progrun.run(CALLCHECK, cwd), stdout=COMPLETE)
                with open(path, "rb") as picture:
                    self.assertEqual(picture.read(), PIC)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)


class FaultyExtension(progrun.ProgramTestCase):
    def test_faults(self):
        # Fatal results end the run at once with status 255, after all that was printed
        # before; wrong out-values are logic errors and the run ends with status 0.
        cases = [
            # Row 1 never has its count written by the bad calls (start value -1), and
            # row 2 keeps row 1's open flag and size.
            ("no out-value written on error", "keep_out_on_error",
             row(1, reads(11), logic_after={15}) + row(2, reads(1), logic_after={9, 11})
             + ROW_3, 0),
            ("open refuses the missing file", "open_refuses_missing",
             ROW_1 + row(2, b"", fatal_at=7), 255),
            ("is_open gives 0 on the missing file", "missing_as_null=is_open",
             ROW_1 + row(2, b"", fatal_at=9), 255),
            ("size gives 0 on the missing file", "missing_as_null=size",
             ROW_1 + row(2, b"", fatal_at=11), 255),
            ("the first read gives 0 on the missing file", "missing_as_null=read",
             ROW_1 + row(2, b"", fatal_at=17), 255),
            ("wrong bytes in reads 1 and 3", "wrong_byte=5,wrong_byte=45",
             row(1, reads(11, wrong={0, 2})) + ROW_2 + ROW_3, 0),
            # Counts of 25: never compared past the 20-byte buffer; the reads at 0, 25,
            # ..., 175 are wrong, the one at 200 ends the loop.
            ("counts above the bytes asked for", "count_extra=5",
             row(1, reads(9, wrong=set(range(8)))) + ROW_2 + ROW_3, 0),
            # Five bytes at offset 200: never compared past the end of the picture.
            ("bytes past the end of the file", "past_end=5",
             row(1, reads(12, wrong={10})) + ROW_2 + ROW_3, 0),
            ("a count at offset 10000", "far_count=3",
             row(1, reads(11), logic_after={15}) + ROW_2 + ROW_3, 0),
            # Reads of 15 bytes move the next read 15 bytes on: 14 reads and the end.
            ("short reads", "read_max=15", row(1, reads(15)) + ROW_2 + ROW_3, 0),
            # A row the test bed did not set up has its normal calls made, not judged.
            ("a fourth row", "fourth_row", ROW_1 + ROW_2 + ROW_3 + row(4, b"", judged=False),
             0),
        ]
        for case, fault, rows, status in cases:
            with self.subTest(case):
                cwd = progrun.fresh_dir(self.id())
                self.assertRun(progrun.run(CALLCHECK, cwd, fault=fault),
                               stdout=CREATED + rows, status=status)

    def test_engine_error_on_a_step(self):
        # An interrupt after row 2 makes the step to row 3 fail: the run checked only two
        # rows, so it must not end as a success.
        cwd = progrun.fresh_dir(self.id())
        self.assertRun(progrun.run(CALLCHECK, cwd, fault="interrupt=2"),
                       stdout=CREATED + ROW_1 + ROW_2, stderr=b"  SQL error: 1\n", status=255)


class TestBedFiles(progrun.ProgramTestCase):
    def test_photo_of_row_2_exists(self):
        # Row 2 no longer refers to a missing file: it exists, and it is open.
        cwd = progrun.fresh_dir(self.id())
        with open(os.path.join(cwd, "Mireth.jpg"), "wb") as photo:
            photo.write(b"Mireth\n")
        self.assertRun(progrun.run(CALLCHECK, cwd),
                       stdout=CREATED + ROW_1 + row(2, b"", logic_after={6}, fatal_at=9),
                       status=255)


if __name__ == "__main__":
    unittest.main()
