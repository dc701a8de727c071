/*
 * Checks that each direct subfolder of the source tree is named, with its path, in a heading of
 * the features document. One function gathers the heading lines, looks for every folder in them
 * and returns a text line for each one missing, so an empty list means success. The first test
 * applies it to the project's own tree, the second to a small temporary tree with known gaps.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace featureheadings {

// The folders of `sourceRoot` that no heading of the features document
// names as "(`src/<folder>/`)", as "<folder>/: no heading" lines.
QStringList foldersWithoutHeading(const QString &sourceRoot, const QString &featuresPath)
{
    QFile features(featuresPath);
    // An unreadable document gives a single line about the file, not one for each folder, so the
    // caller never mistakes it for an empty result.
    if (!features.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("%1: cannot be read").arg(featuresPath)};
    QStringList headings;
    while (!features.atEnd()) {
        const QString line = QString::fromUtf8(features.readLine());
        // Headings of every depth count, since only the first character is looked at; an indented
        // # does not.
        if (line.startsWith(u'#'))
            headings << line;
    }

    QStringList missing;
    // Sorting by name fixes the order of the result, which the second test compares as a list.
    for (const QString &folder : QDir(sourceRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // The closing slash and brackets are part of the search text, so a folder "net" is not
        // satisfied by a heading for `src/network/`.
        const QString named = QStringLiteral("(`src/%1/`)").arg(folder);
        const bool found = std::any_of(headings.cbegin(), headings.cend(),
                                       [&named](const QString &heading) { return heading.contains(named); });
        if (!found)
            missing << QStringLiteral("%1/: no heading").arg(folder);
    }
    return missing;
}

} // namespace featureheadings

class FeatureHeadingsTest : public QObject
{
    Q_OBJECT

private slots:
    void everySourceFolderHasItsHeading()
    {
        const QStringList missing =
            featureheadings::foldersWithoutHeading(sourcePath(QStringLiteral("src")), sourcePath(QStringLiteral("docs/features.md")));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

    // A folder named only in prose, or under a heading without its path
    // written out, counts as missing; so does every folder when the
    // document is gone.
    void foldersNamedOnlyInProseAreFound()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        for (const char *folder : {"util", "net", "shelf", "reader"})
            QVERIFY(QDir(tree.path()).mkpath(QString::fromLatin1(folder)));
        QVERIFY(writeFile(tree.filePath("features.md"),
                          "# Features\n\n"
                          "## Utilities (`src/util/`)\n\n"
                          "The transport lives in (`src/net/`), below the shelf.\n\n"
                          "### Reader window (`src/reader`)\n"
                          "## Shelf (src/shelf/)\n"));

        // Only util passes. net stands in a prose line, reader lacks the slash after its name and
        // shelf lacks the backticks.
        const QStringList expected{
            QStringLiteral("net/: no heading"),
            QStringLiteral("reader/: no heading"),
            QStringLiteral("shelf/: no heading"),
        };
        QCOMPARE(featureheadings::foldersWithoutHeading(tree.path(), tree.filePath("features.md")), expected);
        QCOMPARE(featureheadings::foldersWithoutHeading(tree.path(), tree.filePath("gone.md")).size(), 1);
    }
};

TAVRIX_TEST(FeatureHeadingsTest)

#include "FeatureHeadingsTest.moc"
