// querytour.cpp - a walk-through of the BFILE extension's SQL functions.
//
// It builds the table test_bfile in example.db, four rows of which three name a photo
// in ./temp, and shows what the SQL functions give:
//   1. every photo opened with BFILE_OPEN, copied to standard output 80 bytes at a time
//      with BFILE_READ and closed with BFILE_CLOSE ("NULL" for a row without a photo);
//   2. the photo paths from BFILE_FULLPATH, before and after the alias IMG is moved
//      from ./temp to ./photo with BFILE_REPLACE_DIRECTORY.
// The photos are not created here: put Kavo.jpg, Mireth.jpg and Pelna.jpg in ./temp
// first. Everything goes to standard output; main returns 0 after a complete run and
// -1 otherwise.
#include <stdio.h>

#include <sqlite3.h>

// Tells whether a call of the photo dump or close succeeded.
static int accepted(int rc) {
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Prints sql, then runs it on db, discarding any rows. Gives 0, or -1 (after saying so)
// when the engine did not run it.
static int exec(sqlite3 *db, const char *sql) {
    printf("\nRuning:\t%s\n", sql);
    if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK) {
        printf("sqlite3_exec error\n");
        return -1;
    }
    return 0;
}

// Maps IMG to ./temp and fills test_bfile. A statement that fails is reported and the
// next one runs all the same. Gives 0.
static int prepare_db(sqlite3 *db) {
    static const char *const setup[] = {
        "SELECT BFILE_CREATE_DIRECTORY('IMG', './temp');",
        "CREATE TABLE test_bfile(id INT, photo BFILE);",
        "INSERT INTO test_bfile VALUES(1, BFILE_NAME('IMG','Kavo.jpg'));",
        "INSERT INTO test_bfile VALUES(2, BFILE_NAME('IMG','Mireth.jpg'));",
        "INSERT INTO test_bfile VALUES(3, BFILE_NAME('IMG','Pelna.jpg'));",
        "INSERT INTO test_bfile VALUES(4, NULL);",
    };
    for (size_t i = 0; i < sizeof setup / sizeof setup[0]; i++)
        exec(db, setup[i]);
    return 0;
}

// Prints sql, then its rows, each an integer and a text ("NULL" for an SQL NULL).
// Gives -1 (after saying so) when sql cannot be prepared, else 0; a failed step just
// ends the rows.
static int query(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = NULL;

    printf("\nRuning:\t%s\n", sql);
    if (sqlite3_prepare(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
        printf("sqlite3_prepare error: \n");
        return -1;
    }
    printf("\tid\tphoto_path\n");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char *path = (const char *)sqlite3_column_text(stmt, 1);
        printf("\t%d\t%s\n", sqlite3_column_int(stmt, 0), path != NULL ? path : "NULL");
    }
    sqlite3_finalize(stmt);
    return 0;
}

// Lists the photo paths, moves IMG to ./photo and lists them again; each step runs
// whatever became of the one before. Gives 0.
static int change_dir(sqlite3 *db) {
    const char *paths = "SELECT id, BFILE_FULLPATH(photo) FROM test_bfile;";
    query(db, paths);
    exec(db, "SELECT BFILE_REPLACE_DIRECTORY('IMG', './photo');");
    query(db, paths);
    return 0;
}

// Copies the photo of handle bhdl to standard output, byte for byte, 80 bytes at a time,
// until BFILE_READ gives an empty chunk or a call fails. A failure is not reported: the
// bytes already written stay.
//
// The offset is 64-bit, so a photo larger than 2 GiB is copied whole as well.
static void dump_photo(sqlite3 *db, sqlite3_int64 bhdl) {
    sqlite3_stmt *read_stmt = NULL;
    int rc = sqlite3_prepare(db, "SELECT BFILE_READ(?, ?, ?);", -1, &read_stmt, NULL);

    for (sqlite3_int64 offset = 0; accepted(rc); offset += 80) {
        if (!accepted(rc = sqlite3_bind_int64(read_stmt, 1, bhdl)) ||
            !accepted(rc = sqlite3_bind_int(read_stmt, 2, 80)) ||
            !accepted(rc = sqlite3_bind_int64(read_stmt, 3, offset)))
            break;
        rc = sqlite3_step(read_stmt);
        if (rc == SQLITE_ROW) {
            const char *chunk = (const char *)sqlite3_column_blob(read_stmt, 0);
            int n = sqlite3_column_bytes(read_stmt, 0);
            if (n == 0 || chunk == NULL)
                break; // the end of the photo
            for (int i = 0; i < n; i++)
                putchar(chunk[i]);
        } else if (!accepted(rc)) {
            break;
        }
        if (!accepted(rc = sqlite3_reset(read_stmt)) ||
            !accepted(rc = sqlite3_clear_bindings(read_stmt)))
            break;
    }
    sqlite3_finalize(read_stmt);
}

// Closes the photo of handle bhdl with BFILE_CLOSE. Gives the code of the last call it
// made: an accepted code when the photo was closed.
static int close_photo(sqlite3 *db, sqlite3_int64 bhdl) {
    sqlite3_stmt *close_stmt = NULL;
    int rc = sqlite3_prepare(db, "SELECT BFILE_CLOSE(?);", -1, &close_stmt, NULL);

    if (accepted(rc))
        rc = sqlite3_bind_int64(close_stmt, 1, bhdl);
    if (accepted(rc))
        rc = sqlite3_step(close_stmt);
    sqlite3_finalize(close_stmt);
    return rc;
}

int main(void) {
    sqlite3 *db = NULL;
    sqlite3_stmt *rows = NULL;
    int row = 0;
    int end_code;
    int close_result = SQLITE_OK; // the outcome of the close of the last row with a photo

    if (sqlite3_open("example.db", &db) != SQLITE_OK) {
        printf("db open error\n");
        return -1;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, NULL);
    if (sqlite3_load_extension(db, "libbfile_ext.so", NULL, NULL) != SQLITE_OK) {
        printf("load bfile extension error\n");
        return -1;
    }

    // Clear what an earlier run left. On a fresh database both fail, which is normal.
    sqlite3_exec(db, "DELETE FROM BFILE_DIRECTORY WHERE alias='IMG';", NULL, NULL, NULL);
    sqlite3_exec(db, "DROP TABLE test_bfile;", NULL, NULL, NULL);
    prepare_db(db);

    printf("\nRUNNING: query id, photo\n");
    if (sqlite3_prepare(db, "SELECT id, BFILE_OPEN(photo) FROM test_bfile;", -1, &rows, NULL) !=
        SQLITE_OK) {
        printf("BFILE_OPEN: prepare error\n");
        return -1;
    }
    while ((end_code = sqlite3_step(rows)) == SQLITE_ROW) {
        int id = sqlite3_column_int(rows, 0);
        sqlite3_int64 bhdl = sqlite3_column_int64(rows, 1);

        printf("-------------row%d------------\n", ++row);
        printf("id:\n%d\nphoto:\n", id);
        if (bhdl == 0) {
            printf("NULL\n");
            continue;
        }
        dump_photo(db, bhdl);
        close_result = close_photo(db, bhdl);
    }
    sqlite3_finalize(rows);

    if ((end_code != SQLITE_DONE && end_code != SQLITE_OK) || !accepted(close_result))
        return -1;
    change_dir(db);
    sqlite3_close(db);
    return 0;
}
