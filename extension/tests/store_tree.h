// store_tree.h - the tree of files that the tests of stores put into every kind of store,
// and the SQL and C calls that read a file of it: names with a space, UTF-8, '+', '%' and
// '=', an empty file, one larger than two read-ahead windows of an object, and "sub.d" and
// "sub-1.txt", which sort around "sub/" differently as keys and as names.
#ifndef BFILE_TESTS_STORE_TREE_H
#define BFILE_TESTS_STORE_TREE_H

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace bfile_test {

// The bytes of notes.txt, and the name of the file whose components are UTF-8.
inline const std::string kNotes = "hello, objects\n";
inline const std::string kUtf8Name = "\xc3\xbcn\xc3\xaf/\xc3\xa7\xc3\xb8\x64\xc3\xa9.txt";

// The bytes of big.bin: no offset's bytes repeat another's, and they run past 2 MiB.
const std::string &big_bytes();

// The files of the tree, name and bytes, in the order they are put.
const std::vector<std::pair<std::string, std::string>> &tree();

// BFILE_NAME(alias, name) as SQL text.
std::string name_of(const std::string &alias, const std::string &name);

// call with each '%' replaced by BFILE_NAME(alias, name).
std::string with_name(const std::string &call, const std::string &alias, const std::string &name);

// Reads the whole of bhdl's file piece bytes at a time through BFILE_READ, as far as the
// reads succeed; the error that ended them goes to *error ("" when none did).
std::string read_in_pieces(sqlite3 *db, sqlite3_int64 bhdl, int piece, std::string *error);

} // namespace bfile_test

#endif // BFILE_TESTS_STORE_TREE_H
