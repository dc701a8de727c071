/*
 * Checks that source files include only from folders on their own level or lower ones, as ranked
 * by the LAYERS file in the source root. readLayers turns that file into folder levels;
 * layerViolations compares the folder of each .h and .cpp file with the folder named in its
 * includes and returns sorted text lines, empty when the order holds. The tests run this on the
 * project's tree and on a temporary one with planted violations.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Folder name -> level, from the LAYERS file (bottom first).
QHash<QString, int> readLayers(const QString &path)
{
    QHash<QString, int> levels;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return levels;
    int level = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Blank lines and # lines are passed over before the level is raised, so they leave no gap
        // in the numbering.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Folders on one line share a level. "util platform", then "app", then "ui" give 0, 0, 1
        // and 2.
        for (const QString &folder : line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            levels.insert(folder, level);
        ++level;
    }
    return levels;
}

// Every include of a higher level, and every folder LAYERS does not place,
// as "file:line: text" lines.
QStringList layerViolations(const QString &sourceRoot)
{
    const QHash<QString, int> levels = readLayers(sourceRoot + QStringLiteral("/LAYERS"));
    // readLayers returns an empty table for an unreadable file as well. Without this line every
    // file would be skipped below for want of a level.
    if (levels.isEmpty())
        return {QStringLiteral("LAYERS: missing or empty")};

    QStringList violations;
    const QDir root(sourceRoot);
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!levels.contains(folder))
            violations << QStringLiteral("%1/: not placed in LAYERS").arg(folder);
    }

    // Captures the first folder of the include path. <QString> has no slash and does not match; a
    // library path with a folder matches but is dropped later, unless LAYERS lists that folder.
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[\"<]([A-Za-z0-9_]+)/"));
    QDirIterator it(sourceRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        const QString own = relative.section(u'/', 0, 0);
        // An unplaced folder has already been reported once, so its files add nothing. Files
        // directly in the root are skipped here too, as their first path section is the file name.
        if (!levels.contains(own))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            violations << relative + QStringLiteral(": cannot be read");
            continue;
        }
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++lineNumber;
            const QRegularExpressionMatch match = include.match(line);
            if (!match.hasMatch())
                continue;
            const QString target = match.captured(1);
            // The comparison is strict, so folders of equal level may include each other. The
            // include text and both folder names are filled in by one arg call, so a %4 inside the
            // text is not taken for a placeholder.
            if (levels.contains(target) && levels.value(target) > levels.value(own))
                violations << QStringLiteral("%1:%2: %3 (%4 is above %5)")
                                  .arg(relative)
                                  .arg(lineNumber)
                                  .arg(line.trimmed(), target, own);
        }
    }
    // Directory iteration has no guaranteed order; sorting makes the result comparable with a
    // fixed list.
    violations.sort();
    return violations;
}

} // namespace

class LayerOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void sourcesKeepTheLayerOrder()
    {
        const QStringList violations = layerViolations(sourcePath(QStringLiteral("src")));
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(u'\n')));
    }

    void upwardIncludesAndUnplacedFoldersAreFound()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        QVERIFY(writeFile(tree.filePath("LAYERS"), "# bottom first\nutil platform\napp\n\nui\n"));
        // None of these is a violation: the same folder, a folder of equal level, and an include
        // without a folder.
        QVERIFY(writeFile(tree.filePath("util/A.cpp"), "#include \"util/B.h\"\n#include \"platform/C.h\"\n#include <QString>\n"));
        // The spaces around # must not hide the second include. The report shows it trimmed at the
        // ends only, with line number 2.
        QVERIFY(writeFile(tree.filePath("app/D.cpp"), "#include \"util/B.h\"\n  #  include \"ui/Screen.h\"\n"));
        QVERIFY(writeFile(tree.filePath("platform/E.h"), "#include \"app/F.h\"\n"));
        // extra is reported as a folder, but its include of ui is not listed separately.
        QVERIFY(writeFile(tree.filePath("extra/G.cpp"), "#include \"ui/Screen.h\"\n"));

        const QStringList expected{
            QStringLiteral("app/D.cpp:2: #  include \"ui/Screen.h\" (ui is above app)"),
            QStringLiteral("extra/: not placed in LAYERS"),
            QStringLiteral("platform/E.h:1: #include \"app/F.h\" (app is above platform)"),
        };
        QCOMPARE(layerViolations(tree.path()), expected);
    }
};

TAVRIX_TEST(LayerOrderTest)

#include "LayerOrderTest.moc"
