/*
 * Checks how the Device helpers format, choose and guard what the system reports, and how network
 * reachability is decided. Most tests put a FakeDeviceFacts on the stack, set a value or an error
 * on it and then call a static Device function, which answers from that fake. Routing and
 * reachability take text tables and interface lists as plain arguments, so they need no network.
 * The last test asks the real machine and accepts that it may have no hardware address. State
 * shared between tests, the default locale and the minimum-space callback, is reset in init().
 */
#include "TestMain.h"

#include "FakeDeviceFacts.h"
#include "app/TavrixManager.h"
#include "platform/DeviceFacts.h"
#include "platform/NetworkRoutes.h"
#include "platform/Reachability.h"
#include "util/Device.h"

#include <QDir>
#include <QHostAddress>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Makes the interface type known to Qt's meta-type system, so that a list of it can be a data
// column and be read back with QFETCH. The macro belongs at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(SystemReachability::Interface)

namespace {

// Layout of the kernel's IPv4 route file: tab-separated, addresses and flags in hexadecimal. Bit
// 0001 of the flags means up, 0002 gateway, 0200 reject. Destination and mask both zero make a
// default route, so the third row is not one. The wlan0 row stands before eth0 although its metric
// is worse, 600 against 100, so that the order of the result shows sorting by metric and not by
// row.
const char kRouteTable[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "tun0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"  // reject route
    "vpn0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n"; // not up

// The IPv6 route file has no header line, separates with blanks and puts the interface name last.
// Its second column is the prefix length in hexadecimal: 40 is 64 bits, and 00 with a zero
// destination is a default route. The lo row looks like a default route too, but its flags
// 00200200 carry the reject bit and lack the up bit.
const char kIpv6RouteTable[] =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth1\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth1\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// Builds the name expected for prefix x_ and extension png; 3 March 2024, 14:05:09 gives
// x_240303_140509.png. Each field has a fixed width, so within one century comparing two names as
// text also compares their times.
QString stampFile(const QDateTime &t)
{
    return QStringLiteral("x_") + t.toString(QStringLiteral("yyMMdd_HHmmss")) + QStringLiteral(".png");
}

} // namespace

class DeviceTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. Without the reset, the
    // 50,000,000-byte minimum set in freeSpace() would stay in force for whatever runs after it.
    void init()
    {
        QLocale::setDefault(QLocale::c());
        Device::setMinimumSpaceRequiredForDownload(nullptr);
    }

    void hardwareAddressFormat_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("leading zeros, upper case") << QByteArray::fromHex("000aff010203") << QStringLiteral("00:0A:FF:01:02:03");
        QTest::newRow("example") << QByteArray::fromHex("001a2b3c4d5e") << QStringLiteral("00:1A:2B:3C:4D:5E");
        // An address is six bytes; another length gives an empty text instead of a shortened
        // address.
        QTest::newRow("five bytes") << QByteArray::fromHex("0102030405") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void hardwareAddressFormat()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Device::formatHardwareAddress(bytes), text);
    }

    void macAddressFromTheFacts()
    {
        FakeDeviceFacts facts;
        facts.setHardwareAddress(QByteArray::fromHex("000aff010203"));
        QCOMPARE(Device::getMacAddress(), QStringLiteral("00:0A:FF:01:02:03"));

        // An error set on the fake takes the place of the address set above. The expected warning
        // has to be announced before the call that logs it, and the test fails if it never comes.
        facts.setHardwareAddressError(QStringLiteral("if_nametoindex failure"));
        QTest::ignoreMessage(QtWarningMsg, "Error: if_nametoindex failure");
        QVERIFY(Device::getMacAddress().isNull());
    }

    void ipAddressIsTheLastIPv4OfThePrimaryInterface()
    {
        FakeDeviceFacts facts;
        facts.setIPv4Addresses({QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")});
        QCOMPARE(Device::getIPAddress(), QStringLiteral("10.0.0.3"));
        // With no address at all the function returns a fixed text, not an empty string, so
        // callers cannot tell this case from a real address by testing for emptiness.
        facts.setIPv4Addresses({});
        QCOMPARE(Device::getIPAddress(), QStringLiteral("192.168.2.2"));
    }

    void freeSpace()
    {
        FakeDeviceFacts facts;
        const QString data = testsupport::isolatedHome() + QStringLiteral("/data");
        // The path is set on the singleton because freeMemoryStatusError() takes no argument; the
        // check of lastFreeSpacePath() below proves that this folder is the one measured.
        TavrixManager::singletonInstance()->setDataDownloadPath(data);

        // Nothing downloading: never short, even on a full disk.
        facts.setFreeSpace(0);
        QVERIFY(!Device::freeMemoryStatusError());
        QCOMPARE(facts.lastFreeSpacePath(), data);

        // The minimum is a callback, so it is asked for when the check runs. It stays in place for
        // the remaining checks of this test.
        Device::setMinimumSpaceRequiredForDownload([] { return qint64(50'000'000); });
        facts.setFreeSpace(50'000'000);
        QVERIFY(!Device::freeMemoryStatusError()); // equal is enough
        // Between 2^25 and 2^26 a float has steps of 4, so 49,999,996 is the nearest smaller value
        // it can hold. A difference of one byte, 49,999,999, would round up to 50,000,000 and
        // count as enough.
        facts.setFreeSpace(49'999'996);            // one step below in single precision
        QVERIFY(Device::freeMemoryStatusError());
        facts.setFreeSpace(60'000'000);
        QVERIFY(!Device::freeMemoryStatusError());

        // When the free space cannot be read, the failure is logged and the answer is "not short",
        // although the 50,000,000-byte minimum is still set. An unknown amount therefore does not
        // block a download.
        facts.setFreeSpaceError(QStringLiteral("POSIX"), 2, QStringLiteral("No such file or directory"));
        QTest::ignoreMessage(QtWarningMsg, "Error Obtaining System Memory Info: Domain = POSIX, Code = 2, description = No such file or directory");
        QVERIFY(!Device::freeMemoryStatusError());
    }

    void uniqueFileName()
    {
        // The clock is passed in as a function, which makes the stamp predictable. It can stand
        // still here because the first name is accepted.
        const QDateTime moment(QDate(2024, 3, 3), QTime(14, 5, 9), Qt::LocalTime);
        QCOMPARE(Device::getUniqueFilenameInFolder(QStringLiteral("/a/b"), QStringLiteral("x_"), QStringLiteral("png"),
                                                   [&] { return moment; }),
                 QStringLiteral("/a/b/x_240303_140509.png"));

        // A taken name is replaced by one with a later stamp.
        QTemporaryDir dir;
        // The temporary QFile creates an empty file and closes it at the end of the statement;
        // existing is enough to make the name taken.
        QFile(dir.path() + u'/' + stampFile(moment)).open(QIODevice::WriteOnly);
        int calls = 0;
        // The integer division lets the clock advance on every second reading: calls 0 and 1 give
        // the taken second, calls 2 and 3 the next one. A result of exactly one second later shows
        // that the search reads the clock again and stops at the first free stamp.
        const QString path = Device::getUniqueFilenameInFolder(dir.path(), QStringLiteral("x_"), QStringLiteral("png"),
                                                               [&] { return moment.addSecs(calls++ / 2); });
        QCOMPARE(path, dir.path() + u'/' + stampFile(moment.addSecs(1)));

        // With the real clock: the name of this second is taken, a later one comes.
        const QDateTime now = QDateTime::currentDateTime();
        QFile(dir.path() + u'/' + stampFile(now)).open(QIODevice::WriteOnly);
        const QString fresh = Device::getUniqueFilenameInFolder(dir.path(), QStringLiteral("x_"), QStringLiteral("png"));
        QVERIFY(!QFile::exists(fresh));
        // The exact second is not known here, so the names are compared as text, which works
        // because both share the prefix and the fixed-width stamp.
        QVERIFY(QFileInfo(fresh).fileName() > stampFile(now));

        // A missing folder is neither tested nor created.
        const QString missing = dir.path() + QStringLiteral("/missing");
        QVERIFY(Device::getUniqueFilenameInFolder(missing, QStringLiteral("p"), QStringLiteral("txt")).startsWith(missing + u'/'));
        QVERIFY(!QDir(missing).exists());
    }

    void defaultRoutes()
    {
        // Five rows shrink to two: the subnet row is no default route, tun0 rejects and vpn0 is
        // not up. The lower metric comes first, so eth0 precedes wlan0.
        QCOMPARE(NetworkRoutes::defaultRouteInterfacesIPv4(kRouteTable), QStringList({QStringLiteral("eth0"), QStringLiteral("wlan0")}));
        QCOMPARE(NetworkRoutes::defaultRouteInterfacesIPv6(kIpv6RouteTable), QStringList{QStringLiteral("eth1")});
        QCOMPARE(NetworkRoutes::defaultRouteInterfacesIPv4(QByteArray()), QStringList());
    }

    void reachabilityDecision_data()
    {
        using I = SystemReachability::Interface;
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<QList<I>>("interfaces");
        QTest::addColumn<bool>("reachable");
        // After the name the fields are: up, link running, loopback, and having an address that is
        // more than link-local. Each failing row below departs from this one in the field it is
        // about, or in the route list.
        const I good{QStringLiteral("eth0"), true, true, false, true};
        QTest::newRow("route on a working interface") << QStringList{QStringLiteral("eth0")} << QList<I>{good} << true;
        QTest::newRow("no default route") << QStringList() << QList<I>{good} << false;
        QTest::newRow("route but cable out") << QStringList{QStringLiteral("eth0")}
                                             << QList<I>{{QStringLiteral("eth0"), true, false, false, true}} << false;
        QTest::newRow("route but interface down") << QStringList{QStringLiteral("eth0")}
                                                  << QList<I>{{QStringLiteral("eth0"), false, false, false, true}} << false;
        QTest::newRow("route but only a link-local address") << QStringList{QStringLiteral("eth0")}
                                                             << QList<I>{{QStringLiteral("eth0"), true, true, false, false}} << false;
        // The route and the working interface must belong together by name; one of each on
        // different interfaces is not enough.
        QTest::newRow("working interface without the route") << QStringList{QStringLiteral("wlan0")} << QList<I>{good} << false;
        QTest::newRow("loopback only") << QStringList{QStringLiteral("lo")}
                                       << QList<I>{{QStringLiteral("lo"), true, true, true, true}} << false;
    }
    void reachabilityDecision()
    {
        QFETCH(QStringList, routes);
        QFETCH(QList<SystemReachability::Interface>, interfaces);
        QFETCH(bool, reachable);
        QCOMPARE(SystemReachability::evaluate(routes, interfaces), reachable);
    }

    // The real facts of this machine, where it has them.
    void systemFacts()
    {
        SystemDeviceFacts facts;
        QString error;
        const QByteArray address = facts.primaryHardwareAddress(&error);
        // A machine or container without a usable interface is a valid outcome, provided the error
        // text is the one Device logs.
        if (address.isEmpty()) {
            QCOMPARE(error, QStringLiteral("if_nametoindex failure"));
        } else {
            static const QRegularExpression format(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
            QVERIFY(format.match(Device::formatHardwareAddress(address)).hasMatch());
        }
        for (const QString &ip : facts.primaryIPv4Addresses())
            QVERIFY2(QHostAddress(ip).protocol() == QAbstractSocket::IPv4Protocol, qPrintable(ip));
        // Nothing here creates this folder, yet the space must still be found, as the download
        // folder may not exist before the first download.
        const DeviceFacts::FreeSpace space = facts.freeSpaceAtPath(testsupport::isolatedHome() + QStringLiteral("/not/yet/there"));
        QVERIFY(space.ok);
        QVERIFY(space.bytes > 0);

        QCOMPARE(SystemDeviceFacts::parseHardwareAddress(QStringLiteral("02:fc:00:00:00:01")), QByteArray::fromHex("02fc00000001"));
        // An all-zero address, which loopback interfaces report, counts as having none.
        QVERIFY(SystemDeviceFacts::parseHardwareAddress(QStringLiteral("00:00:00:00:00:00")).isEmpty());
        QVERIFY(SystemDeviceFacts::parseHardwareAddress(QStringLiteral("")).isEmpty());
    }
};

// The moc output included below holds the meta-object code of the class above. A Q_OBJECT class
// declared in a .cpp file needs it there to link.
TAVRIX_TEST(DeviceTest)
#include "DeviceTest.moc"
