#pragma once

#include <QString>

// Access to the recordings database. Only the file's place and seeding live
// here so far; the recordings tables add their operations to this class.
class DatabaseAnnotationFilesConnect
{
public:
    // "AnnotationFilesData.db" in the data folder, copied from the resources
    // when missing; a null QString when the copy fails (logged).
    static QString connectToDatabase();
};
