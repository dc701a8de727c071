/*
 * Supplies the paths, version comparisons and package install on which both the start-up install
 * and the server update rest. Versions travel as text and become numbers only to be compared or
 * rounded, so a text without a leading number never satisfies a requirement. No state is kept
 * here: the data folder is asked of the manager on each call, and installPackage() fills the same
 * folder from which versionFilePath() is later read.
 */
#include "readerdata/ReaderEngine.h"

#include "app/TavrixManager.h"
#include "util/Resources.h"

#include <QFile>
#include <QXmlStreamReader>

#include <charconv>

namespace ReaderEngine {

QString engineName()
{
    return QStringLiteral("orilla");
}

QString resourceEngineVersion()
{
    return QStringLiteral("101.4");
}

QString versionSettingKey()
{
    return QStringLiteral("ReaderVersion");
}

QString readerFolderPath()
{
    return TavrixManager::singletonInstance()->dataDownloadPath() + u'/' + engineName();
}

QString versionFilePath()
{
    return readerFolderPath() + QStringLiteral("/version.xml");
}

QString workingPackagePath()
{
    return TavrixManager::singletonInstance()->dataDownloadPath() + QStringLiteral("/reader.zip");
}

QString resourcePackagePath()
{
    return Resources::path(QStringLiteral("reader.zip"));
}

std::optional<double> versionNumber(const QString &text)
{
    // from_chars reads the C locale's form whatever the process locale is;
    // it takes no blanks or plus sign, so those are skipped first.
    const QByteArray latin = text.trimmed().toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    const auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (error != std::errc() || ptr == begin)
        return std::nullopt;
    return value;
}

QString twoDecimals(double version)
{
    // to_chars rounds the exact value as printf's "%.2f" does, whatever the
    // process locale is.
    char buffer[400];
    // The largest double has 309 digits before the point; with a sign, the point and two decimals
    // that makes 313 characters, so 400 are enough.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, version, std::chars_format::fixed, 2);
    return written.ec == std::errc() ? QString::fromLatin1(buffer, int(written.ptr - buffer)) : QStringLiteral("0.00");
}

bool isAtLeast(const QString &recorded, const QString &required)
{
    const auto have = versionNumber(recorded);
    const auto need = versionNumber(required);
    // A text that is no number on either side gives false. The comparison is decimal, not part by
    // part: "101.10" counts as 101.1 and so falls short of "101.4".
    return have && need && *have >= *need;
}

std::optional<QString> versionInFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return std::nullopt;
    // Visits only the direct children of the root; skipping each other child whole keeps a nested
    // "VERSION" from being taken.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("VERSION")) {
            const QString version = xml.readElementText();
            if (xml.hasError())
                return std::nullopt;
            return version.trimmed();
        }
        xml.skipCurrentElement();
    }
    return std::nullopt;
}

ZipArchive::Result installPackage(const QString &zipPath)
{
    const QString folder = engineName();
    // All names are checked before anything is unpacked. The slash belongs to the prefix, so
    // "orilla2/x" is refused.
    for (const QString &name : ZipArchive::entryNames(zipPath)) {
        if (name != folder && !name.startsWith(folder + u'/')) {
            ZipArchive::Result refused;
            refused.error = ZipArchive::Error::UnsafeEntry;
            refused.message = QStringLiteral("the entry \"%1\" lies outside the engine folder").arg(name);
            return refused;
        }
    }
    return ZipArchive::unpackFolderAtomically(zipPath, folder, readerFolderPath());
}

} // namespace ReaderEngine
