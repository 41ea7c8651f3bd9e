// calltour.cpp - a walk-through of the BFILE extension's C interface.
//
// It builds the table address_book in example.db, three people with a photo each, and
// tells a story in three passes. Each pass lists the photo paths with SQL and then dumps
// every photo through sqlite3_column_bfile, sqlite3_bfile_open, sqlite3_bfile_read,
// sqlite3_bfile_close and sqlite3_bfile_final:
//   1. the rows as inserted (photos in ./temp);
//   2. after Kavo's photo is pointed at Kavo_new.jpg;
//   3. after the alias IMG is moved from ./temp to ./photo.
// Every statement is printed before it runs. The photos are not created here: put
// Kavo.jpg, Kavo_new.jpg, Mireth.jpg and Pelna.jpg in ./temp and Kavo_new.jpg,
// Mireth.jpg and Pelna.jpg in ./photo first.
//
// The run stops at the first failure: the message goes to standard error and main
// returns -1.
#include <stdio.h>

#include <sqlite3.h>

#include "bfile.h"

// Prints a failure that the engine described in err (or, when err is empty, in the
// connection), releases err, and gives -1 for main to return.
static int fail_with_message(sqlite3 *db, char *err) {
    fflush(stdout); // keep the story and the message in order on a shared terminal
    fprintf(stderr, "  SQL error: %s\n", err != NULL ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return -1;
}

// Prints a failure told only by a result code rc, and gives -1.
static int fail_with_code(int rc) {
    fflush(stdout);
    fprintf(stderr, "  SQL error: %d\n", rc);
    return -1;
}

// Gives column col of the current row of stmt as text, "NULL" for an SQL NULL.
static const char *column_text(sqlite3_stmt *stmt, int col) {
    const char *text = (const char *)sqlite3_column_text(stmt, col);
    return text != NULL ? text : "NULL";
}

// Prints sql, then runs it on db. Gives the result of sqlite3_exec; on failure *err
// receives the engine's message, which the caller releases with sqlite3_free.
static int run(sqlite3 *db, const char *sql, char **err) {
    printf("\nRuning:\t%s\n", sql);
    return sqlite3_exec(db, sql, NULL, NULL, err);
}

// Prints every row with the full path of its photo. Gives the result of the prepare;
// once the query is prepared its rows are printed until a step gives anything but a row.
static int list_paths(sqlite3 *db) {
    const char *sql = "SELECT name, phone_num, address, BFILE_FULLPATH(photo) FROM address_book;";
    sqlite3_stmt *stmt = NULL;

    printf("\nRuning:\t%s\n", sql);
    int rc = sqlite3_prepare(db, sql, -1, &stmt, NULL);
    if (rc != SQLITE_OK)
        return rc;
    printf("\tname\tphone   \taddress \tphoto_path\n");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char *name = column_text(stmt, 0);
        const char *phone = column_text(stmt, 1);
        const char *address = column_text(stmt, 2);
        const char *photo_path = column_text(stmt, 3);
        printf("\t%s\t%s\t%s\t%s\n", name, phone, address, photo_path);
    }
    sqlite3_finalize(stmt);
    return SQLITE_OK;
}

// Copies the file of photo to standard output byte for byte, 80 bytes at a time, then
// ends the line, closes the file and releases photo. Gives 0, or -1 at the first failed
// call (photo is then left as it is).
static int dump_photo(sqlite3_bfile *photo) {
    char buf[80];
    int count = 0;

    if (sqlite3_bfile_open(photo) != SQLITE_OK)
        return -1;
    // Only a read of zero bytes ends the photo, so the last read is at its very end.
    for (sqlite3_int64 offset = 0;; offset += count) {
        if (sqlite3_bfile_read(photo, buf, sizeof buf, offset, &count) != SQLITE_OK)
            return -1;
        if (count > (int)sizeof buf)
            return -1; // more than was asked for: not a count to trust
        if (count <= 0)
            break;
        for (int i = 0; i < count; i++)
            putchar(buf[i]);
    }
    putchar('\n');
    if (sqlite3_bfile_close(photo) != SQLITE_OK)
        return -1;
    return sqlite3_bfile_final(photo) == SQLITE_OK ? 0 : -1;
}

// Prints every row followed by its photo, read through the C interface. Gives 0 when
// the rows have run out, -1 on a failure (a failed prepare is reported here, a failed
// BFILE call is not).
static int query_with_api(sqlite3 *db) {
    const char *sql = "SELECT name, phone_num, address, photo FROM address_book;";
    sqlite3_stmt *stmt = NULL;
    sqlite3_bfile *photo = NULL;

    printf("\nRuning:\t%s with BFILE APIs\n", sql);
    int rc = sqlite3_prepare(db, sql, -1, &stmt, NULL);
    if (rc != SQLITE_OK)
        return fail_with_code(rc);
    printf("\tname\tphone   \taddress \n");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char *name = column_text(stmt, 0);
        const char *phone = column_text(stmt, 1);
        const char *address = column_text(stmt, 2);
        printf("\t%s\t%s\t%s\n", name, phone, address);
        if (sqlite3_column_bfile(stmt, 3, &photo) != SQLITE_OK)
            return -1;
        if (dump_photo(photo) != 0)
            return -1;
    }
    sqlite3_finalize(stmt);
    return 0;
}

// One pass of the story: the path listing, then the photo dump. Gives 0, or -1 after a
// failure.
static int show_photos(sqlite3 *db) {
    int rc = list_paths(db);
    if (rc != SQLITE_OK)
        return fail_with_code(rc);
    return query_with_api(db);
}

int main(void) {
    static const char *const setup[] = {
        "SELECT BFILE_CREATE_DIRECTORY('IMG', './temp');",
        "CREATE TABLE address_book(name TEXT, phone_num TEXT, address TEXT, photo BFILE);",
        "INSERT INTO address_book VALUES('Kavo', '+865550100120', 'China Beijing', "
        "BFILE_NAME('IMG','Kavo.jpg'));",
        "INSERT INTO address_book VALUES('Mireth', '+865550100121', 'China Beijing', "
        "BFILE_NAME('IMG','Mireth.jpg'));",
        "INSERT INTO address_book VALUES('Pelna', '+865550100122', 'China Beijing', "
        "BFILE_NAME('IMG','Pelna.jpg'));",
    };
    sqlite3 *db = NULL;
    char *err = NULL;

    if (sqlite3_open("example.db", &db) != SQLITE_OK)
        return fail_with_message(db, err);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, NULL);
    if (sqlite3_load_extension(db, "libbfile_ext.so", NULL, &err) != SQLITE_OK)
        return fail_with_message(db, err);

    // Clear what an earlier run left. On a fresh database both fail, which is normal.
    // Their messages are not wanted, so they get no error-message slot.
    sqlite3_exec(db, "DELETE FROM BFILE_DIRECTORY WHERE alias='IMG';", NULL, NULL, NULL);
    sqlite3_exec(db, "DROP TABLE address_book;", NULL, NULL, NULL);

    for (size_t i = 0; i < sizeof setup / sizeof setup[0]; i++)
        if (run(db, setup[i], &err) != SQLITE_OK)
            return fail_with_message(db, err);
    if (show_photos(db) != 0)
        return -1;

    if (run(db,
            "UPDATE address_book SET photo = BFILE_NAME('IMG', 'Kavo_new.jpg') "
            "where name = 'Kavo';",
            &err) != SQLITE_OK)
        return fail_with_message(db, err);
    if (show_photos(db) != 0)
        return -1;

    if (run(db, "SELECT BFILE_REPLACE_DIRECTORY('IMG', './photo');", &err) != SQLITE_OK)
        return fail_with_message(db, err);
    if (show_photos(db) != 0)
        return -1;

    sqlite3_close(db);
    return 0;
}
