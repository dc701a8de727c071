// Removals in the data folder and the helper that makes its folders walk by
// folder handles: a link planted above what they remove, in its place or
// inside it, or swapped in for a folder already checked, never leads them
// out of the data folder.
#include "CoreStart.h"
#include "FileTree.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "app/Utility.h"
#include "downloads/LeftoverSweep.h"
#include "downloads/ProductFolder.h"
#include "util/PrivateFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace {

TavrixManager *removalStore()
{
    return TavrixManager::singletonInstance();
}

// One removal: the folder (relative to the data folder) that a link to
// elsewhere replaces, what of it the removal would reach through the link,
// and the removal.
struct LinkedRemoval
{
    QString link;
    QString reached;
    std::function<void()> remove;
};

QMap<QString, LinkedRemoval> linkedRemovals()
{
    const auto content = [] { return removalStore()->productDownloadPath(); };
    return {
        {"launch folder", {"content", ".launchedProduct/page.html", [] { Utility::removeTempHiddenDir(); }}},
        {"archive", {"content/en", "77/OPS/page.html", [=] { ProductFolder::removeKeepingUserData(content() + "/77"); }}},
        {"sweep", {"content", "en/.77.unpacking-0123456789ab/page.html",
                   [] { LeftoverSweep::sweep(std::numeric_limits<qint64>::max()); }}},
        {"helper", {"content/en", "79/page.html", [=] { PrivateFolder::removeItem(content() + "/79"); }}},
    };
}

} // namespace

class DataFolderRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        QCOMPARE(PrivateFolder::dataRoot(), TavrixManager::applicationDataRoot());
    }

    void removalRefusesALinkAbove_data()
    {
        QTest::addColumn<QString>("removal");
        for (const QString &name : linkedRemovals().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void removalRefusesALinkAbove()
    {
        QFETCH(QString, removal);
        const LinkedRemoval r = linkedRemovals().value(removal);
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(r.reached), "theirs"));
        const Tree before = treeOf(outside.path());
        const QString link = QDir::cleanPath(removalStore()->dataDownloadPath() + u'/' + r.link);
        const QString kept = link + QStringLiteral(".kept");
        const bool stood = QFileInfo::exists(link);
        QVERIFY(!stood || QDir().rename(link, kept));
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(outside.path(), link));

        r.remove();

        const Tree after = treeOf(outside.path());
        QFile::remove(link);
        QVERIFY(!stood || QDir().rename(kept, link));
        QCOMPARE(after, before);
    }

    // A link in place of what goes, or inside it, is unlinked, not followed.
    void helperUnlinksLinksInPlaceAndInside()
    {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("keep/page.html"), "theirs"));
        const Tree before = treeOf(outside.path());
        const QString data = removalStore()->dataDownloadPath();
        QVERIFY(QFile::link(outside.filePath("keep"), data + "/inPlace"));
        QVERIFY(writeFile(data + "/holder/mine.txt", "mine"));
        QVERIFY(QFile::link(outside.filePath("keep"), data + "/holder/inside"));
        QVERIFY(QFile::link(outside.path(), data + "/holder/deeper"));

        QVERIFY(PrivateFolder::removeItem(data + "/inPlace"));
        QVERIFY(PrivateFolder::removeItem(data + "/holder"));

        QVERIFY(!QFileInfo(data + "/inPlace").isSymLink());
        QVERIFY(!QFileInfo::exists(data + "/holder"));
        QCOMPARE(treeOf(outside.path()), before);
    }

    // A folder checked on the way and then swapped for a link does not
    // redirect the making of the folders below it.
    void makingCannotBeRacedOutside()
    {
        QTemporaryDir root;
        QTemporaryDir outside;
        const QByteArray a = QFile::encodeName(root.filePath("a"));
        const QByteArray alternate = QFile::encodeName(root.filePath("alternate"));
        QVERIFY(QDir().mkpath(root.filePath("a")));
        QVERIFY(QFile::link(outside.path(), root.filePath("alternate")));
        std::atomic<bool> making{true};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (making) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, alternate.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        });
        for (int i = 0; i < 20000; ++i)
            PrivateFolder::makePathInside(root.path(), root.filePath(QStringLiteral("a/b%1/c").arg(i % 50)));
        making = false;
        swapper.join();
        QVERIFY(swaps > 0);
        QCOMPARE(treeOf(outside.path()), Tree());
    }
};

TAVRIX_TEST(DataFolderRemovalTest)
#include "DataFolderRemovalTest.moc"
