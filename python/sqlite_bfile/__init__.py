"""The BFILE extension for SQLite, libbfile_ext.so, for Python's sqlite3 module.

    import sqlite3, sqlite_bfile
    db = sqlite3.connect("photos.db")
    sqlite_bfile.load(db)
    db.execute("SELECT BFILE_VERSION()").fetchone()

The library inside is built for Debian 12 on this architecture and links the system's
libsqlite3, libcrypto, libmagic, libcurl and libexpat: it works with a Python whose sqlite3
module uses that same libsqlite3 and can load extensions, such as Debian's /usr/bin/python3.
The SQL functions are described in the reference of the extension (reference.md, beside
the Debian package's other documents).
"""

import ctypes
import os
import sys

import _sqlite3

__all__ = ["LoadError", "load", "loadable_path"]

# The SONAME of the SQLite library that libbfile_ext.so needs.
_SQLITE_SONAME = "libsqlite3.so.0"
# The entry point that makes the SQL functions usable from the schema.
_SCHEMA_ENTRY_POINT = "sqlite3_bfileext_schema_init"
# Connection.load_extension takes an entry point from Python 3.12 on; SQL's does always.
_HAS_ENTRY_POINT = sys.version_info >= (3, 12)

# The C module under sqlite3, whose SQLite the connections are (None: built into Python).
_SQLITE_MODULE_FILE = getattr(_sqlite3, "__file__", None)

_USE_INSTEAD = ("use Debian's /usr/bin/python3, or another Python whose sqlite3 module "
                "links the system's libsqlite3 and can load extensions")


class LoadError(RuntimeError):
    """This Python cannot load the extension the way asked; the message says what to use."""


def loadable_path():
    """The absolute path of the libbfile_ext.so that this package holds."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "libbfile_ext.so")


def _function_address(library, name):
    return ctypes.cast(getattr(library, name), ctypes.c_void_p).value


def _shares_system_sqlite(module_file):
    """Whether the shared object module_file (None: the program itself) runs its SQLite
    calls on the libsqlite3.so.0 already loaded in this process.

    libbfile_ext.so calls the libsqlite3.so.0 that the loader gives it: the one already
    loaded, else the system's. If the sqlite3 module carries its own copy of SQLite,
    whether its symbols are hidden or exported, a connection of that copy would be worked
    on by the other, which corrupts it. So the module's sqlite3_libversion must be the
    loaded library's."""
    try:
        shared = ctypes.CDLL(_SQLITE_SONAME, mode=os.RTLD_NOLOAD)
        module = ctypes.CDLL(module_file)
        return (_function_address(module, "sqlite3_libversion") ==
                _function_address(shared, "sqlite3_libversion"))
    except (OSError, AttributeError):
        return False


def load(conn, allow_in_schema=False):
    """Loads the extension into the sqlite3 connection conn.

    With allow_in_schema=True it loads through the entry point sqlite3_bfileext_schema_init
    (load_extension's entrypoint from Python 3.12 on, SQL's load_extension before), so
    that views and triggers may call the functions that only read. Extension loading is switched off again on conn
    afterwards, so SQL cannot load libraries of its own.

    Raises LoadError, saying what to use instead, when this Python's sqlite3 module cannot
    load extensions or carries its own SQLite rather than the system's;
    sqlite3.OperationalError when SQLite refuses the load."""
    if not hasattr(conn, "enable_load_extension"):
        raise LoadError("this Python's sqlite3 module cannot load extensions (it was built "
                        "without --enable-loadable-sqlite-extensions): " + _USE_INSTEAD)
    if not _shares_system_sqlite(_SQLITE_MODULE_FILE):
        raise LoadError(f"this Python's sqlite3 module carries its own SQLite rather than the "
                        f"system's {_SQLITE_SONAME}, which libbfile_ext.so uses: loading it "
                        f"would put two copies of SQLite in one process; {_USE_INSTEAD}")
    conn.enable_load_extension(True)
    try:
        if allow_in_schema and _HAS_ENTRY_POINT:
            conn.load_extension(loadable_path(), entrypoint=_SCHEMA_ENTRY_POINT)
        elif allow_in_schema:
            # Before 3.12 only SQL's load_extension names an entry point; the entry point
            # registers each function once, with the grant, so it works from within this
            # statement.
            conn.execute("SELECT load_extension(?, ?)",
                         (loadable_path(), _SCHEMA_ENTRY_POINT)).close()
        else:
            conn.load_extension(loadable_path())
    finally:
        conn.enable_load_extension(False)
