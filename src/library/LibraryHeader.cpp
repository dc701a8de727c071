/*
 * Hands out a library window's header bar: the one from the installed maker when it yields one,
 * otherwise a plain bar whose option calls do nothing. Install the maker before a window asks, as
 * headers already made are not replaced here.
 */
#include "library/LibraryHeader.h"

#include "util/Hook.h"

#include <QWidget>

namespace {

// An empty bar: the window's header box until a header bar is installed.
class PlainLibraryHeader : public QWidget, public LibraryHeader
{
public:
    explicit PlainLibraryHeader(QWidget *parent)
        : QWidget(parent)
    {
    }
    QWidget *view() override { return this; }
    void configureHeaderOptions() override {}
    void updateHeaderBarOptions() override {}
    bool isSyncViewAnimating() const override { return m_animating; }
    void startSyncAnimation() override { m_animating = true; }
    void stopSyncAnimation() override { m_animating = false; }

private:
    bool m_animating = false;
};

Hook<LibraryHeader *(QWidget *)> gMaker("Library header maker");

} // namespace

void setLibraryHeaderMaker(LibraryHeaderMaker value)
{
    gMaker.set(std::move(value));
}

LibraryHeader *makeLibraryHeader(QWidget *parent)
{
    if (const auto maker = gMaker.get()) {
        // A null from the maker is accepted and leads to the plain bar.
        if (LibraryHeader *header = maker(parent))
            return header;
    }
    return new PlainLibraryHeader(parent);
}
