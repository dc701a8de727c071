#pragma once

#include <QString>

// Access to the reader database, which the reader page's scripts share
// through the web view. Only the file's place and seeding live here so far;
// the reader-data tables add their operations to this class.
class DatabaseReaderConnect
{
public:
    // The reader database "0000000000000001.db" in the reader data folder.
    // Seeds the web view's database index ("Databases.db", one folder up)
    // and then the reader database from the resources when they are
    // missing; a null QString when a copy fails (the failure is logged).
    static QString connectToDatabase();

    // "Databases.db" in the folder above the reader data folder.
    static QString databaseIndexPath();
};
