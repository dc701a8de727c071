// The start's background work waits for the main window's first paint: the
// hold on its own queues, and the real start, whose schema upgrade (and the
// routine's steps after it) come after that paint, on a first run and on a
// data folder a user left.
#include "StartFakes.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
#include "ui/ScreenWindow.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "wiring/AppSetup.h"
#include "wiring/FirstPaintHold.h"
#include "wiring/MainWindowStart.h"

#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace firstpaintholdtest {

// Notes what `probe` says at the first paint of `window` on screen.
class PaintProbe : public QObject
{
public:
    PaintProbe(std::function<void()> probe)
        : m_probe(std::move(probe))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintProbe() override { QCoreApplication::instance()->removeEventFilter(this); }
    void watch(QWidget *window) { m_window = window; }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_painted || event->type() != QEvent::Paint || !watched->isWidgetType() || !m_window)
            return false;
        if (static_cast<QWidget *>(watched)->window() != m_window || !m_window->windowHandle()
            || !m_window->windowHandle()->isExposed())
            return false;
        m_painted = true;
        m_probe();
        return false;
    }

private:
    std::function<void()> m_probe;
    QPointer<QWidget> m_window;
    bool m_painted = false;
};

// The routine's steps as they are reached, recorded while this lives.
class StepLog
{
public:
    StepLog()
    {
        AppSetup::setStepObserver([this](const QString &step) {
            std::lock_guard lock(m_mutex);
            m_steps << step;
        });
    }
    ~StepLog() { AppSetup::setStepObserver({}); }

    QStringList steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_steps;
};

} // namespace firstpaintholdtest

using namespace firstpaintholdtest;

class FirstPaintHoldTest : public QObject
{
    Q_OBJECT

    StartFakes m_fakes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fakes.start());
    }

    // Tasks queued behind the hold run after the window's first paint, in
    // their order; the hold's bound is far away, so only the paint releases.
    void queuedWorkWaitsForThePaint()
    {
        std::mutex mutex;
        std::vector<int> ran;
        std::atomic<int> ranAtPaint{-1};
        const auto count = [&] {
            std::lock_guard lock(mutex);
            return int(ran.size());
        };
        DispatchQueue queue(QStringLiteral("test.HeldQueue"));
        QWidget window;
        window.resize(320, 200);
        PaintProbe probe([&] { ranAtPaint = count(); });
        probe.watch(&window);
        FirstPaintHold hold({&queue}, 600000);
        for (int i = 0; i < 3; ++i) {
            queue.async([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
            });
        }
        hold.releaseAfterFirstPaint(&window);
        QVERIFY(hold.isHeld());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(probe.painted(), 30000);
        QCOMPARE(ranAtPaint.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(count(), 3, 30000);
        QVERIFY(!hold.isHeld());
        queue.waitUntilIdle();
        QCOMPARE(ran, (std::vector<int>{0, 1, 2}));
    }

    // A window that never paints holds the work no longer than the bound.
    void unpaintedWindowReleasesAtTheBound()
    {
        std::atomic<bool> ran{false};
        DispatchQueue queue(QStringLiteral("test.HeldQueue"));
        QWidget hidden;
        FirstPaintHold hold({&queue}, 200);
        queue.async([&ran] { ran = true; });
        hold.releaseAfterFirstPaint(&hidden);
        QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!hold.isHeld(), 30000);
    }

    // The real start on a first run: the schema upgrade (which copies the
    // product database into place), the routine's steps that wait for it and
    // the settings write of the start come after the main window's first paint.
    void startUpgradesAfterThePaint()
    {
        const StepLog log;
        QStringList stepsAtPaint;
        bool databaseAtPaint = true;
        qint64 settingsAtPaint = -1;
        PaintProbe probe([&] {
            stepsAtPaint = log.steps();
            databaseAtPaint = QFile::exists(dbconnect::databasePath());
            settingsAtPaint = QFileInfo(TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data/.Settings.plist")).size();
        });
        connectApplicationEvents();
        QPointer<ScreenWindow> window = startMainWindow();
        probe.watch(window);
        QTRY_VERIFY_WITH_TIMEOUT(probe.painted(), 30000);
        QVERIFY(stepsAtPaint.contains(QStringLiteral("schema upgrade")));
        QVERIFY2(!stepsAtPaint.contains(QStringLiteral("users' data folders")), qPrintable(stepsAtPaint.join(u',')));
        QVERIFY(!databaseAtPaint);
        QCOMPARE(settingsAtPaint, 0); // made empty by the routine, written after the paint
        QTRY_VERIFY_WITH_TIMEOUT(log.steps().contains(QStringLiteral("learning statements")), 30000);
        QVERIFY(IdleRegistry::waitForAll(120000));
        QVERIFY(QFile::exists(dbconnect::databasePath()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data/.Settings.plist")).size() > 0, 30000);
        delete window;
    }
};

// A start on the data folder of a user who used the program: its settings
// (read ahead, as the program reads them) are there by the first paint; the
// filter definition, which only the library shows, is read after that paint
// and before the routine ends.
class FirstPaintHoldUsedFolderTest : public QObject
{
    Q_OBJECT

    StartFakes m_fakes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fakes.start());
    }

    void filterDefinitionAfterThePaint()
    {
        const QString data = TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data");
        QVERIFY(QDir().mkpath(data));
        QVariantList ids;
        for (int i = 0; i < 2000; ++i)
            ids << QString::number(100000 + i);
        QVERIFY(PropertyList::writeAtomically(data + QStringLiteral("/.Settings.plist"),
                                              QVariantMap{{"ASSIGNED_PRODUCTS", ids}, {"HideTitleAndAuthorInfo", "1"}}));
        const QVariantMap filters{{"grade", QVariantMap{{"title", "Grade"}, {"values", QVariantList{"K", "1"}}}}};
        QVERIFY(PropertyList::writeAtomically(data + QStringLiteral("/filterData.json"), filters));

        const StepLog log;
        QStringList stepsAtPaint;
        qsizetype idsAtPaint = -1;
        QVariantMap filtersAtPaint{{"not", "read"}};
        PaintProbe probe([&] {
            stepsAtPaint = log.steps();
            idsAtPaint = TavrixManager::singletonInstance()->appSetting(QStringLiteral("ASSIGNED_PRODUCTS")).toList().size();
            filtersAtPaint = TavrixManager::singletonInstance()->dicFilterInfo();
        });
        TavrixManager::readSettingsFilesAhead();
        connectApplicationEvents();
        QPointer<ScreenWindow> window = startMainWindow();
        probe.watch(window);
        QTRY_VERIFY_WITH_TIMEOUT(probe.painted(), 30000);
        QCOMPARE(idsAtPaint, 2000);
        QVERIFY2(stepsAtPaint.contains(QStringLiteral("schema upgrade")), qPrintable(stepsAtPaint.join(u',')));
        QVERIFY2(!stepsAtPaint.contains(QStringLiteral("filter definition")), qPrintable(stepsAtPaint.join(u',')));
        QCOMPARE(filtersAtPaint, QVariantMap());

        auto ended = std::make_shared<bool>(false);
        AppDelegate::sharedDelegate()->afterStartupRoutine([ended] { *ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(*ended, 60000);
        QCOMPARE(TavrixManager::singletonInstance()->dicFilterInfo(), filters);
        QVERIFY(IdleRegistry::waitForAll(120000));
        delete window;
    }
};

// The names of the files opened in a watched folder since the last call.
QStringList openedFiles(int notices)
{
    QStringList names;
    alignas(inotify_event) char buffer[16384];
    ssize_t length;
    while ((length = ::read(notices, buffer, sizeof buffer)) > 0) {
        for (char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0)
                names << QFile::decodeName(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// A start on a data folder as the program leaves it after its first start
// (the language and the tile display stored): the assigned ids, in their own
// file, are not read before the main window's first paint, and are in the
// settings by the routine's end.
class FirstPaintHoldAssignedProductsTest : public QObject
{
    Q_OBJECT

    StartFakes m_fakes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fakes.start());
    }

    void assignedProductsAfterThePaint()
    {
        const QString data = TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data");
        QVERIFY(QDir().mkpath(data));
        QVariantList ids;
        for (int i = 0; i < 2000; ++i)
            ids << QString::number(100000 + i);
        QVERIFY(PropertyList::writeAtomically(data + QStringLiteral("/.Settings.plist"), QVariantMap{{"AppleLanguage", "en"}, {"HideTitleAndAuthorInfo", "1"}}));
        QVERIFY(PropertyList::writeAtomically(data + QStringLiteral("/.AssignedProducts.plist"), QVariantMap{{"ASSIGNED_PRODUCTS", ids}}));
        const int notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(notices >= 0);
        QVERIFY(inotify_add_watch(notices, QFile::encodeName(data).constData(), IN_OPEN) >= 0);

        QStringList openedAtPaint;
        QString tileSettingAtPaint;
        PaintProbe probe([&] {
            openedAtPaint = openedFiles(notices);
            tileSettingAtPaint = TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo")).toString();
        });
        TavrixManager::readSettingsFilesAhead();
        connectApplicationEvents();
        QPointer<ScreenWindow> window = startMainWindow();
        probe.watch(window);
        QTRY_VERIFY_WITH_TIMEOUT(probe.painted(), 30000);
        QCOMPARE(tileSettingAtPaint, QStringLiteral("1"));
        QVERIFY2(openedAtPaint.contains(QStringLiteral(".Settings.plist")), qPrintable(openedAtPaint.join(u',')));
        QVERIFY2(!openedAtPaint.contains(QStringLiteral(".AssignedProducts.plist")), qPrintable(openedAtPaint.join(u',')));

        auto ended = std::make_shared<bool>(false);
        AppDelegate::sharedDelegate()->afterStartupRoutine([ended] { *ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(*ended, 60000);
        QCOMPARE(TavrixManager::singletonInstance()->appSetting(QStringLiteral("ASSIGNED_PRODUCTS")).toList(), ids);
        QVERIFY(IdleRegistry::waitForAll(120000));
        ::close(notices);
        delete window;
    }
};

TAVRIX_TEST(FirstPaintHoldTest)
TAVRIX_TEST(FirstPaintHoldUsedFolderTest)
TAVRIX_TEST(FirstPaintHoldAssignedProductsTest)
#include "FirstPaintHoldTest.moc"
