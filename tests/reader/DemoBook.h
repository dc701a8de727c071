#pragma once

#include "TestFiles.h"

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
