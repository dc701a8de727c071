#include "shelf/ShelfScreens.h"

#include "app/AppDelegate.h"
#include "ui/ViewController.h"

namespace {

template <typename Screen>
Screen *topAs()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : dynamic_cast<Screen *>(stack.last());
}

} // namespace

namespace ShelfScreens {

LibraryScreen *libraryOnTop()
{
    return topAs<LibraryScreen>();
}

FolderBrowserScreen *folderBrowserOnTop()
{
    return topAs<FolderBrowserScreen>();
}

ProductDetailScreen *productDetailOnTop(const QString &productID)
{
    ProductDetailScreen *detail = topAs<ProductDetailScreen>();
    return detail && detail->selectedProductID() == productID ? detail : nullptr;
}

LibraryScreen *libraryInStack()
{
    for (ViewController *controller : AppDelegate::sharedDelegate()->mainNavigationController()) {
        if (auto *library = dynamic_cast<LibraryScreen *>(controller))
            return library;
    }
    return nullptr;
}

} // namespace ShelfScreens
