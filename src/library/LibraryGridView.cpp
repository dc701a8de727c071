/*
 * Lays out the tiles, keeps the current tile on its product across model resets, turns keys into
 * tile signals and redraws animated tiles from a timer. Scrolling drops the in-place looks of rows
 * that left the viewport, and scrolling, resizing and resets all queue one shared check that
 * starts or stops the timer. A nonzero m_timer means that the timer runs, and whoever cancels it
 * while the view lives must set it back to 0. Progress updates find their tile by product id and
 * do nothing while it is off screen.
 */
#include "library/LibraryGridView.h"

#include "library/LibraryGridModel.h"
#include "library/LibraryTileDelegate.h"
#include "library/TileGeometry.h"
#include "library/TileImageCache.h"
#include "app/Language.h"
#include "util/DispatchQueue.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include <utility>

// The delegate is handed m_images, so the cache has to be created first; the member order in the
// class ensures that.
LibraryGridView::LibraryGridView(QWidget *parent)
    : QListView(parent)
    , m_model(new LibraryGridModel(this))
    , m_images(new TileImageCache(TileImageCache::DefaultMaxBytes, this))
    , m_delegate(new LibraryTileDelegate(m_images, this))
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // One size for all tiles spares the view from asking for each, and visibleRows() relies on it
    // to work out lines and columns.
    setUniformItemSizes(true);
    setSpacing(TileGeometry::Spacing);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(24);
    setItemDelegate(m_delegate);
    // Has to come before the connections below. Slots run in the order they were connected, and
    // the view's own handling of a reset clears the current tile, which would undo one restored
    // earlier.
    setModel(m_model);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::white);
    setPalette(palette);

    // A new population keeps the keyboard's place on the same product.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Read now, while the model still holds the old list; afterwards the row number may stand
        // for another product.
        m_currentBeforeReset = currentIndex().isValid() ? m_model->productIDAt(currentIndex().row()) : QString();
    });
    // After the selection model's own reset, which clears the current row;
    // the grid does not scroll for it (tiles under the pointer stay put).
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        const QString current = std::exchange(m_currentBeforeReset, QString());
        const int row = current.isEmpty() ? -1 : m_model->rowOf(current);
        // Setting the current index scrolls to it while auto-scroll is on, so it is off for the
        // moment and then put back as it was.
        const bool autoScrolls = hasAutoScroll();
        setAutoScroll(false);
        // When the product is gone, a focused grid moves to its first tile so the keys still have
        // a place to start; without focus it is left with no current tile.
        if (row >= 0)
            setCurrentIndex(m_model->index(row));
        else if (hasFocus() && m_model->rowCount() > 0)
            setCurrentIndex(m_model->index(0));
        setAutoScroll(autoScrolls);
    });
    // Several rows may show the same image, so the walk goes on after a match. Rows out of view
    // are painted when they scroll in.
    connect(m_images, &TileImageCache::imageReady, this, [this](quint64 serial) {
        for (int row : visibleRows()) {
            if (m_model->imageAt(row).serial() == serial)
                update(m_model->index(row));
        }
    });
}

// The guard in the timer's callback only makes a late tick do nothing; the repeating timer itself
// has to be cancelled here.
LibraryGridView::~LibraryGridView()
{
    if (m_timer)
        Scheduler::shared().cancel(m_timer);
}

QList<std::pair<TilePart, QString>> LibraryGridView::tileButtons(const TileLook &look)
{
    const auto text = [](const char *key) { return CustomLocalizedString(QString::fromLatin1(key)); };
    // Only whether a part's rectangle is empty counts, so a tile at the origin serves for every
    // row.
    const QRectF tile(0, 0, TileGeometry::Width, TileGeometry::FullHeight);
    const auto shown = [&](TilePart part) { return !TileGeometry::partRect(part, look, tile).isEmpty(); };
    QList<std::pair<TilePart, QString>> buttons;
    if (look.kind == TileKind::Folder) {
        if (shown(TilePart::OpenFolderButton))
            buttons.append({TilePart::OpenFolderButton, text("ID_LABEL_OPEN_FOLDER_TEXT")});
        return buttons;
    }
    // A visible but disabled button is left out. The image is tested before the word: with image
    // "pause_download" and word "download" the name is the one for cancelling.
    if (shown(TilePart::DownloadButton) && look.downloadButtonEnabled) {
        // The button's state word says what a click on it does.
        const char *name = look.downloadImage == QLatin1String("pause_download") ? "ID_DOWNLOAD_CANCEL"
                           : look.stateWord == QLatin1String("download")        ? "ID_DOWNLOAD"
                                                                                  : "ID_ARCHIVE";
        buttons.append({TilePart::DownloadButton, text(name)});
    }
    if (shown(TilePart::UpdateButton))
        buttons.append({TilePart::UpdateButton, text("ID_LABEL_UPDATE")});
    if (shown(TilePart::ExternalButton))
        buttons.append({TilePart::ExternalButton, look.externalTitle});
    if (shown(TilePart::LaunchButton))
        buttons.append({TilePart::LaunchButton, text("ID_LABEL_LAUNCH_CONTENT_TEXT")});
    if (shown(TilePart::InfoButton))
        buttons.append({TilePart::InfoButton, text("ID_BOOK_INFO")});
    return buttons;
}

QMenu *LibraryGridView::openTileMenu()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return nullptr;
    const QList<std::pair<TilePart, QString>> buttons = tileButtons(m_model->lookAt(index.row()));
    if (buttons.isEmpty())
        return nullptr;
    // Scrolls first, because the menu's position is taken from where the tile then lies on screen.
    scrollTo(index);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tileMenu"));
    // The menu deletes itself on closing, so a caller must not keep the returned pointer beyond
    // that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The list can change while the menu is open. A persistent index follows its row through an
    // append and turns invalid on a reset, and then the choice is dropped instead of reaching
    // another product.
    const QPersistentModelIndex tile(index);
    QPointer<LibraryGridView> self(this);
    for (const auto &[part, name] : buttons) {
        // A tile's text is shown as plain text: an ampersand is no mnemonic.
        QAction *action = menu->addAction(QString(name).replace(u'&', QStringLiteral("&&")));
        connect(action, &QAction::triggered, this, [self, tile, part = part] {
            if (self && tile.isValid())
                emit self->tileButtonChosen(tile, part);
        });
    }
    const QRect rect = visualRect(index);
    menu->popup(viewport()->mapToGlobal(QPoint(rect.left(), rect.bottom())));
    // With the first button active, Return works at once without an arrow key.
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().first());
    return menu;
}

void LibraryGridView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The keypad flag is ignored, as it tells only where the key sits. Shift+F10 must match
    // exactly. The key counts as handled even when no menu opens.
    if ((key == Qt::Key_Menu && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
        || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        openTileMenu();
        event->accept();
        return;
    }
    // Return with Ctrl or another modifier, or without a current tile, goes on to the base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
        // Brings the tile into view before the signal, since itemAtIndex() and folderItemAtIndex()
        // answer only for visible rows.
        scrollTo(currentIndex());
        emit tileActivated(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LibraryGridView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // A grid reached by the keyboard starts on its first tile and shows its
    // current one; a click keeps the tiles where they are.
    if (event->reason() == Qt::MouseFocusReason)
        return;
    if (!currentIndex().isValid() && m_model->rowCount() > 0)
        setCurrentIndex(m_model->index(0));
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

bool LibraryGridView::isRowVisible(int row) const
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    // A tile that shows by a single pixel counts as visible.
    return visualRect(m_model->index(row)).intersects(viewport()->rect());
}

QList<int> LibraryGridView::visibleRows() const
{
    QList<int> rows;
    const int count = m_model->rowCount();
    if (count == 0)
        return rows;
    // Rows run left to right, top to bottom: find the first row in view
    // from the top-left corner, then walk on while rows stay in view.
    const QRect view = viewport()->rect();
    const QSize tile = m_delegate->sizeHint(QStyleOptionViewItem(), QModelIndex());
    // The lines are estimated with one to spare at each end, and visualRect() decides. Say tiles
    // are 200 by 300 with spacing 20, in a view of 1000 by 700 scrolled to 960: the step is 320
    // and there are 4 columns, the first line is 960 / 320 - 1 = 2 and the last 1660 / 320 + 1 =
    // 6, so rows 8 to 27 are tested, however long the list is.
    const int step = tile.height() + TileGeometry::Spacing;
    const int columns = qMax(1, (view.width() - TileGeometry::Spacing) / (tile.width() + TileGeometry::Spacing));
    const int firstLine = qMax(0, verticalOffset() / qMax(1, step) - 1);
    int row = qMin(count - 1, firstLine * columns);
    const int lastLine = (verticalOffset() + view.height()) / qMax(1, step) + 1;
    const int end = qMin(count, (lastLine + 1) * columns);
    for (; row < end; ++row) {
        if (visualRect(m_model->index(row)).intersects(view))
            rows << row;
    }
    return rows;
}

void LibraryGridView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    rowsLeftOrEntered();
}

void LibraryGridView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    scheduleCheck();
}

void LibraryGridView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // The cheap tests come first, as working out a look costs more. Stopping is not handled here:
    // tick() notices when nothing runs any more.
    QListView::dataChanged(topLeft, bottomRight, roles);
    // One row's look changed: only it can start the animation.
    if (!m_timer && topLeft == bottomRight && isRowVisible(topLeft.row())
        && m_model->lookAt(topLeft.row()).isAnimating())
        updateAnimation();
}

void LibraryGridView::reset()
{
    QListView::reset();
    scheduleCheck();
}

void LibraryGridView::rowsLeftOrEntered()
{
    // Scrolling calls this at every step, so the visible rows are gathered only when there are
    // looks to drop.
    if (m_model->hasLookOverrides()) {
        const QList<int> rows = visibleRows();
        m_model->dropLookOverridesExcept([&rows](int row) { return rows.contains(row); });
    }
    scheduleCheck();
}

// Merges the many calls of one scroll or resize into a single check on the main queue, which runs
// after the present event is dealt with.
void LibraryGridView::scheduleCheck()
{
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QPointer<LibraryGridView> guard(this);
    DispatchQueue::main().async([guard] {
        if (!guard)
            return;
        // Cleared before the check, so that a request made during it queues another instead of
        // being lost.
        guard->m_checkQueued = false;
        guard->updateAnimation();
    });
}

void LibraryGridView::updateAnimation()
{
    bool animating = false;
    for (int row : visibleRows()) {
        if (m_model->lookAt(row).isAnimating()) {
            animating = true;
            break;
        }
    }
    // Acts only on a change: a running timer is not started twice, and a stopped one is not
    // cancelled. At 83 ms it ticks about 12 times a second.
    if (animating && !m_timer) {
        QPointer<LibraryGridView> guard(this);
        m_timer = Scheduler::shared().every(AnimationIntervalMs, [guard] {
            if (guard)
                guard->tick();
        });
    } else if (!animating && m_timer) {
        Scheduler::shared().cancel(m_timer);
        m_timer = 0;
    }
}

void LibraryGridView::tick()
{
    // Set before the updates, so that all tiles painted for this tick share one time and stay in
    // step.
    m_delegate->setAnimationTime(Scheduler::shared().now());
    bool any = false;
    for (int row : visibleRows()) {
        if (m_model->lookAt(row).isAnimating()) {
            update(m_model->index(row));
            any = true;
        }
    }
    // A look can stop animating without a scroll, resize or reset to queue a check, so the tick
    // ends its own timer.
    if (!any) {
        Scheduler::shared().cancel(m_timer);
        m_timer = 0;
    }
}

std::optional<CustomLibraryCell> LibraryGridView::itemAtIndex(int row) const
{
    if (!isRowVisible(row) || m_model->lookAt(row).kind != TileKind::Product)
        return std::nullopt;
    // The tile is made from a row number, not a product id, so it should be used before the list
    // is replaced.
    return CustomLibraryCell(m_model, row);
}

std::optional<CustomLibraryFolderCell> LibraryGridView::folderItemAtIndex(int row) const
{
    if (!isRowVisible(row) || m_model->lookAt(row).kind != TileKind::Folder)
        return std::nullopt;
    return CustomLibraryFolderCell(m_model, row);
}

std::optional<CustomLibraryCell> LibraryGridView::tileForProduct(const QString &productID) const
{
    const int row = m_model->rowOf(productID);
    // A product that is listed but scrolled away gives none, just like an unknown one.
    return row < 0 ? std::nullopt : itemAtIndex(row);
}

void LibraryGridView::updateProgressBar(float progress, const QString &productID)
{
    std::optional<CustomLibraryCell> tile = tileForProduct(productID);
    if (!tile)
        return;
    // Starts from the present look, so that title, buttons and state stay as they are while the
    // ring moves.
    TileLook look = tile->look();
    look.ringValue = double(progress);
    look.maskHidden = false;
    look.ringHidden = false;
    // This image name is what spokenState() takes for a running download and tileButtons() for a
    // button that cancels.
    if (look.stateWord == QLatin1String("pause_download"))
        look.downloadImage = QStringLiteral("pause_download");
    tile->setLook(look);
}

void LibraryGridView::hideBookDownloadingProgressAndArchive(const QString &productID)
{
    if (std::optional<CustomLibraryCell> tile = tileForProduct(productID))
        tile->hideBookDownloadingProgressAndArchive();
}
