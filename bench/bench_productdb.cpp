// Product database timings: the catalogue's product writes and the
// bookshelf query, beside the sqlite3 shell doing the same inserts.
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"
#include "util/Log.h"
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *const kWords[] = {"ocean", "desert", "forest", "river", "mountain", "planet", "history", "number", "story", "music"};
const char *const kSubjects[] = {"science", "math", "reading", "art", "history", "music"};

QVariantMap shelfRecord(int i)
{
    const QString id = QString::number(100000 + i);
    return {
        {"productId", id},
        {"productType", i % 97 == 0 ? "assessment" : "ebook"},
        {"title", QStringLiteral("%1 %2 volume %3").arg(QLatin1String(kWords[i % 10]), QLatin1String(kWords[(i / 10) % 10])).arg(i)},
        {"isbn13", QStringLiteral("978%1").arg(i, 10, 10, QLatin1Char('0'))},
        {"renderMetadata", "{\"pages\":24}"},
        {"readingLevel", QStringLiteral("%1L").arg(200 + (i * 37) % 1000)},
        {"gridThumbnailPath", "/thumbs/grid/" + id + ".png"},
        {"listThumbnailPath", "/thumbs/list/" + id + ".png"},
        {"isThumbnailDownloaded", "true"},
        {"isProductDownloaded", i % 3 == 0 ? "true" : "false"},
        {"downloadPath", "https://tenant.example/content/" + id + ".zip"},
        {"productProgess", "0"},
        {"totalSize", QString::number(1000000 + i)},
        {"author", QStringLiteral("Author %1").arg(i % 500)},
        {"isArchived", "false"},
        {"totalContent", "1"},
        {"isProductExtracted", "false"},
        {"productOrder", QString::number(i % 50 + 1)},
        {"ContentVersion", "1.0"},
        {"ForceUpdate", "false"},
        {"description", QStringLiteral("A book about the %1 for young readers").arg(QLatin1String(kWords[(i / 3) % 10]))},
        {"keywords", QLatin1String(kWords[(i / 7) % 10])},
        {"readerThemeId", "theme1"},
        {"readerThemeVersion", "1"},
        {"isAvlToTeachers", QString::number(i % 3)},
        {"thumbnailVersion", "1"},
        {"launchToolId", ""},
        {"launchToolType", ""},
        {"folder", "false"},
        {"parent", i % 4 == 0 ? QStringLiteral("folder%1").arg(i % 5) : QString("")},
    };
}

QVariantMap filterDict(int i)
{
    return {{"grade", QStringList{QString::number(i % 8 + 1), QString::number((i + 1) % 8 + 1)}},
            {"subjects", QStringList{QLatin1String(kSubjects[i % 6])}}};
}

QString sqlText(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The same rows as the write path stores, as SQL for the sqlite3 shell.
void writeShellScript(const QString &path, int count)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out << "BEGIN;\n";
    for (int i = 0; i < count; ++i) {
        const QVariantMap r = shelfRecord(i);
        const auto v = [&](const char *key) { return sqlText(r.value(QLatin1String(key)).toString()); };
        out << "INSERT INTO Products (ProductId, ProductType, Title, ISBN13, RenderMetaData, ReadingLevel, GridThumbnailPath, "
               "ListThumbnailPath, isThumbnailDownloaded, isProductDownloaded, ProductServerPath, Downloaded, TotalSize, Author, "
               "isArchived, TotalContent, ModifiedDate, ReadingLevelAsDigit, isProductExtracted, ProductOrder, ContentVersion, "
               "ForceUpdate, description, keywords, ReaderThemeId, ReaderThemeVersion, isAvlToTeachers, thumbnailVersion, "
               "launchToolId, launchToolType, folder, parent) VALUES ("
            << v("productId") << ',' << v("productType") << ',' << v("title") << ',' << v("isbn13") << ',' << v("renderMetadata") << ','
            << v("readingLevel") << ',' << v("gridThumbnailPath") << ',' << v("listThumbnailPath") << ',' << v("isThumbnailDownloaded")
            << ',' << v("isProductDownloaded") << ',' << v("downloadPath") << ',' << v("productProgess") << ',' << v("totalSize") << ','
            << v("author") << ',' << v("isArchived") << ',' << v("totalContent") << ",'2024-01-01 00:00:00 +0000',"
            << r.value("readingLevel").toString().remove('L').toInt() << ',' << v("isProductExtracted") << ','
            << r.value("productOrder").toInt() << ',' << v("ContentVersion") << ',' << v("ForceUpdate") << ',' << v("description") << ','
            << v("keywords") << ',' << v("readerThemeId") << ',' << v("readerThemeVersion") << ',' << v("isAvlToTeachers") << ','
            << v("thumbnailVersion") << ',' << v("launchToolId") << ',' << v("launchToolType") << ',' << v("folder") << ','
            << v("parent") << ");\n";
        const QVariantMap filters = filterDict(i);
        for (auto it = filters.cbegin(); it != filters.cend(); ++it) {
            for (const QString &value : it.value().toStringList())
                out << "INSERT INTO ProductFilters (ProductId, " << it.key() << ") VALUES (" << v("productId") << ','
                    << sqlText(value) << ");\n";
        }
    }
    out << "COMMIT;\n";
}

QString freshDataFolder(const QTemporaryDir &root, const QString &name)
{
    const QString folder = root.filePath(name);
    QDir().mkpath(folder);
    TavrixManager::singletonInstance()->setDataDownloadPath(folder);
    return folder;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the sqlite3 shell on a copy of the seed; seconds, or -1 on failure.
double runShell(const QString &database, const QString &script)
{
    QFile::copy(Resources::path(QStringLiteral("Tavrix.sqlite")), database);
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.start(QStringLiteral(TAVRIX_SQLITE3_SHELL), {database, QStringLiteral(".read ") + script});
    shell.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0 ? seconds : -1;
}

bool benchWrites(const QTemporaryDir &root)
{
    constexpr int kWrites = 5000;

    // One product per call, as the catalogue writes them.
    freshDataFolder(root, QStringLiteral("writes"));
    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    for (int i = 0; i < kWrites; ++i) {
        const QVariantMap record = shelfRecord(i);
        if (!DatabaseConnect::insertOrUpdateDataToProductTable(record, record.value("productId").toString(), filterDict(i)))
            ++failed;
    }
    const double writeSeconds = timer.nsecsElapsed() / 1e9;

    // The same, each followed by the "All Books" collection add the catalogue makes.
    freshDataFolder(root, QStringLiteral("writes-collection"));
    timer.restart();
    for (int i = 0; i < kWrites; ++i) {
        const QVariantMap record = shelfRecord(i);
        const QString id = record.value("productId").toString();
        if (DatabaseConnect::insertOrUpdateDataToProductTable(record, id, filterDict(i)))
            DatabaseConnect::insertDataToProductCollection({{"collectionName", "All Books"}, {"lastUpdated", "now"}, {"productIds", id}},
                                                           QStringLiteral("All Books"));
    }
    const double withCollectionSeconds = timer.nsecsElapsed() / 1e9;

    const QString script = root.filePath(QStringLiteral("writes.sql"));
    writeShellScript(script, kWrites);
    const double shellSeconds = runShell(root.filePath(QStringLiteral("shell.sqlite")), script);

    std::printf("Product writes: %d catalogue products, one write call each (%d failed)\n", kWrites, failed);
    std::printf("  write path:                          %7.3f s  (goal: under 3 s)\n", writeSeconds);
    std::printf("  write path + \"All Books\" add:        %7.3f s\n", withCollectionSeconds);
    std::printf("  sqlite3 shell, one transaction:      %7.3f s\n", shellSeconds);
    return failed == 0 && shellSeconds >= 0;
}

bool benchQuery(const QTemporaryDir &root)
{
    constexpr int kShelf = 10000;
    const int kRuns = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 101;

    // The shelf: the same rows as the write path stores, put in by the shell.
    const QString folder = freshDataFolder(root, QStringLiteral("shelf"));
    const QString script = root.filePath(QStringLiteral("shelf.sql"));
    writeShellScript(script, kShelf);
    if (runShell(folder + QStringLiteral("/Tavrix.sqlite"), script) < 0)
        return false;
    QStringList ids;
    for (int i = 0; i < kShelf; ++i)
        ids << shelfRecord(i).value("productId").toString();

    TavrixManager::singletonInstance()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")),
                                                      CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE")));
    TavrixManager::singletonInstance()->updateDicFilterForSQLQuery([](QVariantMap &filters) {
        filters = {{"grade", QStringList{"'3'", "'5'"}}, {"subjects", QStringList{"'science'", "'math'"}}};
    });
    const auto timeQuery = [&](const QString &search, const QString &folderId, int *found) {
        const BookshelfQueryState state{CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE")), QStringLiteral("All Books"), 0,
                                        folderId};
        std::vector<double> times;
        QElapsedTimer timer;
        for (int run = 0; run < kRuns; ++run) {
            timer.restart();
            *found = int(DatabaseConnect::updateBookShelf(search, ids, state).size());
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        return median(times);
    };
    int foundFolder = 0;
    int foundTop = 0;
    int foundAll = 0;
    const double folderMs = timeQuery(QStringLiteral("ocean"), QStringLiteral("folder2"), &foundFolder);
    const double topLevelMs = timeQuery(QStringLiteral("ocean"), QString(""), &foundTop);
    // A user who is neither teacher nor student sees all three resource groups.
    TavrixManager::singletonInstance()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")), QVariant());
    const double allGroupsMs = timeQuery(QStringLiteral("ocean"), QString(""), &foundAll);

    std::printf("Bookshelf query: %d products, search \"ocean\", grades 3 or 5 and subjects science or math,\n"
                "  title sort, teacher in class resources; median of %d runs\n",
                kShelf, kRuns);
    std::printf("  in a folder (search not used there): %7.3f ms  (%d ids; goal: under 5 ms)\n", folderMs, foundFolder);
    std::printf("  at the top level (search used):      %7.3f ms  (%d ids; goal: under 5 ms)\n", topLevelMs, foundTop);
    std::printf("  top level, all three groups:         %7.3f ms  (%d ids; another user type)\n", allGroupsMs, foundAll);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    // Only the figures and real warnings go to the output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    // "writes" or "query" runs only that part.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    if (!root.autoRemove())
        std::fprintf(stderr, "keeping %s\n", qPrintable(root.path()));

    bool ok = true;
    if (only.isEmpty() || only == QLatin1String("writes"))
        ok = benchWrites(root) && ok;
    if (only.isEmpty() || only == QLatin1String("query"))
        ok = benchQuery(root) && ok;
    return ok ? 0 : 1;
}
