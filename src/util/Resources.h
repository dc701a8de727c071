#pragma once

#include <QString>

// The application's resources (PathConfig.xml, <lang>.lproj string tables,
// seed databases, pages, animations) live in a "resources" folder beside the
// executable; the build copies and generates them into <build>/resources.
namespace Resources {

// The resources folder: $TAVRIX_RESOURCES_DIR when set, else "resources"
// beside the executable or one level up, else the build tree's folder.
QString directory();

// Absolute path of a resource ("PathConfig.xml", "en.lproj/Localizable.strings").
// The path is returned whether or not the file exists.
QString path(const QString &relativePath);

// A resource in the given language: "<code>.lproj/<name>" when that exists,
// else the resource itself (as a bundle looks in the language's folder first).
QString localizedPath(const QString &name, const QString &languageCode);

} // namespace Resources
