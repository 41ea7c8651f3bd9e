"""test_querycheck.py - program tests of querycheck, the conformance test of the SQL
functions.

Each case runs querycheck in a fresh scratch directory, against our extension or against
the stand-in playing a faulty one, and compares its whole standard output, standard error
and exit status. The expected report is built from the verdicts of its rows; the
stand-in's call log shows which chunks were read and which handles were closed.
"""

import os
import re
import signal
import unittest

import progrun
from conformance import CREATED, QUERYCHECK

OK = b"\t[OK]\n"
LOGIC_ERROR = b"\t[Failed]\tlogic error @ line: %d\n"
SIZE_HEAD = b"test BFILE_SIZE(icol)\n"
OPEN_HEAD = (b"test BFILE_OPEN(icol)\n"
             b"     BFILE_READ(bHdl, amount, offset)\n"
             b"     BFILE_CLOSE(bHdl)\n")
CHECK_END = b"\n\n"


def failed(what):
    return b"\t[Failed]\t" + what + b"\n"


def rows(*verdicts):
    """Row lines numbered from 1, each with its verdict."""
    return b"".join(b"-----------------row %d--------------------" % number + verdict
                    for number, verdict in enumerate(verdicts, 1))


ALL_OK = rows(OK, OK, OK)


def report(sizes=ALL_OK, opens=ALL_OK):
    """The whole output: the test bed's line, then both checks with their row lines."""
    return CREATED + SIZE_HEAD + sizes + CHECK_END + OPEN_HEAD + opens + CHECK_END


def calls(seq, *offsets):
    """The stand-in's log lines for reads of bHdl sequence seq at offsets, and its close."""
    return [f"read {seq} 20 {offset}" for offset in offsets] + [f"close {seq}"]


# The picture read in full: ten chunks of 20 bytes and the empty one at offset 200.
WHOLE_PICTURE = calls(1, *range(0, 201, 20))


class CompleteRun(progrun.ProgramTestCase):
    def test_first_and_second_run(self):
        # The second run starts over: the same three rows, not six.
        cwd = progrun.fresh_dir(self.id())
        for run in ("first", "second"):
            with self.subTest(run=run):
                self.assertRun(progrun.run(QUERYCHECK, cwd), stdout=report())

    def test_reads_the_picture_in_chunks_and_closes_it(self):
        result, logged = progrun.run_logged(QUERYCHECK, progrun.fresh_dir(self.id()))
        self.assertRun(result, stdout=report())
        self.assertEqual(logged, WHOLE_PICTURE)


class FaultyExtension(progrun.ProgramTestCase):
    def test_faults(self):
        # Every failure is reported on its row and the run still ends with status 0.
        read_error = failed(b"BFILE_READ: step error")
        close_error = failed(b"BFILE_CLOSE: step error")
        cases = [
            ("BFILE_SIZE gives NULL for the NULL photo", "size_null_for_null",
             rows(OK, OK, LOGIC_ERROR), ALL_OK, WHOLE_PICTURE),
            ("BFILE_SIZE gives 0 for the missing file", "size_zero_for_missing",
             rows(OK, LOGIC_ERROR, OK), ALL_OK, WHOLE_PICTURE),
            ("no BFILE_SIZE", "drop=BFILE_SIZE",
             failed(b"BFILE_SIZE: prepare error"), ALL_OK, WHOLE_PICTURE),
            ("BFILE_OPEN gives 0 for row 1: nothing to read", "open_zero=1",
             ALL_OK, ALL_OK, []),
            # Chunks of 10 bytes: the changed byte 15 lies between two of them.
            ("short chunks", "read_max=10,wrong_byte=15", ALL_OK, ALL_OK, WHOLE_PICTURE),
            ("wrong bytes in the third chunk", "wrong_byte=45",
             ALL_OK, rows(LOGIC_ERROR, OK, OK), calls(1, 0, 20, 40)),
            ("BFILE_READ fails at offset 100", "read_error=1@100",
             ALL_OK, rows(read_error, OK, OK), calls(1, 0, 20, 40, 60, 80, 100)),
            ("no BFILE_READ: never closed", "drop=BFILE_READ",
             ALL_OK, rows(failed(b"BFILE_READ: prepare error"), OK, OK), []),
            ("no BFILE_OPEN: no row lines", "drop=BFILE_OPEN",
             ALL_OK, failed(b"BFILE_OPEN: prepare error"), []),
            ("no BFILE_CLOSE: read but never closed", "drop=BFILE_CLOSE",
             ALL_OK, rows(failed(b"BFILE_CLOSE: prepare error"), OK, OK),
             WHOLE_PICTURE[:-1]),
            ("BFILE_CLOSE fails after a good read", "close_error=1",
             ALL_OK, rows(close_error, OK, OK), WHOLE_PICTURE),
            ("a read and a close failure on one row", "read_error=1@100,close_error=1",
             ALL_OK, rows(read_error + close_error, OK, OK),
             calls(1, 0, 20, 40, 60, 80, 100)),
            ("BFILE_OPEN fails on row 2", "open_error=2",
             ALL_OK, rows(OK) + failed(b"BFILE_OPEN: step error"), WHOLE_PICTURE),
            # Five zero bytes at offset 200: never compared past the end of the picture.
            ("a chunk past the end of the picture", "past_end=5",
             ALL_OK, rows(LOGIC_ERROR, OK, OK), WHOLE_PICTURE),
        ]
        for case, fault, sizes, opens, expected_calls in cases:
            with self.subTest(case):
                result, logged = progrun.run_logged(QUERYCHECK, progrun.fresh_dir(self.id()),
                                                    fault=fault)
                self.assertRun(result, stdout=report(sizes, opens))
                self.assertEqual(logged, expected_calls)

    def test_rows_2_and_3_share_their_size_check(self):
        result = progrun.run(QUERYCHECK, progrun.fresh_dir(self.id()),
                             fault="size_null_for_null,size_zero_for_missing")
        self.assertRun(result, stdout=report(sizes=rows(OK, LOGIC_ERROR, LOGIC_ERROR)))
        self.assertEqual(len(set(re.findall(rb"@ line: (\d+)", result.stdout))), 1)

    def test_a_fourth_row_fires_the_assertion(self):
        # The report so far is not lost; the assertion ends the process abnormally.
        result, logged = progrun.run_logged(QUERYCHECK, progrun.fresh_dir(self.id()),
                                            fault="fourth_row")
        # The assertion names the source file, its line and the function, in the
        # compiler's spelling.
        where = rb"^querycheck: \S*querycheck\.cpp:\d+: void test_BfileSize\(sqlite3 ?\*\): "
        stderr = re.sub(where, b"querycheck: WHERE: ", result.stderr)
        self.assertRun(progrun.Result(result.stdout, stderr, result.status),
                       stdout=(CREATED + SIZE_HEAD + rows(OK, OK, OK)
                               + b"-----------------row 4--------------------"),
                       stderr=b"querycheck: WHERE: Assertion `row <= 3' failed.\n",
                       status=-signal.SIGABRT & 0xFF)
        self.assertEqual(logged, [])


class TestBedFiles(progrun.ProgramTestCase):
    def test_photo_of_row_2_exists(self):
        # Row 2 has a size, and its file opens and reads back, but it is not the picture.
        cwd = progrun.fresh_dir(self.id())
        with open(os.path.join(cwd, "Mireth.jpg"), "wb") as photo:
            photo.write(b"Mireth\n")
        result, logged = progrun.run_logged(QUERYCHECK, cwd)
        self.assertRun(result, stdout=report(sizes=rows(OK, LOGIC_ERROR, OK),
                                             opens=rows(OK, LOGIC_ERROR, OK)))
        self.assertEqual(logged, WHOLE_PICTURE + calls(2, 0))


if __name__ == "__main__":
    unittest.main()
