#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class BookshelfManager;
class OperationQueue;

// Fetches reader-theme packages: one GET per theme into
// "<themes folder>/<theme id>.zip", on a queue of at most ten transfers. A
// transfer is tagged with its theme id; it is found and cancelled by that
// id. Its end goes back to the shelf it was started for: a package that
// arrived whole goes to the theme installation (ReaderThemeManager), every
// other end takes the theme off the shelf's downloading list, and a failure
// shows at most one alert per error episode.
//
// The package is written beside its destination and moved into place only
// when it arrived whole with a status of 200 or 206, so a broken transfer
// never leaves a package that looks complete.
//
// Starts and cancels may come from any thread; the ends are handled on the
// main thread.
class ReaderThemesDownloadServices
{
public:
    static ReaderThemesDownloadServices *sharedInstance();

    // Starts one download of the theme's package from `downloadURL` (the
    // theme download service's address) and returns at once. Refuses
    // nothing but a theme id that cannot name a file: a second request for
    // the same theme runs a second transfer.
    void requestForReaderDownloading(const QString &downloadURL, const QString &readerID);
    // Cancels every transfer of the theme that has not ended (the id
    // compared exactly); each cancelled transfer lowers the count by one.
    void requestForCancelDownloading(const QString &readerID);

    // The address of a theme's package: `downloadURL` followed by
    // "?devicetype=9", "&tenantId=" and "&readerThemeId=" with their values
    // percent-encoded.
    static QUrl readerThemeDownloadURL(const QString &downloadURL, const QString &tenantID, const QString &readerID);

    // Transfers counted as running: one more for each start, one less when
    // a transfer ends, whatever its end, or is cancelled.
    quint64 totalDownloadReaderThemesCounter() const { return m_counter.load(); }
    void setTotalDownloadReaderThemesCounter(quint64 value) { m_counter = value; }
    void updateDownloadCountbyValue(qint64 amount);
    // Counts the transfers that have not ended.
    void calculateTotalDownloadingEBooks();

    // Set when an error alert was shown for a theme download; cleared by the
    // next request made while the network is up. While it is set no further
    // theme alert is shown.
    static bool isErrorOcurredinReaderTheme();
    static void setIsErrorOcurredinReaderTheme(bool value);

    // "com.Kestovine.FileDownloadQueue", at most ten transfers at a time.
    OperationQueue &readerThemeDownloadQueue();

    ReaderThemesDownloadServices(const ReaderThemesDownloadServices &) = delete;
    ReaderThemesDownloadServices &operator=(const ReaderThemesDownloadServices &) = delete;

    // How one transfer ended; handed to the main thread.
    struct Outcome
    {
        QString readerThemeID;
        QUrl url;
        int statusCode = 0;       // HTTP status, 0 without an answer
        bool transportError = false;
        bool cancelled = false;
        QString errorDescription; // for the log
        QString location;         // the package file, when one was written
    };

private:
    ReaderThemesDownloadServices();
    ~ReaderThemesDownloadServices();

    class Transfer;
    void transferEnded(const std::shared_ptr<BookshelfManager> &shelf, const std::shared_ptr<Transfer> &transfer,
                       const Outcome &outcome);
    void requestFailed(BookshelfManager &shelf, const Outcome &outcome);
    void displayDownloadFailMessage(BookshelfManager &shelf, const Outcome &outcome);
    void releaseCount(Transfer &transfer);

    std::atomic<quint64> m_counter{0};
    std::once_flag m_queueOnce;
    std::unique_ptr<OperationQueue> m_queue;
};
