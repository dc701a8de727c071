#pragma once

// What a user sees on top: the walkthroughs find screens as they are shown.
#include "ScriptAnswer.h"
#include "app/AppDelegate.h"
#include "app/Utility.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/TileGeometry.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QDebug>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>

#include <algorithm>
#include <optional>

// The first visible widget of type T.
template<typename T>
T *shownScreen()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The screen on top of the main navigation stack.
inline ViewController *topScreen()
{
    const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : stack.last();
}

// The reader page's state once the reader has settled, empty before: with
// the recordings features on, the sync that follows the first load shows a
// loader and then loads the page again, so a state read before that is of a
// page about to go. The new load starts before the loader goes.
inline QVariantMap settledReaderState(ReaderViewController *reader)
{
    if (!reader || !reader->isVisible() || !Utility::allDZLoadersForView(reader).isEmpty())
        return {};
    QWebEnginePage *page = reader->webViewReader->page();
    if (page->isLoading())
        return {};
    return webtest::evaluate(page, QStringLiteral("typeof orillaTest === 'object' ? orillaTest.state() : null")).toMap();
}

// Where a part of a product's tile takes a click now, if it does. Right after
// a reload a tile is drawn before its state is read; a click on it then does
// nothing, and a user simply clicks again.
inline std::optional<QPoint> tilePartPoint(LibraryGridView *grid, const QString &id, TilePart part)
{
    const QList<LibraryGridModel::Entry> &entries = grid->gridModel()->entries();
    const auto found = std::find_if(entries.cbegin(), entries.cend(), [&](const auto &entry) { return entry.productID == id; });
    if (found == entries.cend())
        return std::nullopt;
    const QModelIndex index = grid->gridModel()->index(int(found - entries.cbegin()));
    grid->scrollTo(index);
    const TileLook look = grid->gridModel()->lookAt(index.row());
    const QRectF tile = grid->visualRect(index);
    const QRectF rect = TileGeometry::partRect(part, look, tile);
    if (rect.isEmpty() || (part != TilePart::Tile && TileGeometry::hitTest(look, tile, rect.center()) != part))
        return std::nullopt;
    return rect.center().toPoint();
}

// Clicks a part of a product's tile as a user does, once it takes the click.
inline bool clickTilePart(LibraryGridView *grid, const QString &id, TilePart part, int timeoutMs)
{
    std::optional<QPoint> point;
    if (!grid || !QTest::qWaitFor([&] { return (point = tilePartPoint(grid, id, part)).has_value(); }, timeoutMs)) {
        qWarning().noquote() << QStringLiteral("The tile of %1 never took the click").arg(id);
        return false;
    }
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, *point);
    return true;
}
