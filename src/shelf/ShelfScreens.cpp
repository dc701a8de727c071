/*
 * Finds the screen the shelf should talk to by asking the controller stack for its topmost or
 * first screen of an interface type; callers must check the returned pointer, which is null when
 * none matches.
 */
#include "shelf/ShelfScreens.h"

#include "ui/ScreenStack.h"

namespace ShelfScreens {

LibraryScreen *libraryOnTop()
{
    return ScreenStack::topmostScreen<LibraryScreen>();
}

FolderBrowserScreen *folderBrowserOnTop()
{
    return ScreenStack::topmostScreen<FolderBrowserScreen>();
}

ProductDetailScreen *productDetailOnTop(const QString &productID)
{
    ProductDetailScreen *detail = ScreenStack::topmostScreen<ProductDetailScreen>();
    return detail && detail->selectedProductID() == productID ? detail : nullptr;
}

ProductDetailScreen *productDetailOnTop()
{
    return ScreenStack::topmostScreen<ProductDetailScreen>();
}

LibraryScreen *libraryInStack()
{
    return ScreenStack::firstScreen<LibraryScreen>();
}

} // namespace ShelfScreens
