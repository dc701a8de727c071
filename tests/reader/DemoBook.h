#pragma once

#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QUrl>

// The demo tenant's book, unpacked as a download leaves it.
inline const QString kDemoBook = sourcePath(QStringLiteral("tools/demo-tenant/book-101"));

// The reader page's launch address for the demo book (id 101, user ann) in
// `dataFolder`; `extra` adds members before the book's path ("token=t&").
inline QUrl demoBookLaunchURL(const QString &dataFolder, const QString &extra = QString())
{
    QUrl url = QUrl::fromLocalFile(dataFolder + QStringLiteral("/orilla/web/build/index.html"));
    url.setFragment(QStringLiteral("/reader?id=101&username=ann&lang=en&%1productAbsPath=%2")
                        .arg(extra, QString::fromLatin1(QUrl::toPercentEncoding(dataFolder + "/content/en/", "/"))),
                    QUrl::TolerantMode);
    return url;
}

// The engine page and the demo book laid out in the store's data folder as a
// download leaves them, the reader's database folder made and `user` signed
// in. Empty, or what failed.
inline QString layOutDemoBook(const QString &user = QStringLiteral("ann"))
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString data = store->dataDownloadPath();
    store->setProductDownloadPath(data + QStringLiteral("/content/en"));
    const QString readerData = testsupport::isolatedHome() + QStringLiteral("/ReaderData/file__0");
    QDir().mkpath(readerData);
    store->setReaderDataPath(readerData);
    const ZipArchive::Result unpacked =
        ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla", data + QStringLiteral("/orilla"));
    if (!unpacked.ok())
        return QStringLiteral("the engine page did not unpack: ") + unpacked.message;
    if (!copyFolder(kDemoBook, data + QStringLiteral("/content/en/101")))
        return QStringLiteral("the demo book could not be copied");
    store->setStrUserName(user);
    store->setIsUserLoggedIn(true);
    return {};
}
