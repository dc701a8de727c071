#pragma once

#include "zip/ZipArchive.h"

#include <QString>

#include <optional>

// The reader engine: the HTML page that shows engine books, kept unpacked in
// the folder "orilla" of the data folder. Its package ("reader.zip") holds
// that folder at its top, with "orilla/version.xml" naming its version and
// "orilla/web/build/index.html" the page. One package is among the
// application's resources; newer ones come from the tenant server.
namespace ReaderEngine {

// "orilla": the folder, and the name under which the version is recorded.
QString engineName();
// "101.4": the version of the package among the resources.
QString resourceEngineVersion();
// The settings key of the installed version.
QString versionSettingKey();

QString readerFolderPath();    // <data folder>/orilla
QString versionFilePath();     // <data folder>/orilla/version.xml
QString workingPackagePath();  // <data folder>/reader.zip
QString resourcePackagePath(); // reader.zip among the resources

// A version text read as a decimal number in the C locale, from its leading
// number: "101.4" is 101.4, "102" is 102, "101.40" is 101.4 and "7b" is 7.
// None when the text does not begin with a number.
std::optional<double> versionNumber(const QString &text);
// A version number as the records keep it: two decimals, C locale.
QString twoDecimals(double version);
// True when `recorded` is a number at least as large as `required`'s.
bool isAtLeast(const QString &recorded, const QString &required);

// The text of the element "VERSION" under the root element of a version
// file: none when the file cannot be read or holds no such element.
std::optional<QString> versionInFile(const QString &path);

// Unpacks an engine package in place of the installed engine. Only a package
// whose every entry lies in the folder "orilla" is taken, and the installed
// folder is replaced only once the whole package unpacked; on any failure it
// stays as it was. Runs on the calling thread.
ZipArchive::Result installPackage(const QString &zipPath);

} // namespace ReaderEngine
