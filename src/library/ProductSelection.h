#pragma once

#include <QString>

class StoryboardSegue;
class ViewController;

// What a pick of a product does on either grid screen (the library window
// and the folder browser): it explains a product that is gone, shows the
// detail screen of one that is not installed, waits for a running reader
// theme, or opens the product after offering a pending content update.
// Reads the shelf record afresh on every pick. Main thread.
namespace ProductSelection {

// A tile's click or launch button, or an id from elsewhere.
void manageSelection(ViewController *screen, const QString &productID);
// Offers a pending content update, else opens the product (books through
// the reader-data sync).
void launchProductWithId(const QString &productID);
// The product detail screen over `presenter`, faded in.
void openProductDetail(ViewController *presenter, const QString &productID);
// Hands the content window the launched product's file when `segue` is
// the screen's content-window segue `identifier`.
void prepareContentWindow(StoryboardSegue *segue, const QString &identifier);

} // namespace ProductSelection
