// The shared chooser, its option list and its open panels.
#include "account/BrowseMedia_VC.h"

#include "account/CaptureManagerDelegate.h"
#include "app/AppDelegate.h"
#include "app/Language.h"
#include "platform/FilePanel.h"
#include "ui/Fonts.h"
#include "util/DispatchQueue.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The options from the keyboard: the arrows move the current option without
// choosing it (a selection chooses); Return, Enter or Space choose it.
class OptionKeys : public QObject
{
public:
    // The list is also the parent, so the filter is deleted together with it and m_list stays
    // valid as long as the filter lives.
    explicit OptionKeys(QListWidget *list)
        : QObject(list)
        , m_list(list)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_list || event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Arrow keys can carry the keypad modifier, so it is masked out; a key with Shift, Ctrl or
        // the like is left to the list. An empty list stops here too, or End would give row -1.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || m_list->count() == 0)
            return false;
        const int current = m_list->currentRow();
        int to = -1;
        switch (key->key()) {
        case Qt::Key_Up:
            to = qMax(0, current - 1);
            break;
        case Qt::Key_Down:
            // With two options, Down from row 1 gives qMin(1, 2) = 1: the current option stops at
            // the end and does not wrap. With no current row (-1) it goes to row 0.
            to = current < 0 ? 0 : qMin(m_list->count() - 1, current + 1);
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = m_list->count() - 1;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Selecting the item fires itemSelectionChanged, as a click does, so keyboard and
            // mouse both end in tableViewSelectionDidChange().
            if (current >= 0)
                m_list->item(current)->setSelected(true);
            return true;
        default:
            return false;
        }
        // NoUpdate moves the current row and leaves the selection alone. Selecting here would
        // choose the option as soon as an arrow reached it.
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(to, 0), QItemSelectionModel::NoUpdate);
        return true;
    }

private:
    QListWidget *m_list;
};

// A line between two options, none under the last.
class OptionSeparators : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // With two rows, row 0 tests 1 >= 2 and gets its line; row 1 tests 2 >= 2 and returns.
        if (index.row() + 1 >= index.model()->rowCount(index.parent()))
            return;
        painter->save();
        painter->setPen(QColor(0xe6, 0xe6, 0xe6));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

namespace {

// Turns null by itself when the chooser is deleted, and sharedInstance() then makes a new one.
QPointer<BrowseMedia_VC> gShared;

struct FileKind
{
    const char *type;
    QStringList extensions;
};

// One extension can stand under two kinds: "jpg" is both an image and a collaboration file. So the
// kind travels with the path and is not worked out from the file name.
const QList<FileKind> &fileKinds()
{
    static const QList<FileKind> kinds{
        {"image", {"jpg", "jpeg", "png", "JPG", "JPEG", "PNG"}},
        {"video", {"mov", "mp4", "MOV", "MP4"}},
        {"audio", {"wav", "mp3", "WAV", "MP3"}},
        {"doc", {"pdf", "PDF", "doc", "docx", "html", "HTML", "htm", "HTM", "xls", "xlsx", "XLS", "XLSX"}},
        {"collaboration",
         {"jpg", "jpeg", "png", "JPG", "JPEG", "PNG", "mov", "mp4", "MOV", "MP4", "mp3", "MP3", "mpeg", "MPEG", "bmp",
          "BMP", "avi", "ogv", "ogg", "wav", "mpg", "AVI", "OGG", "WAV", "MPG", "OGV"}},
    };
    return kinds;
}

// The kind's own word in lower case, or empty for an unknown kind.
QString kindOf(const QString &fileType)
{
    // Any letter case matches but the table's spelling comes back: "VIDEO" gives "video", so later
    // comparisons can be exact.
    for (const FileKind &kind : fileKinds()) {
        if (fileType.compare(QLatin1String(kind.type), Qt::CaseInsensitive) == 0)
            return QLatin1String(kind.type);
    }
    return QString();
}

// Pictures are decoded here, off the main thread.
DispatchQueue &decodeQueue()
{
    static DispatchQueue queue(QStringLiteral("com.Kestovine.ImageDecodeQueue"));
    return queue;
}

// The picture at `path`, turned as its camera meant it, no larger than a
// square of `side`: the crop view never shows more.
QImage decodedPicture(const QString &path, int side)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The flag is set for 270 degrees as well as 90. With a side of 400, a picture stored as 4000
    // by 3000 with a quarter turn counts as 3000 by 4000, is scaled to 300 by 400 and is turned
    // back to 400 by 300, because setScaledSize() applies before the rotation.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // A format that does not tell its size in advance gives an invalid one; the picture is then
    // read at full size.
    if (size.isValid() && (size.width() > side || size.height() > side)) {
        size.scale(side, side, Qt::KeepAspectRatio);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        reader.setScaledSize(size);
    }
    const QImage picture = reader.read();
    if (picture.isNull())
        qWarning().noquote() << "The chosen picture cannot be read:" << reader.errorString();
    return picture;
}

} // namespace

BrowseMedia_VC::BrowseMedia_VC()
    : ViewController(nullptr)
{
    setObjectName(QStringLiteral("BrowseMedia_VC"));
}

BrowseMedia_VC::~BrowseMedia_VC()
{
    qInfo().noquote() << "Dealloc";
    closeWindows();
    stopSession();
    // Both windows are held by QPointer: one that is already destroyed reads as null, and deleting
    // null does nothing.
    delete m_previewWindow;
    delete m_previewCrop;
}

// Creates the chooser on first use and again after a release. Code that only wants to look should
// ask hasSharedInstance() first.
BrowseMedia_VC *BrowseMedia_VC::sharedInstance()
{
    if (!gShared)
        gShared = new BrowseMedia_VC();
    return gShared;
}

bool BrowseMedia_VC::hasSharedInstance()
{
    return !gShared.isNull();
}

void BrowseMedia_VC::releaseSharedInstance()
{
    BrowseMedia_VC *chooser = gShared;
    if (!chooser)
        return;
    // Cleared before anything else, so that sharedInstance() makes a fresh chooser while this one
    // still finishes its work.
    gShared = nullptr;
    chooser->closeWindows();
    chooser->stopSession();
    chooser->m_released = true;
    // With work pending, the last endPendingWork() deletes the chooser instead. The deletion is
    // deferred because the caller may be one of its own methods, as panelEnded() is.
    if (chooser->m_pendingWork == 0)
        chooser->deleteLater();
}

// Each beginPendingWork() needs exactly one call of this: a missing one keeps a released chooser
// alive for good, an extra one takes the count below zero.
void BrowseMedia_VC::endPendingWork()
{
    if (--m_pendingWork == 0 && m_released)
        deleteLater();
}

QStringList BrowseMedia_VC::allowedExtensions(const QString &fileType)
{
    const QString kind = kindOf(fileType);
    for (const FileKind &entry : fileKinds()) {
        if (kind == QLatin1String(entry.type))
            return entry.extensions;
    }
    return {};
}

// A delegate that is not a QObject is returned unchecked, so it must be replaced through
// setDelegate() before it is destroyed.
CaptureManagerDelegate *BrowseMedia_VC::delegate() const
{
    // A delegate that was a QObject and is gone is no delegate.
    return m_delegateIsObject && !m_delegateObject ? nullptr : m_delegate;
}

void BrowseMedia_VC::setDelegate(CaptureManagerDelegate *delegate)
{
    m_delegate = delegate;
    // The cast goes sideways, from the interface to a QObject base the same object may also have.
    // A null delegate gives null, which clears the flag as well.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

// ---- the option list ----

void BrowseMedia_VC::viewDidLoad()
{
    // The buttons live in the capture and crop windows, titled as they are made.
    m_arrOptionMenuTitle.clear();
    // The order matters: tableViewSelectionDidChange() takes row 0 as the camera and any other row
    // as the file panel. A media type other than these two leaves the list empty.
    if (m_mediaType == Photo)
        m_arrOptionMenuTitle << CustomLocalizedString(QStringLiteral("ID_TAKE_PHOTO_LABEL"))
                             << CustomLocalizedString(QStringLiteral("ID_CHOOSE_PHOTO_LABEL"));
    else if (m_mediaType == Video)
        m_arrOptionMenuTitle << CustomLocalizedString(QStringLiteral("ID_TAKE_VIDEO_LABEL"))
                             << CustomLocalizedString(QStringLiteral("ID_CHOOSE_VIDEO_LABEL"));

    // Without this attribute a QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("BrowseMedia_VC { background: white; border-radius: 10px; }"
                                 "QListWidget { border: none; background: transparent; outline: none; }"
                                 // The transparent line keeps the padding (a rule with a border is
                                 // drawn by the style sheet); the delegate draws the separators.
                                 "QListWidget::item { color: black; padding-left: 12px; border-bottom: 1px solid transparent; }"
                                 "QListWidget::item:hover { background: #eef3fb; }"
                                 "QListWidget::item:selected { background: #dbe6f7; color: black; }"
                                 "QListWidget::item:focus { border: 2px solid rgb(0, 99, 225); }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    m_table = new QListWidget(this);
    m_table->setObjectName(QStringLiteral("browseMediaTableView"));
    m_table->setAccessibleName(CustomLocalizedString(QStringLiteral("ID_A11Y_PROFILE_PICTURE")));
    m_table->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 13));
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const QString &title : m_arrOptionMenuTitle) {
        auto *item = new QListWidgetItem(title, m_table);
        item->setSizeHint(QSize(0, RowHeight));
    }
    // setItemDelegate() takes no ownership; the table deletes the delegate because it is its
    // parent.
    m_table->setItemDelegate(new OptionSeparators(m_table));
    m_table->setFrameShape(QFrame::NoFrame);
    // Exactly the options: no strip under the last one.
    const int rows = int(m_arrOptionMenuTitle.size()) * RowHeight;
    m_table->setFixedHeight(rows);
    layout->addWidget(m_table);
    // Two options give 2 * 35 = 70, and the margins of 6 above and below make the height 82.
    setFixedSize(220, rows + layout->contentsMargins().top() + layout->contentsMargins().bottom());
    connect(m_table, &QListWidget::itemSelectionChanged, this, &BrowseMedia_VC::tableViewSelectionDidChange);
    m_table->installEventFilter(new OptionKeys(m_table));
}

void BrowseMedia_VC::focusOptions()
{
    // There is no table before the view has loaded, and no first row when the media type has no
    // options.
    if (!m_table || m_table->count() == 0)
        return;
    m_table->selectionModel()->setCurrentIndex(m_table->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    m_table->setFocus(Qt::PopupFocusReason);
}

void BrowseMedia_VC::tableViewSelectionDidChange()
{
    const QList<QListWidgetItem *> selected = m_table->selectedItems();
    // Only the Photo list acts on a choice; a change that leaves nothing selected is ignored.
    if (selected.isEmpty() || m_mediaType != Photo)
        return;
    const int row = m_table->row(selected.first());
    {
        // The same row can be chosen again next time.
        const QSignalBlocker blocker(m_table);
        m_table->clearSelection();
    }
    // The popover's slot runs within this call, so it has let go of the chooser before the camera
    // window or the file panel opens.
    emit optionChosen();
    if (row == 0)
        setupSession();
    else
        openFinderToChooseFile(QStringLiteral("image"));
}

// ---- open panels ----

void BrowseMedia_VC::openFinderToChooseFile(const QString &fileType)
{
    const QString kind = kindOf(fileType);
    if (kind.isEmpty()) {
        qWarning() << "Invalid File Type...";
        return;
    }
    // Counted before the panel opens, so a release in the meantime leaves the chooser alive to get
    // the answer. panelEnded() takes the count back.
    beginPendingWork();
    QPointer<BrowseMedia_VC> self(this);
    FilePanel::current().beginSheet(AppDelegate::sharedDelegate()->mainWindow(), allowedExtensions(kind),
                                    [self, kind](const QString &path) {
                                        if (self)
                                            self->panelEnded(kind, path);
                                    });
}

// An empty path means that nothing was chosen. Collaboration files are routed first, whatever the
// attachment source; then a source of 1 or 2 offers the file to the delegate, and a refusal falls
// through to the kind's own branch. Without a delegate the file is dropped, except that a picture
// still goes on to the crop window.
void BrowseMedia_VC::panelEnded(const QString &kind, const QString &path)
{
    // The panel lists a file whatever the letter case of its extension
    // ("Holiday.Jpg"): it counts as one of the kind's.
    const bool chosen = !path.isEmpty() && allowedExtensions(kind).contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
    if (!path.isEmpty() && !chosen)
        qWarning().noquote() << "The chosen file is not of an allowed type; nothing is done with it";
    CaptureManagerDelegate *target = delegate();
    if (!chosen) {
        // Ends the chooser when no usable picture was chosen. The panel's own work is still
        // counted, so the release only marks it, and the endPendingWork() below brings the count
        // from 1 to 0 and deletes it.
        if (kind == QLatin1String("image"))
            releaseSharedInstance();
    } else if (kind == QLatin1String("collaboration")) {
        if (target)
            target->captureManagerToCollaborationAttach(path, m_responseFunction);
    } else if ((m_attachmentSource == 1 || m_attachmentSource == 2) && target
               && target->captureManagerToVesmorAttach(path, m_responseFunction, kind, m_attachmentSource)) {
        // The source-routed receiver took it.
    } else if (kind == QLatin1String("image")) {
        // A second count for the decoding: this method gives back the panel's count at its end,
        // long before the picture may be ready.
        beginPendingWork();
        QPointer<BrowseMedia_VC> self(this);
        decodeQueue().async([self, path] {
            const QImage picture = decodedPicture(path, CropViewSide);
            DispatchQueue::main().async([self, picture] {
                if (!self)
                    return;
                // A chooser released during decoding opens no window, but its count must still end
                // or it would not be deleted.
                if (!self->m_released)
                    self->showCropWindow(picture);
                self->endPendingWork();
            });
        });
    } else if (target) {
        if (kind == QLatin1String("video"))
            target->captureManagerToCaptureVideo(path);
        else if (kind == QLatin1String("audio"))
            target->captureManagerToCaptureAudio(path);
        else
            target->captureManagerToAttachDoc(path);
    }
    endPendingWork();
}
