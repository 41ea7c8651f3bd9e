#!/usr/bin/python3
r"""catalog.py - keeps a catalogue of a folder of photos in an SQLite database, with the
BFILE extension: each run imports the photos that are new, and reports the photos that
changed, the rows whose file is missing or whose folder is offline, the files that no row
refers to, the photos that have the same content, and the photos whose content is not
what their name says.

Usage: catalog.py [--library PATH] [--catalog DB] [--types ENDINGS] [--endpoint URL] FOLDER

The catalogue (by default catalog.db in the current directory) maps the alias PHOTOS to
FOLDER, so the rows follow the folder when it moves: run it again with the new place.
Photos are the files in FOLDER and beneath it whose names end in one of ENDINGS, in any
case: a comma-separated list, jpg,jpeg,png,gif,webp,tif,tiff,heic by default. A photo whose
content is not the image type of its ending (any image, for an ending of no known type) is
reported as not the image its name says.
FOLDER may be a place in an object store, s3://BUCKET/PREFIX/: the store at URL (an S3
server such as http://127.0.0.1:7480) is registered for the bucket, with its keys read from
AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
The report gives its totals first and then the names behind them. While it works through a
large folder, a line on standard error tells how far it has come, when that is a terminal.

A catalogue may come from someone else, and its rows and BFILE_DIRECTORY may name any
file. So right after loading the extension, before it uses anything the catalogue holds,
the script locks the connection's roots to FOLDER (while FOLDER is not there, to the
nearest folder above it that is), maps PHOTOS to FOLDER and locks the mappings. No file
outside FOLDER is then looked up, read or hashed, whatever the catalogue maps (another
folder, "/", "..", a symbolic link) and whatever its triggers map PHOTOS to later: the
rows of such an alias are reported as refused, those of an alias mapped nowhere as
unmapped. While FOLDER is not there, the rows of aliases other than PHOTOS are reported
as refused without a look.
Every line it prints has its control characters escaped, so that no file name can forge a
line of the report or move the terminal: a newline, a carriage return and a tab as \n, \r
and \t, the others as \xNN (ESC as \x1b); a name's bytes that are not UTF-8 show as \xNN
too, and a backslash stays as it is.

The extension is loaded from the first of: --library PATH; the Python package sqlite_bfile,
when this Python has it; libbfile_ext.so as the system's loader finds it by name (an
installed one); build/lib/libbfile_ext.so of the build tree beside this script.
Needs Debian's /usr/bin/python3 (its sqlite3 module loads extensions) and nothing beyond
the standard library.
"""

import argparse
import contextlib
import ctypes
import json
import os
import re
import sqlite3
import sys
import time

ALIAS = "PHOTOS"
LIBRARY = "libbfile_ext.so"
BUILT_LIBRARY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              os.pardir, "build", "lib", LIBRARY))
TYPES = "jpg,jpeg,png,gif,webp,tif,tiff,heic"
# The control characters (C0, DEL and C1), written as Python writes them in a literal.
ESCAPES = {code: f"\\x{code:02x}" for code in (*range(0x20), *range(0x7f, 0xa0))}
ESCAPES.update({ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"})
# A row's status: BFILE_STATUS's; but while the folder is away, and so the roots hold the
# folder above it, a row of an alias other than PHOTOS is 'refused' without a look.
STATUS = ("CASE WHEN :away AND BFILE_ALIAS(photo) <> :alias THEN 'refused'"
          " ELSE BFILE_STATUS(photo) END")
# The media types that BFILE_MIME (libmagic) gives for the content an ending promises.
IMAGE_TYPES = {"jpg": ("image/jpeg",), "jpeg": ("image/jpeg",), "png": ("image/png",),
               "gif": ("image/gif",), "webp": ("image/webp",), "tif": ("image/tiff",),
               "tiff": ("image/tiff",), "heic": ("image/heic", "image/heif")}


def endings(text):
    """The --types list: its endings in lower case, each letters and digits only, so
    that none can carry a pattern or quote into the query."""
    found = [ending.strip() for ending in text.split(",")]
    for ending in found:
        if not re.fullmatch("[A-Za-z0-9]+", ending):
            raise argparse.ArgumentTypeError(
                f"{ending!r} in {text!r} is not a file name ending: give letters and digits"
                " without the dot, separated by commas, as in jpg,png")
    return [ending.lower() for ending in found]


def find_extension():
    """Where the extension is, when no --library is given: the sqlite_bfile package's
    module, else the library's name when the loader finds it so (installed), else the path
    of the one built beside this script; None when there is none of them."""
    try:
        import sqlite_bfile
        return sqlite_bfile
    except ModuleNotFoundError:
        pass
    try:
        ctypes.CDLL(LIBRARY)
        return LIBRARY
    except OSError:
        pass
    return BUILT_LIBRARY if os.path.exists(BUILT_LIBRARY) else None


def described(source):
    """The extension's source as a message names it."""
    return source if isinstance(source, str) else "the sqlite_bfile package"


def bucket_of(folder):
    """s3://BUCKET/ for a folder in an object store, else None."""
    if not folder.startswith("s3://"):
        return None
    return "s3://" + folder[len("s3://"):].split("/", 1)[0] + "/"


def root_of(folder):
    """The root that the catalogue is locked to: folder itself when it lies in an object
    store or is a directory, else the nearest directory above it, so that its rows read as
    offline rather than refused while it is away."""
    root = folder
    while bucket_of(root) is None and not os.path.isdir(root):
        root = os.path.dirname(root)
    return root


def connect(catalog, source, folder, root, endpoint, progress):
    """Opens the catalogue with the extension loaded from source (a library's path or name,
    or the sqlite_bfile package) and the roots locked to root at once, the store of
    folder's bucket registered at endpoint when it lies in one, PHOTOS mapped to folder
    and the mappings then locked, its table made, and progress's counter registered as the
    SQL function catalog_progress."""
    db = sqlite3.connect(catalog, isolation_level=None)
    # Names are the file system's bytes, not always UTF-8: shown with escapes where not.
    db.text_factory = lambda data: data.decode("utf-8", "backslashreplace")
    if isinstance(source, str):
        db.enable_load_extension(True)
        db.load_extension(source)
        db.enable_load_extension(False)
    else:
        source.load(db)
    # Locked before the catalogue's BFILE_DIRECTORY or rows are used: its triggers may map
    # PHOTOS anew as it is mapped here, or at any later write.
    db.execute("SELECT BFILE_LOCK_ROOTS(?)", (root,))
    bucket = bucket_of(folder)
    if bucket is not None:
        settings = json.dumps({"endpoint": endpoint, "credentials": "environment"})
        db.execute("SELECT BFILE_REGISTER_STORE(?, ?)", (bucket, settings))
    db.execute("SELECT BFILE_REPLACE_DIRECTORY(?, ?)", (ALIAS, folder))
    db.execute("SELECT BFILE_LOCK_MAPPINGS()")
    db.create_function("catalog_progress", 1, progress.tick)
    db.execute("CREATE TABLE IF NOT EXISTS photos(name TEXT PRIMARY KEY, photo BFILE,"
               " size INTEGER, mtime INTEGER, sha256 TEXT, type TEXT)")
    return db


class Progress:
    """A line on standard error telling how far a pass has come, rewritten at most twice
    a second and cleared when the pass ends; written only where standard error is a
    terminal, never into a pipe or a file. The pass's query calls catalog_progress(column)
    once a row, which counts it."""

    INTERVAL = 0.5

    def __init__(self, stream):
        self.stream = stream if stream.isatty() else None
        self.label, self.total, self.count, self.due, self.width = "", None, 0, 0.0, 0

    @contextlib.contextmanager
    def task(self, label, total=None):
        """A pass of the label's work over total rows, or over a listing when None."""
        self.label, self.total, self.count, self.due = label, total, 0, 0.0
        try:
            yield
        finally:
            if self.width:
                self.stream.write("\r" + " " * self.width + "\r")
                self.stream.flush()
                self.width = 0

    def tick(self, _row):
        """Counts a row of the pass; always 1, so that it can stand in a WHERE clause."""
        self.count += 1
        if self.stream is not None and time.monotonic() >= self.due:
            done = (counted(self.count, "file") + " looked at" if self.total is None
                    else f"{self.count} of {self.total}")
            line = f"catalog.py: {self.label}: {done}"
            self.stream.write("\r" + line.ljust(self.width))
            self.stream.flush()
            self.width = max(self.width, len(line))
            self.due = time.monotonic() + self.INTERVAL
        return 1


def own_files(catalog, folder):
    """The names beneath folder of the catalogue's own files, when it lies inside it."""
    if bucket_of(folder) is not None:
        return []
    inside = os.path.relpath(os.path.realpath(catalog), os.path.realpath(folder))
    if inside.startswith(os.pardir):
        return []
    return [inside + suffix for suffix in ("", "-journal", "-wal", "-shm")]


def escaped(line):
    """line with its control characters escaped: \\n, \\r and \\t, the others \\xNN."""
    return line.translate(ESCAPES)


def say(lines, stream=sys.stdout):
    """Prints lines to stream, each escaped: the one way the script prints what it tells."""
    print("\n".join(escaped(line) for line in lines), file=stream)


def counted(count, noun):
    """count and noun, in the plural unless count is 1."""
    return f"{count} {noun}" + ("" if count == 1 else "s")


def import_new(db, types, progress):
    """Imports the files of the folder that no row has yet and whose names end in one of
    types, recording what later runs compare. Gives their names."""
    with progress.task("importing new photos"):
        return sorted(name for (name,) in db.execute(
            "INSERT INTO photos(name, photo, size, mtime, sha256, type)"
            " SELECT name, bfile, size, mtime, BFILE_SHA256(bfile), BFILE_MIME(bfile)"
            " FROM BFILE_LIST(?, 1) WHERE catalog_progress(name) AND type = 'file'"
            " AND EXISTS (SELECT 1 FROM json_each(?) WHERE lower(name) GLOB '*.' || value)"
            " AND name NOT IN (SELECT name FROM photos) RETURNING name",
            (ALIAS, json.dumps(types))))


def photo_count(db):
    """The number of rows in the catalogue."""
    return db.execute("SELECT count(*) FROM photos").fetchone()[0]


def record_changes(db, progress, away):
    """Finds the photos whose size, time or content differ from what was recorded, records
    them anew and gives their names; away as STATUS takes it. Size and time are looked up
    without reading a file; the hash, which reads it, catches a change that kept both."""
    with progress.task("comparing the photos with their records", photo_count(db)):
        changed = [name for (name,) in db.execute(
            f"SELECT name FROM photos WHERE catalog_progress(name) AND {STATUS} = 'ok'"
            " AND (BFILE_SIZE(photo) IS NOT size OR BFILE_MTIME(photo) IS NOT mtime"
            " OR BFILE_SHA256(photo) IS NOT sha256) ORDER BY name",
            {"away": away, "alias": ALIAS})]
    db.executemany("UPDATE photos SET size = BFILE_SIZE(photo), mtime = BFILE_MTIME(photo),"
                   " sha256 = BFILE_SHA256(photo), type = BFILE_MIME(photo) WHERE name = ?",
                   [(name,) for name in changed])
    return changed


def find_orphans(db, catalog, folder, progress):
    """The files of the folder that no row refers to, the catalogue's own left out."""
    with progress.task("looking for files no row refers to"):
        return [name for (name,) in db.execute(
            "SELECT name FROM BFILE_LIST(?, 1) WHERE catalog_progress(name) AND type = 'file'"
            " AND bfile NOT IN (SELECT photo FROM photos WHERE photo IS NOT NULL)"
            " ORDER BY name", (ALIAS,)) if name not in own_files(catalog, folder)]


def not_as_named(name, kind):
    """Whether kind, the media type of a photo's content, is not what its name's ending
    says: that ending's image type, or any image for an ending of no known type."""
    expected = IMAGE_TYPES.get(name.rpartition(".")[2].lower())
    if expected is None:
        return not (kind or "").startswith("image/")
    return kind not in expected


def report(db, catalog, folder, types, progress, away):
    """Runs the checks and gives the lines of the report: a line of totals for each check,
    then the names behind each total that is not 0. away: whether the roots hold the
    folder above folder, which is not there (STATUS)."""
    totals = [f"Catalogue {catalog} of {folder}"]
    lists = []

    def section(total, heading, names):
        totals.append(total)
        if names:
            lists.append(heading + ":")
            lists.extend("  " + name for name in names)

    try:
        new = import_new(db, types, progress)
        changed = record_changes(db, progress, away)
        orphans = find_orphans(db, catalog, folder, progress)
    except sqlite3.OperationalError as error:
        totals.append(f"The folder cannot be listed ({error}): nothing imported or compared.")
        new = changed = orphans = None
    rows = photo_count(db)
    if new is not None:
        section(f"Imported {counted(len(new), 'new photo')};"
                f" the catalogue holds {counted(rows, 'photo')}.", "Imported", new)
        section(f"Changed since they were recorded: {len(changed)}",
                "Changed since they were recorded", changed)
    # Each row's status once, for its own section and for the copies, which leave out the
    # missing files.
    with progress.task("checking that the files are there", rows):
        db.execute(f"CREATE TEMP TABLE statuses AS SELECT name, {STATUS} AS status"
                   " FROM photos WHERE catalog_progress(name)", {"away": away, "alias": ALIAS})
    statuses = {}
    for name, status in db.execute(
            "SELECT name, status FROM temp.statuses WHERE status <> 'ok' ORDER BY name"):
        statuses.setdefault(status, []).append(name)
    for status, meaning in (("missing", "the file is gone"),
                            ("offline", "the folder cannot be reached: a disk away?"),
                            ("unreadable", "the file may not be read"),
                            ("refused", "its folder lies outside the one catalogued: not"
                             " looked at"),
                            ("unmapped", "no folder is mapped for it")):
        names = statuses.get(status, [])
        if status in ("missing", "offline") or names:
            section(f"{status.capitalize()} ({meaning}): {len(names)}", status.capitalize(),
                    names)
    if orphans is not None:
        section(f"Files no row refers to: {len(orphans)}", "Files no row refers to", orphans)
    # From the recorded hashes, so an offline folder's photos count too; a missing file's
    # does not.
    duplicates = [names for (names,) in db.execute(
        "SELECT group_concat(name, ', ') FROM (SELECT name, sha256 FROM photos"
        " JOIN temp.statuses USING (name) WHERE status <> 'missing' ORDER BY name)"
        " WHERE sha256 IS NOT NULL GROUP BY sha256 HAVING count(*) > 1 ORDER BY 1")]
    section(f"Photos with the same content: {counted(len(duplicates), 'group')}",
            "Photos with the same content", duplicates)
    strangers = [f"{name}: {kind}" for name, kind in db.execute(
        "SELECT name, type FROM photos ORDER BY name") if not_as_named(name, kind)]
    section(f"Not the image their name says: {len(strangers)}",
            "Not the image their name says", strangers)
    return totals + ([""] + lists if lists else [])


def main():
    paragraphs = __doc__.split("\n\n")
    # The help ends with what the script locks and escapes.
    parser = argparse.ArgumentParser(
        description=paragraphs[0],
        epilog=next(text for text in paragraphs if text.startswith("A catalogue may come")))
    parser.add_argument("folder", help="the folder of photos")
    parser.add_argument("--catalog", default="catalog.db", help="the catalogue database")
    parser.add_argument("--library", help="the libbfile_ext.so to load (by default the"
                        " sqlite_bfile package, else the installed library, else the built one)")
    parser.add_argument("--types", type=endings, default=endings(TYPES),
                        help=f"the photos' file name endings, comma-separated (default {TYPES})")
    parser.add_argument("--endpoint", default="http://127.0.0.1:7480",
                        help="the S3 server of an s3:// folder")
    args = parser.parse_args()
    folder = args.folder if bucket_of(args.folder) else os.path.abspath(args.folder)
    source = args.library or find_extension()
    if source is None:
        say([f"catalog.py: no BFILE extension found: install the sqlite_bfile package or"
             f" {LIBRARY}, build it in {os.path.dirname(os.path.dirname(BUILT_LIBRARY))},"
             " or give --library PATH"], sys.stderr)
        return 1
    progress = Progress(sys.stderr)
    root = root_of(folder)
    try:
        db = connect(args.catalog, source, folder, root, args.endpoint, progress)
    # sqlite3's errors, AttributeError where this Python cannot load extensions, and
    # whatever the sqlite_bfile package raises, with its own message, when it cannot.
    except Exception as error:
        say([f"catalog.py: cannot open {args.catalog} with {described(source)}: {error}"],
            sys.stderr)
        return 1
    say(report(db, args.catalog, folder, args.types, progress, root != folder))
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
