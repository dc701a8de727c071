#pragma once

// Shared set-up of the player update tests: the core in the test's own data
// folder, a configured fake tenant whose player settings name a fake player
// service, a stored token, and a main window that carries the loader.

#include "../server/ServerFixture.h"
#include "FakePlayerService.h"

#include "app/AppDelegate.h"
#include "ui/DZProgressView.h"
#include "app/Utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace addonstest {

using namespace servertest;

// What a run's completion received.
struct Outcome
{
    int calls = 0;
    bool value = false;
};

class AddonsFixture : public TenantFixture
{
public:
    fake::TenantServer playerServer;
    std::unique_ptr<fake::PlayerService> player;
    std::unique_ptr<QWidget> window;
    QString token;

    void startAll()
    {
        start();
        QVERIFY(playerServer.start());
        player = std::make_unique<fake::PlayerService>(playerServer);
        tenant->setPlayerSettings(QStringLiteral("{\"bucket\":\"content.example\"}"), player->domain(),
                                  QStringLiteral("tenant-pass"), QStringLiteral("tenant-realm"));
        configure();
        QCOMPARE(WebServices::singletonInstance()->strZenthoDomain(), player->domain());
        token = storeValidToken();
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window.get());
    }

    QList<DZProgressView *> loaders() const { return Utility::allDZLoadersForView(window.get()); }
    QString loaderMessage() const
    {
        const auto all = loaders();
        return all.size() == 1 ? all.first()->labelProgressMessage()->text() : QString();
    }
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Every file under `folder`, relative to it, sorted.
inline QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Entries directly inside `folder` (hidden ones included), sorted.
inline QStringList entriesOf(const QString &folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    entries.sort();
    return entries;
}

} // namespace addonstest
