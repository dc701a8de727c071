/*
 * Lets callers read and change one grid tile through a light handle that stores no look of its
 * own. Each look operation of the product tile copies the row's current look, changes the copy
 * with a shared apply function and writes it back to LibraryGridModel as an override. Product
 * records, settings and preprocessing messages are fetched from the managers anew on each call.
 */
#include "library/CustomLibraryCell.h"

#include "app/TavrixManager.h"
#include "library/LibraryGridModel.h"
#include "shelf/BookshelfManager.h"

namespace {

QVariantMap recordOf(const QString &productID)
{
    return BookshelfManager::singletonInstance()->productRecord(productID);
}

} // namespace

// A persistent index follows its row when rows are inserted or moved and turns invalid when the
// row is removed. A null model gives an invalid handle.
LibraryTileHandle::LibraryTileHandle(LibraryGridModel *model, int row)
    : m_model(model)
    , m_index(model ? model->index(row) : QModelIndex())
{
}

bool LibraryTileHandle::isValid() const
{
    return m_model && m_index.isValid();
}

QString LibraryTileHandle::tag() const
{
    return isValid() ? m_model->productIDAt(m_index.row()) : QString();
}

TileLook LibraryTileHandle::look() const
{
    return isValid() ? m_model->lookAt(m_index.row()) : TileLook();
}

void CustomLibraryCell::setLook(const TileLook &look)
{
    // On an invalid handle the operations below still work on a default look, and it is dropped
    // here.
    if (isValid())
        m_model->setLookOverride(m_index.row(), look);
}

void CustomLibraryCell::manageCellFrame()
{
    TileLook changed = look();
    applyCellFrame(changed,
                   TavrixManager::boolValue(TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo"))));
    setLook(changed);
}

void CustomLibraryCell::showProgressBar()
{
    TileLook changed = look();
    applyProgressBar(changed, recordOf(tag()));
    setLook(changed);
}

void CustomLibraryCell::showMessage(const QString &message, bool animate)
{
    TileLook changed = look();
    applyShowMessage(changed, message, animate, BookshelfManager::singletonInstance()->dicPreprocessingMessage());
    setLook(changed);
}

void CustomLibraryCell::hideMessage()
{
    TileLook changed = look();
    applyHideMessage(changed, BookshelfManager::singletonInstance()->dicPreprocessingMessage());
    setLook(changed);
}

void CustomLibraryCell::removeMaskImage()
{
    TileLook changed = look();
    applyRemoveMaskImage(changed, recordOf(tag()));
    setLook(changed);
}

void CustomLibraryCell::hideBookDownloadingProgressAndArchive()
{
    TileLook changed = look();
    applyDownloadReset(changed, recordOf(tag()));
    setLook(changed);
}

void CustomLibraryCell::setNeedsDisplay()
{
    // The stored look is unchanged; announcing LookRole makes attached views draw the row again.
    if (isValid())
        emit m_model->dataChanged(m_index, m_index, {LibraryGridModel::LookRole});
}
