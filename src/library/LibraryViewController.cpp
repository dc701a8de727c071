// The library window's set-up, look and layout.
#include "library/LibraryViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/LibraryGridView.h"
#include "library/LibraryTileDelegate.h"
#include "library/TileGeometry.h"
#include "library/filters/FilterViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "ui/ScreenAccessible.h"
#include "ui/ViewCustom.h"
#include "app/Utility.h"

#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The header and sub-header are stacked, so the content box starts at 70 + 56 = 126. A control 30
// high is centred in the sub-header at y = (56 - 30) / 2 = 13.
constexpr int kHeaderHeight = 70;
constexpr int kSubHeaderHeight = 56;
constexpr int kOptionsHeight = 50;
constexpr int kSearchWidth = 260;
constexpr int kControlHeight = 30;

// The same colour stands as text, rgb(65, 122, 153), in the style sheet of viewResourceType. The
// two have to change together.
QColor accent(qreal alpha = 1.0)
{
    return QColor::fromRgbF(65 / 255.0f, 122 / 255.0f, 153 / 255.0f, float(alpha));
}

// The name is what the "#name" selectors in themeConfigurations match, so a box renamed here alone
// loses its background and border. The parent owns the frame.
QFrame *box(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

// Sets both roles because a label draws its text with WindowText and a line edit with Text, which
// lets one helper serve both.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

LibraryViewController::LibraryViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("LibraryViewController"));
}

LibraryViewController::~LibraryViewController() = default;

void LibraryViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    addInterfaceContent();
}

// Makes the outlets first, then sets their texts, and only then themes, connects and lays them
// out. themeConfigurations and layoutViews use the outlets without null checks, so they must stay
// behind the creation of every widget they touch.
void LibraryViewController::addInterfaceContent()
{
    setAutoFillBackground(true);

    boxLibraryHeader = box(this, "boxLibraryHeader");
    headerBar = makeLibraryHeader(boxLibraryHeader);
    btnTavrixLogo = new QPushButton(boxLibraryHeader);
    btnTavrixLogo->setObjectName(QStringLiteral("btnTavrixLogo"));
    btnTavrixLogo->setFlat(true);

    boxLibrarySubHeader = box(this, "boxLibrarySubHeader");
    labelLibraryHeaderTitle = new QLabel(boxLibrarySubHeader);
    labelLibraryHeaderTitle->setObjectName(QStringLiteral("labelLibraryHeaderTitle"));
    btnFilterProducts = new QPushButton(boxLibrarySubHeader);
    btnFilterProducts->setObjectName(QStringLiteral("btnFilterProducts"));
    btnFilterProducts->setFlat(true);
    searchBox = box(boxLibrarySubHeader, "searchBox");
    searchFieldLibraryProducts = new QLineEdit(searchBox);
    searchFieldLibraryProducts->setObjectName(QStringLiteral("searchFieldLibraryProducts"));
    searchFieldLibraryProducts->setFrame(false);
    searchFieldLibraryProducts->setClearButtonEnabled(true);
    labelSortByProducts = new QLabel(boxLibrarySubHeader);
    labelSortByProducts->setObjectName(QStringLiteral("labelSortByProducts"));
    btnSortOptionsLibraryProducts = new QComboBox(boxLibrarySubHeader);
    btnSortOptionsLibraryProducts->setObjectName(QStringLiteral("btnSortOptionsLibraryProducts"));
    ScreenAccessible::hideRowsWhileClosed(btnSortOptionsLibraryProducts);

    boxLibraryContent = box(this, "boxLibraryContent");
    boxContentOptions = box(boxLibraryContent, "boxContentOptions");
    viewResourceType = box(boxContentOptions, "viewResourceType");
    btnClassResources = new QPushButton(viewResourceType);
    btnClassResources->setObjectName(QStringLiteral("btnClassResources"));
    btnSharedResources = new QPushButton(viewResourceType);
    btnSharedResources->setObjectName(QStringLiteral("btnSharedResources"));

    // The grid fills the content box; the no-content message lies above it.
    libraryCollectionView = new LibraryGridView(boxLibraryContent);
    libraryCollectionView->setObjectName(QStringLiteral("libraryCollectionView"));
    labelNoContentAvailable = new QLabel(boxLibraryContent);
    labelNoContentAvailable->setObjectName(QStringLiteral("labelNoContentAvailable"));
    labelNoContentAvailable->setAlignment(Qt::AlignCenter);
    labelNoContentAvailable->setWordWrap(true);
    // Besides hiding the label, the explicit call marks it as hidden on purpose, which is what the
    // loop at the end of this method tests before it shows a child.
    labelNoContentAvailable->hide();
    labelNoContentAvailable->raise();

    labelNoContentAvailable->setText(CustomLocalizedString(QStringLiteral("ID_NO_CONTENT")));
    labelLibraryHeaderTitle->setText(CustomLocalizedString(QStringLiteral("ID_LABEL_SCREEN_TITLE_LIBRARY")));
    btnFilterProducts->setText(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_FILTER")));
    labelSortByProducts->setText(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_SORT_BY")));
    // A screen reader names the sort by the label it is the buddy of (on
    // Linux a combo box's own name is its value: a name set on it is never
    // heard) and finds no value of a closed box to speak: the label's name
    // carries the order chosen.
    labelSortByProducts->setBuddy(btnSortOptionsLibraryProducts);
    const auto nameSort = [this] {
        labelSortByProducts->setAccessibleName(labelSortByProducts->text() + u' ' + btnSortOptionsLibraryProducts->currentText());
    };
    connect(btnSortOptionsLibraryProducts, &QComboBox::currentTextChanged, this, nameSort);
    // The signal reports only later changes, so the name is set once by hand. While the box has no
    // entries, the name is the caption and a trailing space.
    nameSort();
    libraryCollectionView->setAccessibleName(labelLibraryHeaderTitle->text());
    const QPixmap logo = Custom::imageNamed(QStringLiteral("header_logo.png"));
    btnTavrixLogo->setIcon(QIcon(logo));
    // The picture is the program's name; here it leads nowhere.
    btnTavrixLogo->setAccessibleName(TavrixManager::singletonInstance()->strAppName());
    // The pixel size is divided by the picture's ratio to get layout units: a picture of 320 x 88
    // pixels at ratio 2 gives an icon of 160 x 44. A missing picture leaves the size invalid, and
    // the button falls back to its style's icon size.
    btnTavrixLogo->setIconSize(logo.isNull() ? QSize() : logo.size() / logo.devicePixelRatio());
    btnClassResources->setText(CustomLocalizedString(QStringLiteral("ID_CLASS_FILES_FILTER_TEXT")));
    btnSharedResources->setText(CustomLocalizedString(QStringLiteral("ID_SHARED_FILES_FILTER_TEXT")));

    themeConfigurations();
    connectFilterControls();
    connectTileActions(libraryCollectionView);
    layoutViews();
    // The view may be built while the window is already on screen: children
    // made then stay hidden until shown, except those hidden on purpose.
    for (QWidget *child : findChildren<QWidget *>()) {
        // Never a window among them (a combo box's list): shown, it
        // would be an open popup that takes the next click.
        if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    }
}

void LibraryViewController::themeConfigurations()
{
    // Each rule is bound to an object name. A bare background or border rule would also apply to
    // the labels and buttons inside the box.
    boxLibraryHeader->setStyleSheet(QStringLiteral("#boxLibraryHeader { background: white; border: none; }"));
    boxLibrarySubHeader->setStyleSheet(
        QStringLiteral("#boxLibrarySubHeader { background: rgb(245, 245, 245); border: 1px solid black; }"));
    boxContentOptions->setStyleSheet(QStringLiteral("#boxContentOptions { background: white; }"));
    boxLibraryContent->setStyleSheet(QStringLiteral("#boxLibraryContent { background: white; }"));

    labelLibraryHeaderTitle->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 17));
    setTextColor(labelLibraryHeaderTitle, accent());

    setTextColor(searchFieldLibraryProducts, accent());
    viewResourceType->setStyleSheet(
        QStringLiteral("#viewResourceType { border: 1px solid rgb(65, 122, 153); border-radius: 4px; background: white; }"));
    // The placeholder in the accent colour at 0.7.
    QPalette searchPalette = searchFieldLibraryProducts->palette();
    // The palette was read back after setTextColor, so the accent text colour survives when the
    // placeholder colour is added and the palette is set again.
    searchPalette.setColor(QPalette::PlaceholderText, accent(0.7));
    searchFieldLibraryProducts->setPalette(searchPalette);
    searchFieldLibraryProducts->setPlaceholderText(CustomLocalizedString(QStringLiteral("ID_SEARCH_PLACEHOLDER")));
    searchFieldLibraryProducts->setAccessibleName(searchFieldLibraryProducts->placeholderText());
    searchFieldLibraryProducts->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 12));
    searchBox->setStyleSheet(QStringLiteral("#searchBox { background: white; }"));

    // The effect fades the whole label, whatever colour its text has. setGraphicsEffect hands its
    // ownership to the label.
    auto *opacity = new QGraphicsOpacityEffect(labelNoContentAvailable);
    opacity->setOpacity(0.8);
    labelNoContentAvailable->setGraphicsEffect(opacity);
    labelNoContentAvailable->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));

    const QPixmap filterIcon = Custom::imageNamed(QStringLiteral("filter_icon.png"));
    btnFilterProducts->setIcon(QIcon(filterIcon));
    btnFilterProducts->setLayoutDirection(Qt::LeftToRight); // image left of the title
    Utility::setButtonTitleTextColor(accent(), btnFilterProducts, Fonts::font(QStringLiteral("SFUIText-Medium"), 14));

    labelSortByProducts->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 14));
    setTextColor(labelSortByProducts, accent());
    btnSortOptionsLibraryProducts->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 14));
    Utility::addTopBorderOnView(searchBox, accent());
}

// The first appearance configures the header and the feature switches. Later ones only reload the
// grid's model and leave that set-up as it is. Both expect addInterfaceContent to have run, since
// headerBar and the grid are used unchecked.
void LibraryViewController::viewWillAppear()
{
    BookshelfManager::singletonInstance()->setCurrentFolderParentId(QString());
    if (!m_isViewDidLoadInvoked) {
        // Set before the calls below, so whatever they run already gets true from
        // isViewDidLoadInvoked().
        m_isViewDidLoadInvoked = true;
        headerBar->view()->setGeometry(boxLibraryHeader->rect());
        headerBar->configureHeaderOptions();
        featureConfigurations();
    } else {
        gridModel()->reload();
    }
}

void LibraryViewController::viewDidAppear()
{
    // Tab starts at the header when nothing in the window has the focus.
    QWidget *focused = window()->focusWidget();
    // A focus widget that is no longer visible counts as none. The focus goes to the controller
    // itself, not to one of its controls.
    if (!focused || !focused->isVisible())
        setFocus(Qt::OtherFocusReason);
}

QWidget *LibraryViewController::initialFocusWidget() const
{
    // A hidden or empty grid has no tile for the keyboard to land on, so the base class chooses
    // then.
    if (libraryCollectionView && libraryCollectionView->isVisible() && libraryCollectionView->model()->rowCount() > 0)
        return libraryCollectionView;
    return ViewController::initialFocusWidget();
}

// Gathers the stops box by box and sorts only within a box, so a control never moves ahead of one
// in an earlier box, wherever it lies on screen. The order follows the current geometry and has to
// be asked for again after a layout change.
QList<QWidget *> LibraryViewController::tabStops() const
{
    const auto inBox = [this](QWidget *box, bool byRow) {
        QList<QWidget *> found;
        // The filter panel's pointer is null while it is closed, and a hidden box adds no stops
        // either.
        if (!box || box->isHidden())
            return found;
        if (takesTab(box))
            found << box;
        // findChildren goes down through all levels, so controls in nested boxes, such as the two
        // resource tabs, are found from the outer box.
        for (QWidget *child : box->findChildren<QWidget *>()) {
            if (takesTab(child))
                found << child;
        }
        // A bar is read left to right, a panel top to bottom.
        std::stable_sort(found.begin(), found.end(), [this, byRow](QWidget *a, QWidget *b) {
            // The controls have different parents, so their own positions can't be compared. Both
            // are mapped to this controller first.
            const QPoint pa = a->mapTo(this, QPoint(0, 0));
            const QPoint pb = b->mapTo(this, QPoint(0, 0));
            // In a bar only x counts, because controls of different heights start at different y
            // although they stand in one row. Equal x keeps the order in which the controls were
            // found, as the sort is stable.
            if (byRow)
                return pa.x() < pb.x();
            // The two tabs share the same y, so x puts the class tab before the shared one. The
            // grid starts lower and follows them.
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return found;
    };
    QList<QWidget *> stops = inBox(boxLibraryHeader, true);
    stops << inBox(boxLibrarySubHeader, true);
    stops << inBox(filterViewController.data(), false);
    stops << inBox(boxLibraryContent, false);
    return stops;
}

void LibraryViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // A resize can arrive before addInterfaceContent has run. The header box stands for all the
    // outlets here, as they are made together.
    if (boxLibraryHeader)
        layoutViews();
}

// Places the outer boxes from the window's size and then their contents, which read the boxes' new
// geometry. It can be run again at any time once the outlets exist.
void LibraryViewController::layoutViews()
{
    const int w = width();
    boxLibraryHeader->setGeometry(0, 0, w, kHeaderHeight);
    headerBar->view()->setGeometry(boxLibraryHeader->rect());
    btnTavrixLogo->setGeometry(16, (kHeaderHeight - 44) / 2, 160, 44);
    // The header bar's view fills the same box, so the logo has to be kept on top of it.
    btnTavrixLogo->raise();
    boxLibrarySubHeader->setGeometry(0, kHeaderHeight, w, kSubHeaderHeight);
    // The left edge is read back, not reset, so a content box that was moved right keeps its
    // offset and gives up width instead: at x = 320 in a window 1200 wide it becomes 880 wide. In
    // a window lower than 126 the height stops at 0.
    boxLibraryContent->setGeometry(boxLibraryContent->x(), kHeaderHeight + kSubHeaderHeight, w - boxLibraryContent->x(),
                                   qMax(0, height() - kHeaderHeight - kSubHeaderHeight));
    layoutSubHeader();
    layoutContent();
    layoutFilterPanel();
}

void LibraryViewController::layoutSubHeader()
{
    const int w = width();
    const int y = (kSubHeaderHeight - kControlHeight) / 2;
    // The width comes from the text, so a longer translation pushes the filter button to the right
    // instead of being cut.
    labelLibraryHeaderTitle->setGeometry(20, y, labelLibraryHeaderTitle->sizeHint().width() + 4, kControlHeight);
    // QRect::right() is the last column inside the title, so the visible gap is 23: a title at 20
    // that is 100 wide ends in column 119, and the button starts at 143.
    btnFilterProducts->setGeometry(labelLibraryHeaderTitle->geometry().right() + 24, y,
                                   btnFilterProducts->sizeHint().width() + 12, kControlHeight);

    // The right-hand controls are placed from the window's edge inwards. With a width of 1000, a
    // popup of 150 and a caption of 80, the popup starts at 840, the caption at 752 and the search
    // box at 482. With the sort controls hidden, the search box starts at 730.
    const int popupWidth = qMax(150, btnSortOptionsLibraryProducts->sizeHint().width());
    btnSortOptionsLibraryProducts->setGeometry(w - 10 - popupWidth, y, popupWidth, kControlHeight);
    const int captionWidth = labelSortByProducts->sizeHint().width() + 4;
    labelSortByProducts->setGeometry(btnSortOptionsLibraryProducts->x() - 8 - captionWidth, y, captionWidth, kControlHeight);
    // The search box ends 10 points left of the sort caption, or 10 points
    // from the right edge when the sort controls are hidden.
    const int searchX = m_sortShown ? labelSortByProducts->x() - kSearchWidth - 10 : w - kSearchWidth - 10;
    searchBox->setGeometry(searchX, y, kSearchWidth, kControlHeight);
    // The field is a child of the search box, so it is placed from rect(), which starts at 0, 0,
    // and not from geometry(). In the box of 260 x 30 it gets 250 x 28 at 6, 2.
    searchFieldLibraryProducts->setGeometry(searchBox->rect().adjusted(6, 2, -4, 0));
}

void LibraryViewController::layoutContent()
{
    const QRect content = boxLibraryContent->rect();
    // isHidden() asks for the strip's own state, so the result doesn't depend on whether the
    // window is on screen.
    const bool options = !boxContentOptions->isHidden();
    boxContentOptions->setGeometry(0, 0, content.width(), kOptionsHeight);
    // Both tabs as wide as the longer title needs, 170 points at least.
    int tabWidth = 170;
    for (QPushButton *tab : {btnClassResources, btnSharedResources})
        tabWidth = qMax(tabWidth, tab->sizeHint().width() + 8);
    // Centres the pair. If the longer title needs 190, each tab gets 198 and the frame 396, which
    // starts at 302 in a content box 1000 wide.
    viewResourceType->setGeometry((content.width() - 2 * tabWidth) / 2, (kOptionsHeight - 32) / 2, 2 * tabWidth, 32);
    // The tabs leave the frame's border of one pixel free on all sides. With a tabWidth of 198,
    // the first covers columns 1 to 197 and the second 198 to 394, and column 395 is left for the
    // right border.
    btnClassResources->setGeometry(1, 1, tabWidth - 1, 30);
    btnSharedResources->setGeometry(tabWidth, 1, tabWidth - 1, 30);

    layoutFilterStrip(options);
    // The grid takes what the options strip and the applied-filter strip
    // leave, at the bottom of the content box.
    int gridHeight = content.height();
    if (options)
        gridHeight -= boxContentOptions->height();
    // The strip's pointer is null until a strip is made and again once it is destroyed. Like a
    // hidden strip, it then takes nothing from the grid.
    if (filtersScrollView && !filtersScrollView->isHidden())
        gridHeight -= filtersScrollView->height();
    // In a very low window the strips can need more than there is, and a negative height must not
    // reach setGeometry.
    gridHeight = qMax(0, gridHeight);
    // Anchored to the bottom edge: in a content box 600 high with options of 50 and a filter strip
    // of 40, the grid is 510 high and starts at 90.
    libraryCollectionView->setGeometry(0, content.height() - gridHeight, content.width(), gridHeight);
    labelNoContentAvailable->setGeometry(libraryCollectionView->geometry().adjusted(40, 0, -40, 0));
}
