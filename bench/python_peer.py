"""The scripting peer of bfile_bench: Python's own loops over the benchmark's files.

Reads one request a line on standard input, its words separated by tabs, and answers
each with one line:
  walk TREE              every entry beneath TREE by os.scandir, each one's status taken
                         (not following a link); answers the number of entries
  stat DB TABLE DIR      os.stat of each name of TABLE in the database DB beneath DIR held
                         open (not following a link); answers the number of names
  sha256 PATH            hashlib's SHA-256 of the file, read in 256 KiB chunks; answers the
                         number of bytes hashed
  ready                  answers "ready" (once Python has started)
Anything else, or a failure, answers "error: ..." and goes on.
"""
import hashlib
import os
import sqlite3
import sys


def walk(tree):
    entries = 0
    total = 0
    pending = [tree]
    while pending:
        with os.scandir(pending.pop()) as found:
            for entry in found:
                info = entry.stat(follow_symlinks=False)
                total += info.st_size + info.st_mtime_ns + info.st_mode
                entries += 1
                if entry.is_dir(follow_symlinks=False):
                    pending.append(entry.path)
    return entries


connections = {}


def stat_names(database, table, directory):
    db = connections.get(database)
    if db is None:
        db = connections[database] = sqlite3.connect(database)
    dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        names = 0
        for (name,) in db.execute(f"SELECT name FROM {table}"):
            os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
            names += 1
        return names
    finally:
        os.close(dir_fd)


def sha256(path):
    digest = hashlib.sha256()
    chunk = bytearray(256 * 1024)
    view = memoryview(chunk)
    hashed = 0
    with open(path, "rb", buffering=0) as file:
        while got := file.readinto(chunk):
            digest.update(view[:got])
            hashed += got
    digest.hexdigest()
    return hashed


REQUESTS = {"walk": walk, "stat": stat_names, "sha256": sha256, "ready": lambda: "ready"}

for line in sys.stdin:
    words = line.rstrip("\n").split("\t")
    try:
        answer = REQUESTS[words[0]](*words[1:])
    except Exception as failure:  # the answer names it; the next request still runs
        answer = f"error: {failure!r}"
    print(answer, flush=True)
