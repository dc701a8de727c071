// Leftovers of killed work that their owner may not open (an older
// version's or a copy tool's mode 000) do not stay for ever: a start's sweep,
// run as the data folder's owner, gives them back their owner's access and
// removes them or puts them back; what it still cannot remove is logged
// with its path. Run in a child program as an ordinary user: root opens
// everything.
#include "TestMain.h"

#include "CoreFixture.h"
#include "util/IdleRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace core;

namespace {

constexpr uid_t kOrdinaryUser = 65534;

bool plantUnreadable(const QString &path, const QByteArray &bytes = "left")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Everything under `root` becomes `user`'s, as the data folder of a user.
bool giveTo(const QString &root, uid_t user)
{
    bool ok = ::lchown(QFile::encodeName(root).constData(), user, user) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), user, user) == 0 && ok;
    return ok;
}

QByteArray readBack(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class SecondStartUnreadableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        // The start's settings writes end first: a temporary of theirs that
        // is renamed while the home changes hands would fail that.
        QVERIFY(IdleRegistry::waitForAll());
    }

    void unreadableLeftoversGoOrComeBack()
    {
        const QString data = store()->dataDownloadPath();
        const QString content = store()->productDownloadPath();
        const QString themes = store()->readerThemesDownloadPath();
        QVERIFY(!themes.isEmpty());
        // An unpacking's folder, closed, and one closed deeper inside.
        QVERIFY(plantUnreadable(content + "/.7.unpacking-0123456789ab/OPS/page.html"));
        QVERIFY(setMode(content + "/.7.unpacking-0123456789ab", 0));
        QVERIFY(plantUnreadable(content + "/.17.unpacking-0123456789ab/OPS/deep/page.html"));
        QVERIFY(setMode(content + "/.17.unpacking-0123456789ab/OPS", 0));
        // A product moved aside, closed, whose place is free: it comes back.
        QVERIFY(plantUnreadable(content + "/.8.old-0123456789ab/OPS/page.html", "eight"));
        QVERIFY(setMode(content + "/.8.old-0123456789ab", 0));
        // Recordings set aside, closed: they come back into their product.
        QVERIFY(plantUnreadable(content + "/9/OPS/page.html", "nine"));
        QVERIFY(plantUnreadable(content + "/.9.UserData-0123456789ab/9/AudioRecordings/r.m4a", "voice"));
        QVERIFY(setMode(content + "/.9.UserData-0123456789ab", 0));
        // A settings write's temporary and an upgrade's working copy, closed.
        QVERIFY(plantUnreadable(data + "/.Settings.plist.saving-AbC123"));
        QVERIFY(setMode(data + "/.Settings.plist.saving-AbC123", 0));
        QVERIFY(plantUnreadable(data + "/Tavrix_copy.sqlite"));
        QVERIFY(setMode(data + "/Tavrix_copy.sqlite", 0));
        // A transfer's part in a folder that may not change: it stays, said.
        QVERIFY(plantUnreadable(themes + "/theme.part"));
        QVERIFY(setMode(themes, 0500));

        const uid_t user = ::geteuid() == 0 ? kOrdinaryUser : ::geteuid();
        QVERIFY(::geteuid() != 0 || giveTo(testsupport::isolatedHome(), user));
        QProcess sweep;
        sweep.setProcessChannelMode(QProcess::MergedChannels);
        sweep.start(testsupport::testProgram("TAVRIX_WORK_CHILD"), {"sweep-as", QString::number(user)});
        QVERIFY(sweep.waitForFinished(60000));
        const QString said = QString::fromUtf8(sweep.readAll());
        QVERIFY2(said.trimmed().endsWith("ok"), qPrintable(said));
        QVERIFY(setMode(themes, 0700));

        QCOMPARE(QDir(content).entryList({".*.unpacking-*", ".*.old-*", ".*.UserData-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(readBack(content + "/8/OPS/page.html"), QByteArray("eight"));
        QCOMPARE(readBack(content + "/9/UserData/9/AudioRecordings/r.m4a"), QByteArray("voice"));
        QCOMPARE(readBack(content + "/9/OPS/page.html"), QByteArray("nine"));
        QVERIFY(!QFileInfo::exists(data + "/.Settings.plist.saving-AbC123"));
        QVERIFY(!QFileInfo::exists(data + "/Tavrix_copy.sqlite"));
        QVERIFY(QFileInfo::exists(themes + "/theme.part"));
        QVERIFY2(said.contains("Could not remove the leftover " + themes + "/theme.part"), qPrintable(said));
    }
};

TAVRIX_TEST(SecondStartUnreadableTest)
#include "SecondStartUnreadableTest.moc"
