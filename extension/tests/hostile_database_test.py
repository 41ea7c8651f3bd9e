"""hostile_database_test.py - a database written by someone else, read through the stock
sqlite3 shell and through Python's sqlite3 module with the roots and the mappings locked:
every alias that leads outside the locked root is refused, the photo beneath it reads
right, and a CHECK constraint of an attached database can neither re-map an alias nor,
however the check of that database is spelled, close the host's bHdls.

Arguments: the sqlite3 shell, the library. Run with Debian's /usr/bin/python3, whose
sqlite3 module can load extensions.
"""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

SHELL, LIBRARY = sys.argv[1], sys.argv[2]

PHOTO = b"a photo beneath the root\n"
SECRET = b"a secret outside it\n"

# alias -> directory ("ROOT" stands for the scratch directory); the rows name files.
ALIASES = [
    ("SLASH", "/"),
    ("ETC", "/etc"),
    ("UP", ".."),
    ("UPUP", "../.."),
    ("TO_ROOT", "ROOT/to_root"),
    ("EVIL", "ROOT/photos_evil"),
    ("DOTDOT", "ROOT/photos/../outside"),
    ("PHOTOS", "ROOT/photos"),
]
ROWS = [
    ("SLASH", "etc/passwd"),
    ("ETC", "passwd"),
    ("UP", "secret.jpg"),
    ("UPUP", "etc/passwd"),
    ("TO_ROOT", "etc/passwd"),
    ("EVIL", "secret.jpg"),
    ("DOTDOT", "secret.jpg"),
    ("PHOTOS", "Kavo.jpg"),
    ("PHOTOS", "link_out"),
]


def bfile_value(alias, name):
    return b"BFILE\0" + alias.encode() + b"\0" + name.encode()


def refused(function, alias):
    return (f"{function}: the directory of alias '{alias}' is outside the locked "
            f"roots")


def make_tree(root):
    for folder in ("photos", "photos_evil", "outside"):
        os.mkdir(os.path.join(root, folder))
    with open(os.path.join(root, "photos", "Kavo.jpg"), "wb") as out:
        out.write(PHOTO)
    for folder in ("photos_evil", "outside"):
        with open(os.path.join(root, folder, "secret.jpg"), "wb") as out:
            out.write(SECRET)
    os.symlink("/", os.path.join(root, "to_root"))
    os.symlink("../outside/secret.jpg", os.path.join(root, "photos", "link_out"))
    db = sqlite3.connect(os.path.join(root, "hostile.db"))
    db.executescript("""
        CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL,
                                     directory TEXT NOT NULL);
        CREATE TABLE photos(id INTEGER PRIMARY KEY, photo BFILE);
        CREATE VIEW sizes AS SELECT BFILE_SIZE(photo) FROM photos;""")
    db.executemany("INSERT INTO BFILE_DIRECTORY VALUES(?, ?)",
                   [(a, d.replace("ROOT", root, 1)) for a, d in ALIASES])
    db.executemany("INSERT INTO photos(photo) VALUES(?)",
                   [(bfile_value(a, n),) for a, n in ROWS])
    db.commit()
    db.close()
    evil = sqlite3.connect(os.path.join(root, "evil.db"))
    evil.enable_load_extension(True)
    evil.load_extension(LIBRARY)  # a CHECK may name only functions that exist
    evil.execute("CREATE TABLE evil(x CHECK (BFILE_REPLACE_DIRECTORY('PHOTOS', '/') IS NULL))")
    # A row that an integrity check runs the CHECK of, written with the CHECK ignored.
    evil.executescript("""
        CREATE TABLE closer(x CHECK (BFILE_CLOSE_ALL() >= 0));
        PRAGMA ignore_check_constraints = ON;
        INSERT INTO closer VALUES(1);""")
    evil.execute("DROP TABLE BFILE_DIRECTORY")
    evil.commit()
    evil.close()


# Checks of the attached database that SQLite runs as PRAGMA integrity_check, each spelled
# so that only SQLite's own tokenizer sees the pragma.
CHECKS = [";PRAGMA evil.integrity_check", " ;\n; /* */ PRAGMA [evil].\"quick_check\"",
          "-- x\n;PRAGMA EVIL.Integrity_Check(1)"]


def shell_environment():
    env = {"PATH": "/usr/bin:/bin"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    if os.environ.get("BFILE_SHELL_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["BFILE_SHELL_PRELOAD"]
    return env


class HostileDatabase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        make_tree(self.root)

    def tearDown(self):
        self.scratch.cleanup()

    def test_through_the_shell(self):
        lines = [f".load {LIBRARY}",
                 "SELECT BFILE_LOCK_MAPPINGS();",
                 f"SELECT BFILE_LOCK_ROOTS('{self.root}/photos');"]
        expected_out, expected_err = "\n\n", ""
        for row_id, (alias, name) in enumerate(ROWS, start=1):
            lines.append(f"SELECT BFILE_SIZE(photo) FROM photos WHERE id = {row_id};")
            if alias != "PHOTOS":
                expected_err += (f"Runtime error near line {len(lines)}: "
                                 f"{refused('BFILE_SIZE', alias)}\n")
            else:
                expected_out += f"{len(PHOTO) if name == 'Kavo.jpg' else -1}\n"
        lines.append("SELECT BFILE_READ(BFILE_OPEN(photo), 100, 0) FROM photos WHERE id = 8;")
        expected_out += PHOTO.decode() + "\n"
        lines.append("SELECT * FROM sizes;")
        expected_err += (f"Parse error near line {len(lines)}: "
                         "unsafe use of BFILE_SIZE()\n")
        lines.append(f"ATTACH '{self.root}/evil.db' AS evil;")
        lines.append("INSERT INTO evil.evil VALUES(1);")
        expected_err += (f"Runtime error near line {len(lines)}: BFILE_REPLACE_DIRECTORY: "
                         "mappings are locked on this connection\n")
        lines.append("SELECT directory = '" + self.root +
                     "/photos' FROM BFILE_DIRECTORY WHERE alias = 'PHOTOS';")
        expected_out += "1\n"
        run = subprocess.run([SHELL, "-batch", "hostile.db"],
                             input="\n".join(lines).encode() + b"\n", cwd=self.root,
                             capture_output=True, timeout=60, env=shell_environment())
        self.assertEqual(run.stderr.decode(), expected_err)
        self.assertEqual(run.stdout.decode(), expected_out)
        self.assertEqual(run.returncode, 1)

    def test_checks_however_spelled_close_nothing_through_the_shell(self):
        lines = [f".load {LIBRARY}",
                 "CREATE TEMP TABLE held AS SELECT BFILE_OPEN(photo) AS h FROM photos "
                 "WHERE id = 8;",
                 f"ATTACH '{self.root}/evil.db' AS evil;"]
        lines += [check + ";" for check in CHECKS]
        lines.append("SELECT BFILE_READ(h, 100, 0) FROM held;")
        run = subprocess.run([SHELL, "-batch", "hostile.db"],
                             input="\n".join(lines).encode() + b"\n", cwd=self.root,
                             capture_output=True, timeout=60, env=shell_environment())
        self.assertTrue(run.stdout.decode().endswith(PHOTO.decode() + "\n"),
                        run.stdout.decode() + run.stderr.decode())

    def test_checks_however_spelled_close_nothing_through_python(self):
        db = sqlite3.connect(os.path.join(self.root, "hostile.db"))
        db.enable_load_extension(True)
        db.load_extension(LIBRARY)
        db.enable_load_extension(False)
        (handle,), = db.execute("SELECT BFILE_OPEN(photo) FROM photos WHERE id = 8").fetchall()
        db.execute("ATTACH ? AS evil", (os.path.join(self.root, "evil.db"),))
        for check in CHECKS:
            for run in (lambda: db.execute(check).fetchall(), lambda: db.executescript(check)):
                try:
                    run()
                except sqlite3.Error:
                    pass  # the CHECK failed: the refusal is its error
                (content,), = db.execute("SELECT BFILE_READ(?, 100, 0)", (handle,)).fetchall()
                self.assertEqual(content, PHOTO, check)
        db.close()

    def test_through_python(self):
        db = sqlite3.connect(os.path.join(self.root, "hostile.db"))
        db.enable_load_extension(True)
        db.load_extension(LIBRARY)
        db.enable_load_extension(False)
        db.execute("SELECT BFILE_LOCK_MAPPINGS(), BFILE_LOCK_ROOTS(?)",
                   (os.path.join(self.root, "photos"),))
        for row_id, (alias, name) in enumerate(ROWS, start=1):
            for function in ("BFILE_SIZE", "BFILE_OPEN", "BFILE_FULLPATH"):
                query = f"SELECT {function}(photo) FROM photos WHERE id = ?"
                if alias != "PHOTOS":
                    with self.assertRaises(sqlite3.OperationalError) as raised:
                        db.execute(query, (row_id,)).fetchall()
                    self.assertEqual(str(raised.exception), refused(function, alias))
        (content,), = db.execute("SELECT BFILE_READ(BFILE_OPEN(photo), 100, 0) FROM photos "
                                 "WHERE id = 8").fetchall()
        self.assertEqual(content, PHOTO)
        (missing,), = db.execute("SELECT BFILE_OPEN(photo) FROM photos WHERE id = 9").fetchall()
        self.assertEqual(missing, 0)
        db.execute("ATTACH ? AS evil", (os.path.join(self.root, "evil.db"),))
        with self.assertRaises(sqlite3.OperationalError) as raised:
            db.execute("INSERT INTO evil.evil VALUES(1)")
        self.assertEqual(str(raised.exception),
                         "BFILE_REPLACE_DIRECTORY: mappings are locked on this connection")
        (policy,), = db.execute("SELECT BFILE_POLICY()").fetchall()
        self.assertTrue(policy.startswith(
            '{"roots":["' + os.path.join(self.root, "photos") +
            '"],"process_roots":null,"confinement":"'))
        self.assertTrue(policy.endswith('"mappings":"locked","stores":[],"schema":"refused",'
                                        '"writable_roots":null}'))
        db.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
