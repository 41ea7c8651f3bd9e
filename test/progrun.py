"""progrun.py - runs one of the suite's programs the way a user's script would, for the
program tests of test/ and examples/.

A run happens in a fresh scratch directory, with standard output and standard error
captured through pipes (never a terminal), no standard input and a clean environment.
It can put the stand-in extension first on the loader's path, choosing its fault, and
then checks with the loader's own debug output that the stand-in is what was loaded.

Settings come from the environment that CTest gives the test:
  BFILE_SCRATCH      folder under which scratch directories are made
  BFILE_STANDIN_DIR  folder that holds the stand-in libbfile_ext.so
"""

import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

LINE_NUMBER = re.compile(rb"@ line: \d+")

# Settings that a program run passes on from the test's environment: the sanitizers'
# options, and where a coverage build writes its counters.
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
             "LLVM_PROFILE_FILE")

# The engine's message when the stand-in's entry point fails (fault init_fails).
INIT_FAILS_MESSAGE = b"error during initialization: the stand-in extension refuses to load"


@dataclass
class Result:
    stdout: bytes
    stderr: bytes
    status: int  # as the shell sees it: -1 is 255


def fresh_dir(name):
    """Makes an empty scratch directory for one test case and gives its path."""
    root = os.environ.get("BFILE_SCRATCH") or tempfile.gettempdir()
    os.makedirs(root, exist_ok=True)
    return tempfile.mkdtemp(prefix=re.sub(r"\W", "_", name) + ".", dir=root)


def run(program, cwd, fault=None, standin=False, env=None, timeout=60):
    """Runs program in cwd and gives its Result.

    standin  put the stand-in extension first on the loader's path (implied by fault)
    fault    the stand-in's fault, as BFILE_STANDIN_FAULT takes it
    env      further environment variables for this run
    """
    run_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    # A sanitizer build's options reach the program, so that its reports fail the test,
    # and a coverage build's program writes its counters where the run collects them.
    for name in PASSED_ON:
        if name in os.environ:
            run_env[name] = os.environ[name]
    ld_debug_dir = None
    if fault is not None:
        standin = True
    if standin:
        run_env["LD_LIBRARY_PATH"] = os.environ["BFILE_STANDIN_DIR"]
        if fault is not None:
            run_env["BFILE_STANDIN_FAULT"] = fault
        ld_debug_dir = tempfile.mkdtemp(prefix="ld.", dir=os.path.dirname(cwd))
        run_env["LD_DEBUG"] = "libs"
        run_env["LD_DEBUG_OUTPUT"] = os.path.join(ld_debug_dir, "ld")
    if env:
        run_env.update(env)
    proc = subprocess.run([program], cwd=cwd, env=run_env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if ld_debug_dir is not None:
        _check_standin_loaded(ld_debug_dir)
    return Result(proc.stdout, proc.stderr, proc.returncode & 0xFF)


def run_logged(program, cwd, fault=None, env=None):
    """Runs program in cwd on the stand-in extension with its call log switched on
    (BFILE_STANDIN_LOG), and gives its Result and the list of logged lines, such as
    "read 1 20 0" and "close 1". env is as for run."""
    log = os.path.join(os.path.dirname(cwd), os.path.basename(cwd) + ".calls")
    result = run(program, cwd, fault=fault, standin=True,
                 env={**(env or {}), "BFILE_STANDIN_LOG": log})
    calls = []
    if os.path.exists(log):
        with open(log) as lines:
            calls = lines.read().splitlines()
        os.remove(log)
    return result, calls


def dump_database(path):
    """Gives the whole of the database file at path as SQL text, read (read-only) without
    the extension, so that a test can tell what a run left in it."""
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return "\n".join(connection.iterdump())
    finally:
        connection.close()


def _check_standin_loaded(ld_debug_dir):
    """Raises unless the loader reports the stand-in as the libbfile_ext.so it started."""
    standin = os.path.realpath(os.path.join(os.environ["BFILE_STANDIN_DIR"], "libbfile_ext.so"))
    inits = []
    for name in os.listdir(ld_debug_dir):
        with open(os.path.join(ld_debug_dir, name), errors="replace") as log:
            inits += re.findall(r"calling init: (\S*libbfile_ext\.so)", log.read())
    shutil.rmtree(ld_debug_dir)
    if not inits or any(os.path.realpath(path) != standin for path in inits):
        raise AssertionError(f"the stand-in was not what the loader used: {inits}")


class ProgramTestCase(unittest.TestCase):
    """A test case that compares whole outputs; "@ line: %d" in expected text matches any
    source line number."""

    maxDiff = None

    def assertRun(self, result, stdout=b"", stderr=b"", status=0):
        def norm(data):
            return LINE_NUMBER.sub(b"@ line: %d", data)

        self.assertEqual(norm(result.stdout).decode("latin-1"), stdout.decode("latin-1"),
                         "standard output")
        self.assertEqual(norm(result.stderr).decode("latin-1"), stderr.decode("latin-1"),
                         "standard error")
        self.assertEqual(result.status, status, "exit status")
