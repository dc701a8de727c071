#pragma once

#include <QObject>
#include <QString>

// What the reader window implements to learn that the recordings sync it
// started has ended; it shows the book (activity 1) or closes (activity 2)
// only then. Called once per sync, on the main thread.
class AnnotationDataServicesDelegate
{
public:
    virtual ~AnnotationDataServicesDelegate() = default;
    virtual void audioRecordingsSyncingCompletedForBookActivity(quint64 bookActivity) = 0;
};

// How the reader window starts a recordings sync when a book opens or
// closes. Tests of the window install a fake with setCurrent().
class RecordingsSync
{
public:
    virtual ~RecordingsSync() = default;
    // Starts one sync and returns at once; `delegate` is told its end when
    // it implements AnnotationDataServicesDelegate and still exists. Main
    // thread.
    virtual void startSyncForBookActivity(quint64 bookActivity, const QString &productID, QObject *delegate) = 0;

    // The instance in use: the tenant sync unless a test installed another.
    static RecordingsSync &current();
    // nullptr restores the tenant sync. The caller keeps ownership.
    static void setCurrent(RecordingsSync *sync);
};
