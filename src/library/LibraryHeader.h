#pragma once

#include "shelf/ShelfScreens.h"

#include <functional>

class QWidget;

// The library window's header bar, as the window sees it: set up once on
// the first appearance, rebuilt when the options may have changed, and the
// sync spin of ShelfHeaderView. The header bar itself is made elsewhere and
// installed with setLibraryHeaderMaker(); until then the window shows a
// plain bar.
class LibraryHeader : public ShelfHeaderView
{
public:
    // The bar's widget, which the window places in its header box.
    virtual QWidget *view() = 0;
    virtual void configureHeaderOptions() = 0;
    virtual void updateHeaderBarOptions() = 0;
};

// Makes the header bar of a new library window; `parent` is the header box.
using LibraryHeaderMaker = std::function<LibraryHeader *(QWidget *parent)>;
void setLibraryHeaderMaker(LibraryHeaderMaker maker);
LibraryHeader *makeLibraryHeader(QWidget *parent);
