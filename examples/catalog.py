#!/usr/bin/python3
"""catalog.py - keeps a catalogue of a folder of photos in an SQLite database, with the
BFILE extension: each run imports the photos that are new, and reports the photos that
changed, the rows whose file is missing or whose folder is offline, the files that no row
refers to, the photos that have the same content, and the photos whose content is not
what their name says.

Usage: catalog.py [--library PATH] [--catalog DB] [--endpoint URL] FOLDER

The catalogue (by default catalog.db in the current directory) maps the alias PHOTOS to
FOLDER, so the rows follow the folder when it moves: run it again with the new place.
Photos are the files named *.jpg, *.jpeg or *.png, in any case, in FOLDER and beneath it.
FOLDER may be a place in an object store, s3://BUCKET/PREFIX/: the store at URL (an S3
server such as http://127.0.0.1:7480) is registered for the bucket, with its keys read from
AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
Needs Debian's /usr/bin/python3 (its sqlite3 module loads extensions) and nothing beyond
the standard library.
"""

import argparse
import json
import os
import sqlite3
import sys

ALIAS = "PHOTOS"
PHOTO = "(lower(name) GLOB '*.jpg' OR lower(name) GLOB '*.jpeg' OR lower(name) GLOB '*.png')"


def default_library():
    """The extension built beside this script (build/lib), else the loader's search."""
    built = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build",
                         "lib", "libbfile_ext.so")
    return os.path.normpath(built) if os.path.exists(built) else "libbfile_ext.so"


def bucket_of(folder):
    """s3://BUCKET/ for a folder in an object store, else None."""
    if not folder.startswith("s3://"):
        return None
    return "s3://" + folder[len("s3://"):].split("/", 1)[0] + "/"


def connect(catalog, library, folder, endpoint):
    """Opens the catalogue with the extension loaded, its table made, the store of
    folder's bucket registered at endpoint when it lies in one, and PHOTOS mapped to
    folder."""
    db = sqlite3.connect(catalog, isolation_level=None)
    # Names are the file system's bytes, not always UTF-8: shown with escapes where not.
    db.text_factory = lambda data: data.decode("utf-8", "backslashreplace")
    db.enable_load_extension(True)
    db.load_extension(library)
    db.enable_load_extension(False)
    db.execute("CREATE TABLE IF NOT EXISTS photos(name TEXT PRIMARY KEY, photo BFILE,"
               " size INTEGER, mtime INTEGER, sha256 TEXT, type TEXT)")
    bucket = bucket_of(folder)
    if bucket is not None:
        settings = json.dumps({"endpoint": endpoint, "credentials": "environment"})
        db.execute("SELECT BFILE_REGISTER_STORE(?, ?)", (bucket, settings))
    db.execute("SELECT BFILE_REPLACE_DIRECTORY(?, ?)", (ALIAS, folder))
    return db


def own_files(catalog, folder):
    """The names beneath folder of the catalogue's own files, when it lies inside it."""
    if bucket_of(folder) is not None:
        return []
    inside = os.path.relpath(os.path.realpath(catalog), os.path.realpath(folder))
    if inside.startswith(os.pardir):
        return []
    return [inside + suffix for suffix in ("", "-journal", "-wal", "-shm")]


def counted(count, noun):
    """count and noun, in the plural unless count is 1."""
    return f"{count} {noun}" + ("" if count == 1 else "s")


def listed(names):
    """The lines of a report: each name indented, or "none"."""
    return ["  " + name for name in names] if names else ["  none"]


def import_new(db):
    """Imports the photos of the folder that no row has yet, recording what later runs
    compare. Gives their names."""
    return sorted(name for (name,) in db.execute(
        "INSERT INTO photos(name, photo, size, mtime, sha256, type)"
        " SELECT name, bfile, size, mtime, BFILE_SHA256(bfile), BFILE_MIME(bfile)"
        " FROM BFILE_LIST(?, 1) WHERE type = 'file' AND " + PHOTO +
        " AND name NOT IN (SELECT name FROM photos) RETURNING name", (ALIAS,)))


def record_changes(db):
    """Finds the photos whose size, time or content differ from what was recorded, records
    them anew and gives their names. Size and time are looked up without reading a file;
    the hash, which reads it, catches a change that kept both."""
    changed = [name for (name,) in db.execute(
        "SELECT name FROM photos WHERE BFILE_STATUS(photo) = 'ok' AND"
        " (BFILE_SIZE(photo) IS NOT size OR BFILE_MTIME(photo) IS NOT mtime"
        " OR BFILE_SHA256(photo) IS NOT sha256) ORDER BY name")]
    db.executemany("UPDATE photos SET size = BFILE_SIZE(photo), mtime = BFILE_MTIME(photo),"
                   " sha256 = BFILE_SHA256(photo), type = BFILE_MIME(photo) WHERE name = ?",
                   [(name,) for name in changed])
    return changed


def report(db, catalog, folder):
    """Runs the checks and gives the lines of the report."""
    lines = [f"Catalogue {catalog} of {folder}"]
    try:
        new = import_new(db)
        changed = record_changes(db)
        orphans = [name for (name,) in db.execute(
            "SELECT name FROM BFILE_LIST(?, 1) WHERE type = 'file' AND bfile NOT IN"
            " (SELECT photo FROM photos WHERE photo IS NOT NULL) ORDER BY name", (ALIAS,))
            if name not in own_files(catalog, folder)]
    except sqlite3.OperationalError as error:
        lines.append(f"The folder cannot be listed ({error}): nothing imported or compared.")
        new = changed = orphans = None
    (count,) = db.execute("SELECT count(*) FROM photos").fetchone()
    if new is not None:
        lines.append(f"Imported {counted(len(new), 'new photo')};"
                     f" the catalogue holds {counted(count, 'photo')}.")
        lines += listed(new)
        lines.append(f"Changed since they were recorded: {len(changed)}")
        lines += listed(changed)
    statuses = {}
    for name, status in db.execute(
            "SELECT name, BFILE_STATUS(photo) AS status FROM photos WHERE status <> 'ok'"
            " ORDER BY name"):
        statuses.setdefault(status, []).append(name)
    for status, meaning in (("missing", "the file is gone"),
                            ("offline", "the folder cannot be reached: a disk away?"),
                            ("unreadable", "the file may not be read")):
        names = statuses.get(status, [])
        if status != "unreadable" or names:
            lines.append(f"{status.capitalize()} ({meaning}): {len(names)}")
            lines += listed(names)
    if orphans is not None:
        lines.append(f"Files no row refers to: {len(orphans)}")
        lines += listed(orphans)
    # From the recorded hashes, so an offline folder's photos count too; a missing file's
    # does not.
    duplicates = db.execute(
        "SELECT group_concat(name, ', ') FROM (SELECT name, sha256 FROM photos"
        " WHERE BFILE_STATUS(photo) <> 'missing' ORDER BY name)"
        " WHERE sha256 IS NOT NULL GROUP BY sha256 HAVING count(*) > 1 ORDER BY 1").fetchall()
    lines.append(f"Photos with the same content: {counted(len(duplicates), 'group')}")
    lines += listed([names for (names,) in duplicates])
    strangers = [f"{name}: {kind}" for name, kind in db.execute(
        "SELECT name, type FROM photos WHERE type IS NOT CASE WHEN lower(name) GLOB '*.png'"
        " THEN 'image/png' ELSE 'image/jpeg' END ORDER BY name")]
    lines.append(f"Not the image their name says: {len(strangers)}")
    lines += listed(strangers)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="the folder of photos")
    parser.add_argument("--catalog", default="catalog.db", help="the catalogue database")
    parser.add_argument("--library", default=default_library(), help="libbfile_ext.so")
    parser.add_argument("--endpoint", default="http://127.0.0.1:7480",
                        help="the S3 server of an s3:// folder")
    args = parser.parse_args()
    folder = args.folder if bucket_of(args.folder) else os.path.abspath(args.folder)
    try:
        db = connect(args.catalog, args.library, folder, args.endpoint)
    except (sqlite3.Error, AttributeError) as error:
        print(f"catalog.py: cannot open {args.catalog} with {args.library}: {error}",
              file=sys.stderr)
        return 1
    print("\n".join(report(db, args.catalog, folder)))
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
