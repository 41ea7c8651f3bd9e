/*
** consumer.c - lists the files that a BFILE column of a table refers to, with their sizes,
** using the installed BFILE extension as any other program would.
**
** Usage: bfile_consumer DATABASE TABLE COLUMN
**
** Opens DATABASE read-only, loads libbfile_ext.so into it and prints the version three
** ways: the library's (sqlite3_bfile_libversion), SQL's (BFILE_VERSION()) and the header's
** it was compiled with (BFILE_VERSION). Then it prints a line per row of TABLE: the path of
** the file (BFILE_FULLPATH, or "(alias not mapped)") and its size in bytes (through
** sqlite3_column_bfile and sqlite3_bfile_size), "missing" for a file that is not there, or
** NULL for an SQL NULL. Exits 0 when all rows were listed and the three versions agree;
** 1, with a message on stderr, otherwise; 2 for a wrong command line.
*/
#include <bfile.h>
#include <sqlite3.h>

#include <stdio.h>
#include <string.h>

/* Reports what failed, with the connection's message; gives 1. */
static int fail(sqlite3 *db, const char *what) {
    fprintf(stderr, "bfile_consumer: %s: %s\n", what, sqlite3_errmsg(db));
    return 1;
}

/* Loads the extension into db. The library is found by its name: the program needs it
** already (it calls sqlite3_bfile_libversion), so this is the copy it is linked with. */
static int load_extension(sqlite3 *db) {
    char *err = NULL;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, NULL);
    if (sqlite3_load_extension(db, "libbfile_ext.so", NULL, &err) != SQLITE_OK) {
        fprintf(stderr, "bfile_consumer: cannot load libbfile_ext.so: %s\n",
                err != NULL ? err : "unknown error");
        sqlite3_free(err);
        return 1;
    }
    return 0;
}

/* Prints the versions of the library, of SQL and of the header; gives 0 when they agree. */
static int check_versions(sqlite3 *db) {
    const char *library = sqlite3_bfile_libversion();
    sqlite3_stmt *stmt = NULL;
    int status = 0;
    if (sqlite3_prepare_v2(db, "SELECT BFILE_VERSION()", -1, &stmt, NULL) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_text(stmt, 0) == NULL) {
        status = fail(db, "SELECT BFILE_VERSION()");
    } else {
        const char *sql = (const char *)sqlite3_column_text(stmt, 0);
        printf("library version %s\n", library);
        printf("BFILE_VERSION() %s\n", sql);
        printf("header version %s (%d)\n", BFILE_VERSION, BFILE_VERSION_NUMBER);
        if (strcmp(library, sql) != 0 || strcmp(library, BFILE_VERSION) != 0) {
            fprintf(stderr, "bfile_consumer: the versions disagree\n");
            status = 1;
        }
    }
    sqlite3_finalize(stmt);
    return status;
}

/* Prints the size of the file that column 1 of the current row of stmt refers to, after
** its path (column 0). Gives 0, or 1 when the value is not a valid BFILE. */
static int print_row(sqlite3_stmt *stmt) {
    sqlite3_bfile *file = NULL;
    sqlite3_int64 size = 0;
    const unsigned char *path = sqlite3_column_text(stmt, 0);
    if (sqlite3_column_bfile(stmt, 1, &file) != SQLITE_OK) {
        fprintf(stderr, "bfile_consumer: a value is not a valid BFILE\n");
        return 1;
    }
    if (file == NULL) {
        printf("NULL\n");
        return 0;
    }
    printf("%s: ", path != NULL ? (const char *)path : "(alias not mapped)");
    if (sqlite3_bfile_size(file, &size) == SQLITE_OK) {
        printf("%lld bytes\n", (long long)size);
    } else {
        printf("missing\n");
    }
    sqlite3_bfile_final(file);
    return 0;
}

/* Prints a line per row of table, for its BFILE column; gives 0 or 1. */
static int list_sizes(sqlite3 *db, const char *table, const char *column) {
    /* %w doubles the quotes inside a quoted identifier: any name is taken as a name. */
    char *sql =
        sqlite3_mprintf("SELECT BFILE_FULLPATH(\"%w\"), \"%w\" FROM \"%w\"", column, column, table);
    sqlite3_stmt *stmt = NULL;
    int status = 0;
    int rc = SQLITE_DONE;
    if (sql == NULL) {
        fprintf(stderr, "bfile_consumer: out of memory\n");
        return 1;
    }
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
        status = fail(db, "cannot query the table");
    } else {
        while (status == 0 && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            status = print_row(stmt);
        }
        if (status == 0 && rc != SQLITE_DONE) {
            status = fail(db, "cannot read the table");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_free(sql);
    return status;
}

int main(int argc, char **argv) {
    sqlite3 *db = NULL;
    int status;
    if (argc != 4) {
        fprintf(stderr, "usage: bfile_consumer DATABASE TABLE COLUMN\n");
        return 2;
    }
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
        status = fail(db, "cannot open the database");
    } else {
        status = load_extension(db);
        if (status == 0) {
            status = check_versions(db);
        }
        if (status == 0) {
            status = list_sizes(db, argv[2], argv[3]);
        }
    }
    sqlite3_close(db);
    return status;
}
