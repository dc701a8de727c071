#pragma once

// Shared set-up of the library tests: the core in the test's own data
// folder with a manual clock, tenant switches and shelf records set
// directly, thumbnails written into the data folder, and a library window
// with a header bar that counts its rebuilds.

#include "../app/CoreFixture.h"
#include "../ui/UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"

#include "app/TavrixManager.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryHeader.h"
#include "library/LibraryViewController.h"
#include "shelf/BookshelfManager.h"
#include "util/Scheduler.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QWidget>

namespace librarytest {

using namespace core;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

// Exactly these tenant switches on.
inline void setFeatures(const QStringList &on)
{
    QVariantMap table;
    for (const QString &feature : on)
        table.insert(feature, QVariantMap{{QStringLiteral("visibilty"), true}});
    store()->setDicBookshelfConfigParamInfo(table);
}

inline void setUserType(const QString &type)
{
    store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")), type);
}

inline QByteArray pngBytes(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QString thumbnailPath(const QString &id)
{
    return store()->dataDownloadPath() + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png");
}

inline void writeThumbnail(const QString &id, const QByteArray &bytes)
{
    QFile file(thumbnailPath(id));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline void writeThumbnail(const QString &id, const QColor &colour = QColor(46, 134, 171), const QSize &size = QSize(150, 200))
{
    writeThumbnail(id, pngBytes(size, colour));
}

// A plain product record that is not downloaded.
inline QVariantMap productRecord(const QString &title, const QVariantMap &changes = {})
{
    QVariantMap record{{"title", title},
                       {"author", "A. Writer"},
                       {"productType", "ebook"},
                       {"isProductDownloaded", "false"},
                       {"isProductDownloading", "false"},
                       {"productProgess", "-1"}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// A header bar that counts what the window asks of it.
class CountingHeader : public QWidget, public LibraryHeader
{
public:
    explicit CountingHeader(QWidget *parent)
        : QWidget(parent)
    {
        last() = this;
    }
    static CountingHeader *&last()
    {
        static CountingHeader *header = nullptr;
        return header;
    }
    QWidget *view() override { return this; }
    void configureHeaderOptions() override { ++configured; }
    void updateHeaderBarOptions() override { ++rebuilt; }
    bool isSyncViewAnimating() const override { return animating; }
    void startSyncAnimation() override { animating = true; }
    void stopSyncAnimation() override { animating = false; }

    int configured = 0;
    int rebuilt = 0;
    bool animating = false;
};

class LibraryFixture
{
public:
    void startLibraryCore()
    {
        Scheduler::shared().useManualClock();
        startCore();
        drain();
        setLibraryHeaderMaker([](QWidget *parent) { return new CountingHeader(parent); });
    }

    // A library window on screen (offscreen), at the given size.
    LibraryViewController *showWindow(const QSize &size = QSize(1280, 900))
    {
        auto *window = new LibraryViewController;
        window->resize(size);
        window->show();
        drain();
        return window;
    }

    // A population run to its swap.
    static void populate(LibraryViewController *window, const QStringList &ids)
    {
        window->populateViewWithProducts(ids, false);
        window->waitForPopulations();
        drain();
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        drain();
    }

    void cleanupWindows()
    {
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        shelf()->setBookShelfProductsData({});
        shelf()->setDicDataOnDisplay({});
        shelf()->setDicPreprocessingMessage({});
        shelf()->setArrReaderThemesDownloading({});
        drain();
    }
};

} // namespace librarytest
