/*
** callcheck.cpp - conformance test of the C interface of the BFILE extension.
**
** On each row of the test bed's address book it calls every operation of the C
** interface, first with bad arguments, which must give SQLITE_ERROR, then normally,
** and checks the result codes and out-values that the row's photo calls for. A wrong
** result code ends the run at once with status -1; a wrong out-value is reported as a
** logic error and the run goes on.
*/
#include "bfile.h"
#include "testbed.h"

#include <stdio.h>
#include <string.h>

/* Bytes asked for by each read of the read loop. */
#define READ_SIZE 20

/* What the normal calls must give on one row of the test bed: the result codes and
** out-values of sqlite3_column_bfile (handle not null), sqlite3_bfile_file_exists,
** sqlite3_bfile_is_open and sqlite3_bfile_size, and for each read of the read loop its
** result code and whether its bytes are those of pic (else its count must be 0). */
struct row_expect {
    int column_rc, has_handle;
    int exists_rc, exists;
    int is_open_rc, open_flag;
    int size_rc;
    sqlite3_int64 size;
    int read_rc, reads_pic;
};

/* Rows 1 to 3 of the test bed; later rows are not judged. */
static const struct row_expect expected[3] = {
    /* Kavo.jpg, the picture */ {0, 1, 0, 1, 0, 1, 0, PIC_SIZE, 0, 1},
    /* Mireth.jpg, missing */ {0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    /* NULL photo */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

/* The variables of the walk, one set for all rows. After their start values, which no
** conforming extension leaves, only the extension writes them, so each check sees what
** the extension's last call through that pointer left there. */
struct walk_vars {
    sqlite3_bfile *bfile;
    int exists;
    int open_flag;
    sqlite3_int64 size;
    unsigned char buf[READ_SIZE];
    int count;
};

/* Reports an engine failure with its result code, and ends the process. */
static void sql_error(int rc) {
    fprintf(stderr, "  SQL error: %d\n", rc);
    exit_now(-1);
}

/* Checks a result code: prints "  test <what> OK" when rc is want; otherwise prints the
** failure with the line of the check and ends the process. */
static void check_rc(int rc, int want, const char *what, int line) {
    if (rc != want) {
        printf("  test %s error @ line: %d\n", what, line);
        exit_now(-1);
    }
    printf("  test %s OK\n", what);
}

/* Reports a wrong out-value found by the check at line; the run goes on. */
static void logic_error(int line) {
    printf("    logic error @ line: %d\n", line);
}

/* Checks a normal call: its result code as check_rc does, then its out-value. */
static void check_normal(int rc, int want, int value_ok, int line) {
    check_rc(rc, want, "normal use", line);
    if (!value_ok)
        logic_error(line);
}

/* Whether the count bytes read at offset are the bytes of pic there. A count that does
** not fit the buffer, or reaches past the end of pic, is wrong and is not compared. */
static int read_matches_pic(const unsigned char *buf, int count, sqlite3_int64 offset) {
    if (count == 0)
        return 1;
    if (count < 0 || count > READ_SIZE || offset + count > PIC_SIZE)
        return 0;
    return memcmp(buf, pic + offset, count) == 0;
}

/* Reads the handle's file from its start until a read gives nothing, judging each read
** by want (null: not judged). */
static void read_loop(const struct row_expect *want, struct walk_vars *v) {
    sqlite3_int64 offset;
    int rc;

    for (offset = 0;; offset += v->count) {
        rc = sqlite3_bfile_read(v->bfile, v->buf, READ_SIZE, offset, &v->count);
        if (want)
            check_normal(rc, want->read_rc,
                         want->reads_pic ? read_matches_pic(v->buf, v->count, offset)
                                         : v->count == 0,
                         __LINE__);
        if (v->count <= 0)
            break;
    }
}

/* Runs the checks of one row on the statement's current row. */
static void test_row(sqlite3_stmt *stmt, int row, struct walk_vars *v) {
    const struct row_expect *want = row <= 3 ? &expected[row - 1] : 0;
    int rc;

    printf("test sqlite3_column_bfile:\n");
    check_rc(sqlite3_column_bfile(0, 0, &v->bfile), SQLITE_ERROR, "null pStmt", __LINE__);
    check_rc(sqlite3_column_bfile(stmt, 0, 0), SQLITE_ERROR, "null ppBfile", __LINE__);
    check_rc(sqlite3_column_bfile(stmt, 1, &v->bfile), SQLITE_ERROR, "wrong iCol", __LINE__);
    v->bfile = 0; /* the handle of the row before is released: never pass it on */
    rc = sqlite3_column_bfile(stmt, 0, &v->bfile);
    if (want)
        check_normal(rc, want->column_rc, (v->bfile != 0) == want->has_handle, __LINE__);

    printf("test sqlite3_bfile_exists:\n");
    check_rc(sqlite3_bfile_file_exists(v->bfile, 0), SQLITE_ERROR, "null exist", __LINE__);
    rc = sqlite3_bfile_file_exists(v->bfile, &v->exists);
    if (want)
        check_normal(rc, want->exists_rc, v->exists == want->exists, __LINE__);

    printf("test sqlite3_bfile_open:\n");
    check_rc(sqlite3_bfile_open(v->bfile), SQLITE_OK, "normal use", __LINE__);

    printf("test sqlite3_bfile_is_open:\n");
    check_rc(sqlite3_bfile_is_open(v->bfile, 0), SQLITE_ERROR, "null isopen", __LINE__);
    rc = sqlite3_bfile_is_open(v->bfile, &v->open_flag);
    if (want)
        check_normal(rc, want->is_open_rc, v->open_flag == want->open_flag, __LINE__);

    printf("test sqlite3_bfile_size:\n");
    check_rc(sqlite3_bfile_size(v->bfile, 0), SQLITE_ERROR, "null size", __LINE__);
    rc = sqlite3_bfile_size(v->bfile, &v->size);
    if (want)
        check_normal(rc, want->size_rc, v->size == want->size, __LINE__);

    printf("test sqlite3_bfile_read:\n");
    rc = sqlite3_bfile_read(v->bfile, 0, READ_SIZE, 0, &v->count);
    check_rc(rc, SQLITE_ERROR, "null buf", __LINE__);
    rc = sqlite3_bfile_read(v->bfile, v->buf, 0, 0, &v->count);
    check_rc(rc, SQLITE_ERROR, "0 buff size", __LINE__);
    rc = sqlite3_bfile_read(v->bfile, v->buf, READ_SIZE, -1, &v->count);
    check_rc(rc, SQLITE_ERROR, "bad offset", __LINE__);
    rc = sqlite3_bfile_read(v->bfile, v->buf, READ_SIZE, 10000, &v->count);
    check_rc(rc, SQLITE_ERROR, "bad offset2", __LINE__);
    if (v->count != 0)
        logic_error(__LINE__);
    rc = sqlite3_bfile_read(v->bfile, v->buf, READ_SIZE, 0, 0);
    check_rc(rc, SQLITE_ERROR, "null readed", __LINE__);
    read_loop(want, v);

    printf("\ntest sqlite3_bfile_close:\n");
    check_rc(sqlite3_bfile_close(v->bfile), SQLITE_OK, "normal use", __LINE__);

    printf("test sqlite3_bfile_final:\n");
    check_rc(sqlite3_bfile_final(v->bfile), SQLITE_OK, "normal use", __LINE__);
}

/* Walks the rows of address_book and checks the C interface on each. Ends the process
** with status -1 when the walk cannot run to the end of the rows. */
static void test_BfileApi(sqlite3 *db) {
    struct walk_vars v = {0, -1, -1, -1, {0}, -1};
    sqlite3_stmt *stmt = 0;
    int row = 0;
    int rc;

    rc = sqlite3_prepare(db, "SELECT photo FROM address_book;", -1, &stmt, 0);
    if (rc != SQLITE_OK)
        sql_error(rc);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        row++;
        printf("-----------------row %d--------------------\n", row);
        test_row(stmt, row, &v);
    }
    /* An engine error would end the walk with nothing checked: never report success. */
    if (rc != SQLITE_DONE)
        sql_error(rc);
    sqlite3_finalize(stmt);
}

int main(void) {
    sqlite3 *db = prepare_db();

    test_BfileApi(db);
    sqlite3_close(db);
    return 0;
}
