#include "LogCapture.h"
#include "TestMain.h"

#include "util/Hook.h"

#include <QTest>

#include <atomic>
#include <thread>

class HookTest : public QObject
{
    Q_OBJECT

private slots:
    // An unset hook names itself in an error (once until it is set again),
    // does nothing and hands back the type's default; once set, it runs
    // quietly.
    void unsetCallLogsItsNameAndReturnsDefault()
    {
        Hook<int(int)> doubled("test doubling hook");
        Hook<void(const QString &)> sink("test sink hook");
        QVERIFY(HookBase::unsetNames().contains(QStringLiteral("test doubling hook")));

        LogCapture log;
        QCOMPARE(doubled(21), 0);
        sink(QStringLiteral("lost"));
        QCOMPARE(doubled(1), 0);
        QCOMPARE(log.countContaining(QStringLiteral("test doubling hook")), 1);
        QCOMPARE(log.countContaining(QStringLiteral("test sink hook")), 1);

        QString received;
        doubled.set([](int value) { return 2 * value; });
        sink.set([&received](const QString &text) { received = text; });
        log.clear();
        QCOMPARE(doubled(21), 42);
        sink(QStringLiteral("kept"));
        QCOMPARE(received, QStringLiteral("kept"));
        QVERIFY(log.lines().isEmpty());
        QVERIFY(!HookBase::unsetNames().contains(QStringLiteral("test doubling hook")));
        QVERIFY(HookBase::allNames().contains(QStringLiteral("test sink hook")));

        // Cleared again, it is reported again.
        doubled.set({});
        QCOMPARE(doubled(5), 0);
        QCOMPARE(doubled(6), 0);
        QCOMPARE(log.countContaining(QStringLiteral("test doubling hook")), 1);
    }

    // A hook that goes away leaves the registry.
    void destroyedHookLeavesTheRegistry()
    {
        {
            Hook<void()> shortLived("test short-lived hook");
            QVERIFY(HookBase::allNames().contains(QStringLiteral("test short-lived hook")));
        }
        QVERIFY(!HookBase::allNames().contains(QStringLiteral("test short-lived hook")));
    }

    // Replaced while other threads call it: every call runs a whole function.
    void setWhileCalledFromOtherThreads()
    {
        Hook<int()> value("test racing hook");
        value.set([] { return 1; });
        std::atomic<bool> bad{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    const int v = value();
                    if (v != 1 && v != 2)
                        bad = true;
                }
            });
        for (int i = 0; i < 2000; ++i)
            value.set(i % 2 ? std::function<int()>([] { return 1; }) : std::function<int()>([] { return 2; }));
        for (auto &c : callers)
            c.join();
        QVERIFY(!bad);
    }
};

TAVRIX_TEST(HookTest)
#include "HookTest.moc"
