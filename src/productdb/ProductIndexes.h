#pragma once

namespace sqlite {
class Database;
}

// The three indexes of the product database: look-ups by product id, the
// bookshelf query's columns in resource-group order, and each product's
// filter values. Internal to src/productdb.
namespace productindexes {

// Creates those of them that are missing, on `db`. A missing index costs
// only time, so a failure is logged and not fatal; true when all exist.
bool ensure(sqlite::Database &db);

// The same, once per process for each database file (a file replaced at
// the same path is another file): the open path calls it on every new
// connection, whatever version the file says it has, so a database written
// without them (by an older client, or after a rebuild) gets them.
void ensureOncePerFile(sqlite::Database &db);

} // namespace productindexes
