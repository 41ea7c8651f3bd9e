"""test_standin.py - tests of the test tools themselves: that a run on the stand-in really
uses it, and that the stand-in without a fault is the real extension.
"""

import unittest

import progrun
from conformance import CALLCHECK, QUERYCHECK


class StandIn(progrun.ProgramTestCase):
    def test_without_fault_it_reports_as_our_extension(self):
        for program in (CALLCHECK, QUERYCHECK):
            with self.subTest(program):
                real = progrun.run(program, progrun.fresh_dir(self.id()))
                self.assertEqual(real.status, 0)
                self.assertRun(progrun.run(program, progrun.fresh_dir(self.id()), standin=True),
                               stdout=real.stdout, stderr=real.stderr)

    def test_a_run_that_loads_the_real_extension_is_caught(self):
        # The loader's path no longer leads to the stand-in: the program's RUNPATH wins.
        with self.assertRaisesRegex(AssertionError, "stand-in was not what the loader used"):
            progrun.run(QUERYCHECK, progrun.fresh_dir(self.id()), standin=True,
                        env={"LD_LIBRARY_PATH": ""})

    def test_unknown_fault_fails_the_load(self):
        self.assertRun(progrun.run(QUERYCHECK, progrun.fresh_dir(self.id()), fault="no_such"),
                       stdout=(b"File ./Kavo.jpg created.\n  SQL error: error during "
                               b"initialization: unknown stand-in fault: no_such\n"),
                       status=255)


if __name__ == "__main__":
    unittest.main()
