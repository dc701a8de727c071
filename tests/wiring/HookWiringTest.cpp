#include "TestMain.h"

#include "util/Hook.h"
#include "wiring/ApplicationHooks.h"

#include <QTest>

// The wiring that main runs fills every hook a lower layer offers: a hook
// added without its installation fails here by name.
class HookWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void realWiringLeavesNoHookUnset()
    {
        QVERIFY(!HookBase::unsetNames().isEmpty()); // before the wiring
        ApplicationHooks::install();
        const QStringList unset = HookBase::unsetNames();
        QVERIFY2(unset.isEmpty(), qPrintable(QStringLiteral("hooks left unset: ") + unset.join(QStringLiteral(", "))));
        // The registry sees the hooks of every layer.
        const QStringList all = HookBase::allNames();
        for (const char *name : {"DateAndTimeSettings main localization", "TokenServices single-sign-on data",
                                 "TavrixManager automatic sign-in", "SyncManager sign-in again",
                                 "HeaderView media chooser", "Library header maker", "AppDelegate start-up routine",
                                 "AppDelegate token validation", "Start-up reader database page",
                                 "Start-up learning-statement timer", "Web screens product launcher",
                                 "Web screens credential saver", "Web screens time-spent report",
                                 "Web screens count refresh"})
            QVERIFY2(all.contains(QString::fromLatin1(name)), name);
    }
};

TAVRIX_TEST(HookWiringTest)
#include "HookWiringTest.moc"
