/*
** querycheck.cpp - conformance test of the SQL functions BFILE_SIZE, BFILE_OPEN,
** BFILE_READ and BFILE_CLOSE of the BFILE extension.
**
** On the test bed's address book it checks the size of each row's photo, then opens
** each photo, reads it back in chunks of 20 bytes, compares them with the picture and
** closes it. Each row gets one line with its verdict; a failed check is reported and
** the run goes on.
*/
#undef NDEBUG /* the assertion on unexpected rows stays active in every build */
#include <assert.h>

#include "testbed.h"

#include <stdio.h>
#include <string.h>

/* Bytes asked for by each BFILE_READ. */
#define CHUNK_SIZE 20

/* Prints the verdict of a row: "[OK]", or the logic-error message of the check at line. */
static void report_row(int ok, int line) {
    if (ok)
        printf("\t[OK]\n");
    else
        printf("\t[Failed]\tlogic error @ line: %d\n", line);
}

/* Checks that BFILE_SIZE gives each row's size: 200 for the picture, -1 for the missing
** file and for NULL. */
static void test_BfileSize(sqlite3 *db) {
    sqlite3_stmt *query = 0;
    int row = 0;
    int size;
    int rc;

    printf("test BFILE_SIZE(icol)\n");
    if (sqlite3_prepare(db, "SELECT BFILE_SIZE(photo) FROM address_book", -1, &query, 0) !=
        SQLITE_OK) {
        printf("\t[Failed]\tBFILE_SIZE: prepare error\n");
    } else {
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            row++;
            printf("-----------------row %d--------------------", row);
            size = sqlite3_column_int(query, 0);
            if (row == 1) {
                report_row(size == PIC_SIZE, __LINE__);
            } else if (row == 2 || row == 3) {
                report_row(size == -1, __LINE__);
            } else {
                fflush(stdout); /* the assertion ends the process without flushing */
                assert(row <= 3);
            }
        }
        sqlite3_finalize(query);
        if (rc != SQLITE_DONE)
            printf("\t[Failed]\tBFILE_SIZE: step error\n");
    }
    printf("\n\n");
}

/* Whether the n bytes of a chunk read at offset are the bytes of pic there; a chunk that
** reaches past the end of pic is wrong and is not compared. */
static int chunk_matches_pic(const void *chunk, int n, int offset) {
    return n <= PIC_SIZE - offset && memcmp(chunk, pic + offset, n) == 0;
}

/* Reads the file of bhdl through the prepared BFILE_READ statement, chunk by chunk, and
** compares every chunk with pic. Gives 1 when the file ended where pic matched to the
** last chunk, 0 when the read failed (the failure is printed). */
static int read_loop(sqlite3_stmt *read, sqlite3_int64 bhdl) {
    const void *chunk;
    int offset = 0;
    int n;

    for (;;) {
        if (sqlite3_bind_int64(read, 1, bhdl) != SQLITE_OK ||
            sqlite3_bind_int(read, 2, CHUNK_SIZE) != SQLITE_OK ||
            sqlite3_bind_int(read, 3, offset) != SQLITE_OK) {
            printf("\t[Failed]\tBFILE_READ: bind error\n");
            return 0;
        }
        if (sqlite3_step(read) != SQLITE_ROW) {
            printf("\t[Failed]\tBFILE_READ: step error\n");
            return 0;
        }
        chunk = sqlite3_column_blob(read, 0);
        n = sqlite3_column_bytes(read, 0);
        if (n == 0)
            return 1;
        if (!chunk_matches_pic(chunk, n, offset)) {
            report_row(0, __LINE__);
            return 0;
        }
        sqlite3_reset(read);
        sqlite3_clear_bindings(read);
        offset += CHUNK_SIZE;
    }
}

/* Closes bhdl with BFILE_CLOSE, using the statement slot. Gives 1 when BFILE_CLOSE gave
** its row, 0 otherwise (a failure is printed). */
static int close_bfile(sqlite3 *db, sqlite3_stmt **slot, sqlite3_int64 bhdl) {
    int closed = 0;
    int rc;

    if (sqlite3_prepare(db, "SELECT BFILE_CLOSE(?)", -1, slot, 0) != SQLITE_OK) {
        printf("\t[Failed]\tBFILE_CLOSE: prepare error\n");
        return 0;
    }
    if (sqlite3_bind_int64(*slot, 1, bhdl) != SQLITE_OK) {
        printf("\t[Failed]\tBFILE_CLOSE: bind error\n");
    } else {
        rc = sqlite3_step(*slot);
        if (rc == SQLITE_ROW)
            closed = 1;
        else if (rc != SQLITE_DONE)
            printf("\t[Failed]\tBFILE_CLOSE: step error\n");
    }
    sqlite3_finalize(*slot);
    *slot = 0;
    return closed;
}

/* Checks that each row's file opens with BFILE_OPEN, reads back as pic through
** BFILE_READ and closes with BFILE_CLOSE. A row whose bHdl is 0 has no file to read. */
static void test_BfileOpenReadClose(sqlite3 *db) {
    sqlite3_stmt *query = 0;
    sqlite3_stmt *slot = 0;
    sqlite3_int64 bhdl;
    int row = 0;
    int read_ok;
    int rc;

    printf("%s%s%s", "test BFILE_OPEN(icol)\n     ", "BFILE_READ(bHdl, amount, offset)\n     ",
           "BFILE_CLOSE(bHdl)\n");
    if (sqlite3_prepare(db, "SELECT BFILE_OPEN(photo) FROM address_book", -1, &query, 0) !=
        SQLITE_OK) {
        printf("\t[Failed]\tBFILE_OPEN: prepare error\n");
    } else {
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            row++;
            printf("-----------------row %d--------------------", row);
            bhdl = sqlite3_column_int64(query, 0);
            if (bhdl == 0) {
                printf("\t[OK]\n");
                continue;
            }
            if (sqlite3_prepare(db, "SELECT BFILE_READ(?, ?, ?)", -1, &slot, 0) != SQLITE_OK) {
                printf("\t[Failed]\tBFILE_READ: prepare error\n");
                continue;
            }
            read_ok = read_loop(slot, bhdl);
            sqlite3_finalize(slot);
            slot = 0;
            if (close_bfile(db, &slot, bhdl) && read_ok)
                printf("\t[OK]\n");
        }
        sqlite3_finalize(query);
        if (rc != SQLITE_DONE)
            printf("\t[Failed]\tBFILE_OPEN: step error\n");
    }
    printf("\n\n");
}

int main(void) {
    sqlite3 *db = prepare_db();

    test_BfileSize(db);
    test_BfileOpenReadClose(db);
    sqlite3_close(db);
    return 0;
}
