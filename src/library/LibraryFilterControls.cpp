// The library window's sort choice, search field, filter panel, applied-filter
// strip and resource tabs.
#include "library/LibraryViewController.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "library/LibraryGridView.h"
#include "library/filters/FilterViewController.h"
#include "library/filters/FiltersScrollView.h"
#include "shelf/BookshelfManager.h"
#include "ui/DesktopKeys.h"
#include "ui/Storyboard.h"
#include "ui/ViewCustom.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>

void LibraryViewController::connectFilterControls()
{
    // activated() comes from the user's choice only, so refilling the box in
    // featureConfigurations() does not refresh the shelf.
    connect(btnSortOptionsLibraryProducts, &QComboBox::activated, this, [this] { btnSortByProductsPressed(); });
    connect(btnFilterProducts, &QPushButton::clicked, this, [this] { btnFilterProductsPressed(); });
    // Every change of the text, typed or not, with no delay.
    connect(searchFieldLibraryProducts, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(btnClassResources, &QPushButton::clicked, this, [this] { btnClassResourceTypeClicked(); });
    connect(btnSharedResources, &QPushButton::clicked, this, [this] { btnSharedResourceTypeClicked(); });
    // The desktop's find key goes to the search, while the library is the
    // screen on top and shows it.
    auto *find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // The shortcut's context limits it to key presses with the focus in this window's controller
    // or its children; the checks then leave out a covered library and a hidden or disabled field.
    connect(find, &QShortcut::activated, this, [this] {
        if (DesktopKeys::escapeTarget(window()) == this && searchFieldLibraryProducts->isVisible()
            && searchFieldLibraryProducts->isEnabled()) {
            searchFieldLibraryProducts->setFocus(Qt::ShortcutFocusReason);
            // With the old text selected, typing replaces it.
            searchFieldLibraryProducts->selectAll();
        }
    });
}

void LibraryViewController::btnSortByProductsPressed()
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    // Set before updateBookshelf(), so that the refresh already finds the new sort type. The
    // displayed text itself is the type, as in featureConfigurations().
    shelf->setBookShelfDataDefaultSortType(btnSortOptionsLibraryProducts->currentText());
    Custom::customizedResignFirstResponder(searchFieldLibraryProducts);
    shelf->updateBookshelf();
}

// Toggles the panel. A running sync only keeps it from opening: an open panel still closes, and
// with none open the call merely lays the content out again.
void LibraryViewController::btnFilterProductsPressed()
{
    if (!filterViewController && !TavrixManager::singletonInstance()->isSynchingInProgress()) {
        Custom::customizedResignFirstResponder(searchFieldLibraryProducts);
        Storyboard *board = AppDelegate::sharedDelegate()->mainStoryboard();
        ViewController *made = board ? board->instantiateControllerWithIdentifier(QStringLiteral("FilterViewController")) : nullptr;
        if (auto *panel = qobject_cast<FilterViewController *>(made)) {
            filterViewController = panel;
            // The new parent owns the panel from here on. Setting a parent hides a widget, hence
            // the show() after it.
            panel->setParent(this);
            panel->setFilterMenudelegate(this);
            panel->setGeometry(0, boxLibraryContent->y(), FilterPanelWidth, boxLibraryContent->height());
            panel->show();
            panel->raise();
        } else {
            qWarning() << "The storyboard has no filter panel";
            // Either null or a controller of another type, which nobody has taken over yet.
            delete made;
        }
    } else if (FilterViewController *panel = filterViewController) {
        // Cleared first, so that the member no longer names the panel while it is being removed;
        // the geometry below also tells from it whether a panel is open.
        filterViewController = nullptr;
        panel->removeFromSuperview();
    }
    // The content box starts where the panel ends (at 0 without a panel).
    const int x = filterViewController ? filterViewController->x() + filterViewController->width() : 0;
    // The right edge stays at the window's edge: in a window 1000 wide, a panel 300 wide gives x =
    // 300 and a content width of 700.
    boxLibraryContent->setGeometry(x, boxLibraryContent->y(), width() - x, boxLibraryContent->height());
    layoutContent();
}

// Takes its top and height from the content box, so that box has to be placed first.
void LibraryViewController::layoutFilterPanel()
{
    if (filterViewController)
        filterViewController->setGeometry(0, boxLibraryContent->y(), FilterPanelWidth, boxLibraryContent->height());
}

void LibraryViewController::controlTextDidChange()
{
    BookshelfManager::singletonInstance()->updateBookshelf();
}

void LibraryViewController::dismissSearchBar()
{
    if (searchFieldLibraryProducts->text().isEmpty())
        return;
    {
        // The sync that asked for this refreshes the shelf itself.
        const QSignalBlocker quiet(searchFieldLibraryProducts);
        // Unblocked, the change would reach controlTextDidChange() and update the shelf. The
        // blocker ends with this scope, so later typing is heard again.
        searchFieldLibraryProducts->clear();
    }
    Custom::customizedResignFirstResponder(searchFieldLibraryProducts);
}

void LibraryViewController::updateFilters()
{
    updateFilterScrollerView();
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    // The folder is reset before the update, so the shelf refreshes with the new filters and no
    // parent folder set.
    shelf->setCurrentFolderParentId(QString());
    shelf->updateBookshelf();
    if (filterViewController)
        filterViewController->tableDynamicFilters()->reloadData();
}

void LibraryViewController::updateFilterScrollerView()
{
    // The strip is made on first use and reused afterwards; later calls only reload it and set
    // whether it shows.
    auto *strip = qobject_cast<FiltersScrollView *>(filtersScrollView.data());
    if (!strip) {
        strip = new FiltersScrollView(QRect(0, 0, boxLibraryContent->width(), FiltersScrollView::StripHeight), boxLibraryContent);
        strip->delegate = this;
        filtersScrollView = strip;
    }
    strip->reloadData();
    strip->setHidden(TavrixManager::singletonInstance()->dicFilterSelectionInfo().isEmpty());
    strip->raise();
    // Comes last, since the strip may just have appeared or vanished.
    layoutContent();
}

void LibraryViewController::layoutFilterStrip(bool optionsShown)
{
    if (filtersScrollView) {
        // The strip sits below the resource tabs when they are shown: with a tab box 40 high it
        // starts at 40, otherwise at 0.
        filtersScrollView->setGeometry(0, optionsShown ? boxContentOptions->height() : 0, boxLibraryContent->width(),
                                       FiltersScrollView::StripHeight);
    }
}

void LibraryViewController::btnClassResourceTypeClicked()
{
    // The type goes in first, because the tabs' look is read back from the shelf: 0 selects this
    // tab, 2 the shared one.
    BookshelfManager::singletonInstance()->setSelectedResourceType(0);
    manageSelectionDeselectionstateofResourceType();
    BookshelfManager::singletonInstance()->updateBookshelf();
}

void LibraryViewController::btnSharedResourceTypeClicked()
{
    BookshelfManager::singletonInstance()->setSelectedResourceType(2);
    manageSelectionDeselectionstateofResourceType();
    BookshelfManager::singletonInstance()->updateBookshelf();
}

// Returns whether the key was used here. The search field comes before the panel, so with the
// focus in an empty search the panel is not touched.
bool LibraryViewController::escapeKeyPressed()
{
    // Escape in the search empties it; the focus stays there.
    if (searchFieldLibraryProducts->hasFocus()) {
        if (searchFieldLibraryProducts->text().isEmpty())
            return false;
        // Signals are not blocked here, unlike in dismissSearchBar(): the change itself refreshes
        // the shelf.
        searchFieldLibraryProducts->clear();
        return true;
    }
    if (!filterViewController)
        return false;
    // Read before the panel closes, as its removal can take the focus away from the widget inside
    // it.
    QWidget *focused = window()->focusWidget();
    const bool focusInPanel = focused && filterViewController->isAncestorOf(focused);
    // A panel is known to be open at this point, so the toggle can only close it.
    btnFilterProductsPressed();
    // The keyboard goes on from the button that opened the panel.
    if (focusInPanel)
        btnFilterProducts->setFocus(Qt::TabFocusReason);
    return true;
}
