"""conformance.py - what the program tests of callcheck and querycheck share: the
programs, the test bed's own output and a look into test.db.

The programs come from the environment that CTest gives the tests:
  CALLCHECK, QUERYCHECK  the built conformance tests
"""

import os

import progrun

CALLCHECK = os.environ["CALLCHECK"]
QUERYCHECK = os.environ["QUERYCHECK"]

# The test bed's line once the picture is written.
CREATED = b"File ./Kavo.jpg created.\n"

# The sample picture that the test bed writes to ./Kavo.jpg.
PIC = (b"       |||||       \n"
       b"       (o o)       \n"
       b"+-oooO--(_)-------+\n"
       b"|                 |\n"
       b"|    I am Kavo    |\n"
       b"|                 |\n"
       b"+------------Ooo--+\n"
       b"      |__|__|      \n"
       b"       || ||       \n"
       b"      ooO Ooo      \n")


def database(cwd):
    """Gives the whole of cwd/test.db as SQL text, read without the extension."""
    return progrun.dump_database(os.path.join(cwd, "test.db"))
