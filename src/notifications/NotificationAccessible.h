#pragma once

class NotificationTableView;

// The notification table as a screen reader sees it: a list whose items are
// its rows, each named by the texts it shows; the row the keyboard is on
// has the reader's focus. Main thread only.
namespace NotificationAccessible {

// Makes the interfaces known to Qt (once).
void install();
// Tells a screen reader that the keyboard moved to the table's current row.
void currentRowChanged(NotificationTableView *table);

} // namespace NotificationAccessible
