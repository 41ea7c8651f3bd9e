/*
** testbed.cpp - the test bed shared by callcheck and querycheck: the sample picture and
** the address book they check (see testbed.h).
*/
#include "testbed.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Unsized, so that a picture of another length clashes with the declaration in testbed.h. */
const char pic[] = "       |||||       \n"
                   "       (o o)       \n"
                   "+-oooO--(_)-------+\n"
                   "|                 |\n"
                   "|    I am Kavo    |\n"
                   "|                 |\n"
                   "+------------Ooo--+\n"
                   "      |__|__|      \n"
                   "       || ||       \n"
                   "      ooO Ooo      \n";

void exit_now(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

/* Reports that the picture file could not be made, and ends the process. */
static void picture_failed(void) {
    perror(NULL);
    fprintf(stderr, "File ./Kavo.jpg not created.\n");
    exit_now(-1);
}

/* Reports an engine failure, releasing its message, and ends the process. A failed
** sqlite3_open leaves no message in the slot: the connection's own message stands in. */
static void sql_failed(sqlite3 *db, char *err_msg) {
    printf("  SQL error: %s\n", err_msg ? err_msg : sqlite3_errmsg(db));
    sqlite3_free(err_msg);
    exit_now(-1);
}

/* Runs a statement whose failure is normal (nothing to remove on a fresh database). */
static void exec_ignoring_failure(sqlite3 *db, const char *sql) {
    char *err_msg = 0;
    sqlite3_exec(db, sql, 0, 0, &err_msg);
    sqlite3_free(err_msg);
}

/* Writes the sample picture to ./Kavo.jpg. */
static void write_picture(void) {
    int fd = creat("./Kavo.jpg", 0700);
    if (fd == -1)
        picture_failed();
    if (write(fd, pic, PIC_SIZE) == -1)
        picture_failed();
    close(fd);
    printf("File ./Kavo.jpg created.\n");
}

sqlite3 *prepare_db(void) {
    static const char *const setup[] = {
        "SELECT BFILE_CREATE_DIRECTORY('IMG', './');",
        "CREATE TABLE address_book(name TEXT, phone_num TEXT, address TEXT, photo BFILE);",
        "INSERT INTO address_book VALUES('Kavo', '+865550100120', 'China Beijing', "
        "BFILE_NAME('IMG','Kavo.jpg'));",
        "INSERT INTO address_book VALUES('Mireth', '+865550100121', 'China Beijing', "
        "BFILE_NAME('IMG','Mireth.jpg'));",
        "INSERT INTO address_book VALUES('Dovl', '+865550100123', 'China Beijing', NULL);",
    };
    sqlite3 *db = 0;
    char *err_msg = 0;
    size_t i;

    write_picture();
    if (sqlite3_open("test.db", &db) != SQLITE_OK)
        sql_failed(db, err_msg);
    /* Only the C call may load extensions: the SQL function load_extension() stays off. */
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, (int *)0);
    if (sqlite3_load_extension(db, "libbfile_ext.so", 0, &err_msg) != SQLITE_OK)
        sql_failed(db, err_msg);
    exec_ignoring_failure(db, "DELETE FROM BFILE_DIRECTORY WHERE alias='IMG';");
    exec_ignoring_failure(db, "DROP TABLE address_book;");
    for (i = 0; i < sizeof setup / sizeof setup[0]; i++) {
        if (sqlite3_exec(db, setup[i], 0, 0, &err_msg) != SQLITE_OK)
            sql_failed(db, err_msg);
    }
    return db;
}
