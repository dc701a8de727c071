/*
 * Downloads theme packages and decides what happens to the shelf and the screens when each
 * transfer ends. A request builds the address, counts the transfer and queues it; the transfer
 * then streams the body on the network thread and records an outcome before it finishes. Its
 * completion block gives back the count and passes the outcome to the main thread, where it leads
 * to installation, a silent clean-up or an alert. The running count and the error flag are shared
 * by all transfers, so both are atomic, and each transfer gives back its share of the count just
 * once.
 */
#include "themes/ReaderThemesDownloadServices.h"

#include "downloads/BookshelfDownloads.h"
#include "app/TXAlert.h"
#include "server/ServiceRequest.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "themes/ReaderThemeManager.h"
#include "util/DispatchQueue.h"
#include "net/NetworkThread.h"
#include "util/OperationQueue.h"
#include "util/PrivateFolder.h"
#include "util/Scheduler.h"
#include "net/TransferGuard.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>

namespace {

constexpr int kTimeoutMs = 30000;
// What Qt may hold of a body not yet written: a slow disk slows the
// transfer down instead of filling the memory.
constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;
// A refused answer's clean-up waits this long after its alert.
constexpr qint64 kRefusedCleanupDelayMs = 600;

// One flag for all themes, so several downloads failing together show a single alert. It is atomic
// because requests may clear it from any thread while the main thread tests it.
std::atomic<bool> gErrorShown{false};

// For error texts: the query of a package address carries the tenant id, so it is cut off together
// with any user info and fragment.
QString withoutQuery(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

// One theme package transfer. It runs on the network thread: the body goes
// to a save file beside the destination, which is committed only for a
// whole 200 or 206 answer. A transfer cancelled before it began ends as
// cancelled without asking the server.
class ReaderThemesDownloadServices::Transfer : public Operation
{
public:
    Transfer(const QString &readerThemeID, const QUrl &url, const QString &destination)
        : m_readerThemeID(readerThemeID)
        , m_url(url)
        , m_destination(destination)
    {
        // The transfer starts out as failed and cancelled, so one that is cancelled before main()
        // runs is cleaned up without an alert.
        m_outcome = freshOutcome();
        m_outcome.cancelled = true; // until main() runs
        // calculateTotalDownloadingEBooks() counts only operations that have a name.
        setName(readerThemeID);
    }

    const QString &readerThemeID() const { return m_readerThemeID; }
    // Taken once the operation has finished.
    Outcome outcome() const
    {
        std::lock_guard lock(m_outcomeMutex);
        return m_outcome;
    }
    // True the first time only: the transfer's share of the running count.
    bool takeCount() { return m_counted.exchange(false); }

protected:
    bool isAsynchronous() const override { return true; }

    // Returns at once; the operation stays unfinished until end() calls finish(). The network
    // manager may be used only on its own thread, and the captured pointer keeps the transfer
    // alive until begin() gets there.
    void main() override
    {
        auto self = std::static_pointer_cast<Transfer>(shared_from_this());
        NetworkThread::shared().invoke([self](QNetworkAccessManager *manager) { self->begin(manager); });
    }

    void cancelled() override
    {
        auto self = std::static_pointer_cast<Transfer>(shared_from_this());
        // The reply belongs to the network thread, so the abort is sent there. Without a reply
        // there is nothing to abort: begin() either has not run, and checks isCancelled() itself,
        // or the transfer has ended.
        NetworkThread::shared().invoke([self](QNetworkAccessManager *) {
            if (self->m_reply)
                self->m_reply->abort();
        });
    }

private:
    Outcome freshOutcome() const
    {
        Outcome outcome;
        outcome.readerThemeID = m_readerThemeID;
        outcome.url = m_url;
        outcome.transportError = true;
        return outcome;
    }

    // The outcome must be stored before finish(), because the completion block reads it. The lock
    // is released first, so that block can take it again through outcome().
    void end(const Outcome &outcome)
    {
        {
            std::lock_guard lock(m_outcomeMutex);
            m_outcome = outcome;
        }
        finish();
    }

    // Network thread.
    void begin(QNetworkAccessManager *manager)
    {
        Outcome outcome = freshOutcome();
        if (isCancelled()) {
            outcome.cancelled = true;
            end(outcome);
            return;
        }
        auto file = std::make_shared<QSaveFile>(m_destination);
        // The save file opens its temporary file in the destination's folder, so the folder has to
        // exist before open().
        if (!PrivateFolder::makeDataPath(QFileInfo(m_destination).absolutePath())) {
            outcome.errorDescription = QStringLiteral("cannot write %1: its folder cannot be made").arg(m_destination);
            end(outcome);
            return;
        }
        if (!file->open(QIODevice::WriteOnly)) {
            outcome.errorDescription = QStringLiteral("cannot write %1: %2").arg(m_destination, file->errorString());
            end(outcome);
            return;
        }
        QNetworkRequest request(outcome.url);
        ServiceRequest::setServerNamedFile(request);
        request.setTransferTimeout(kTimeoutMs);
        QNetworkReply *reply = manager->get(request);
        reply->setReadBufferSize(kReadBufferSize);
        m_reply = reply;
        TransferGuard *guard = TransferGuard::watch(reply, TransferLimits::fileTransfer());
        auto writeFailed = std::make_shared<bool>(false);

        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, guard, file, writeFailed] {
            const QByteArray chunk = reply->readAll();
            // Once a write has failed, later chunks are dropped: a package with a gap must not be
            // committed. The abort ends the reply, and the finished handler reports the failed
            // write.
            if (guard->count(chunk.size()) && !*writeFailed && file->write(chunk) != chunk.size()) {
                *writeFailed = true;
                reply->abort();
            }
        });
        // The captured shared pointer keeps the transfer alive until the reply has finished, which
        // the use of this and m_reply relies on.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, self = shared_from_this(), reply, guard, file, writeFailed,
                                                                   outcome]() mutable {
            if (!*writeFailed && !guard->stopped()) {
                // Bytes that came after the last readyRead are still in the reply; they must be
                // written before the size is compared.
                const QByteArray rest = reply->readAll();
                if (file->write(rest) != rest.size())
                    *writeFailed = true;
            }
            outcome.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // Qt may report a body cut short as complete: compare with its length.
            const bool whole = !length.isValid() || !reply->rawHeader("Content-Encoding").isEmpty()
                || length.toLongLong() == file->size();
            const bool accepted = outcome.statusCode == 200 || outcome.statusCode == 206;
            outcome.transportError = true;
            // The order of the cases matters. A failed write also ends through abort(), so the
            // reply's cancel error alone does not prove a cancellation. A complete refusal such as
            // 404 reaches the last case: it is no transport error, but it gets no location either,
            // and transferEnded() treats it as refused.
            if (reply->error() == QNetworkReply::OperationCanceledError && isCancelled() && !*writeFailed)
                outcome.cancelled = true;
            else if (*writeFailed)
                outcome.errorDescription = QStringLiteral("cannot write %1").arg(m_destination);
            else if (guard->stopped())
                outcome.errorDescription = QStringLiteral("%1: %2").arg(withoutQuery(outcome.url), guard->reason());
            else if (outcome.statusCode == 0)
                outcome.errorDescription = reply->errorString().replace(outcome.url.toString(), withoutQuery(outcome.url));
            else if (accepted && (reply->error() != QNetworkReply::NoError || !whole))
                outcome.errorDescription = QStringLiteral("%1: the package arrived incomplete").arg(withoutQuery(outcome.url));
            else
                outcome.transportError = false;

            if (!outcome.transportError && accepted) {
                if (file->commit())
                    outcome.location = m_destination;
                else {
                    outcome.transportError = true;
                    outcome.errorDescription = QStringLiteral("cannot move the package to %1").arg(m_destination);
                }
            } else {
                // After cancelWriting(), commit() discards the temporary file and leaves a package
                // already at the destination untouched.
                file->cancelWriting();
                file->commit();
            }
            // Cleared before the reply is deleted, so a late cancel finds nothing to abort.
            m_reply = nullptr;
            reply->deleteLater();
            end(outcome);
        });
    }

    const QString m_readerThemeID;
    const QUrl m_url;
    const QString m_destination;
    mutable std::mutex m_outcomeMutex;
    Outcome m_outcome;
    // The completion block, a cancel and transferEnded() may all try to give back the count; the
    // atomic exchange lets one of them succeed.
    std::atomic<bool> m_counted{true};
    QPointer<QNetworkReply> m_reply; // network thread only
};

ReaderThemesDownloadServices *ReaderThemesDownloadServices::sharedInstance()
{
    // Never destroyed: transfers may still run while the process ends.
    static ReaderThemesDownloadServices *const instance = new ReaderThemesDownloadServices;
    return instance;
}

ReaderThemesDownloadServices::ReaderThemesDownloadServices() = default;
ReaderThemesDownloadServices::~ReaderThemesDownloadServices() = default;

OperationQueue &ReaderThemesDownloadServices::readerThemeDownloadQueue()
{
    // Starts and cancels may come from several threads at once, so the queue is built under
    // call_once on first use.
    std::call_once(m_queueOnce, [this] {
        m_queue = std::make_unique<OperationQueue>(QStringLiteral("com.Kestovine.FileDownloadQueue"), 10);
    });
    return *m_queue;
}

bool ReaderThemesDownloadServices::isErrorOcurredinReaderTheme()
{
    return gErrorShown.load();
}

void ReaderThemesDownloadServices::setIsErrorOcurredinReaderTheme(bool value)
{
    gErrorShown = value;
}

void ReaderThemesDownloadServices::updateDownloadCountbyValue(qint64 amount)
{
    // A failed exchange reloads the current count, and the result is worked out again from it.
    // Adding a negative amount relies on unsigned wrap-around: 3 and -1 give 2, while 0 and -1 are
    // held at 0.
    quint64 current = m_counter.load();
    quint64 next = 0;
    do {
        // The count never wraps below zero.
        next = amount < 0 && quint64(-amount) > current ? 0 : current + quint64(amount);
    } while (!m_counter.compare_exchange_weak(current, next));
}

void ReaderThemesDownloadServices::calculateTotalDownloadingEBooks()
{
    quint64 running = 0;
    for (const auto &operation : readerThemeDownloadQueue().operations()) {
        if (!operation->isFinished() && !operation->name().isEmpty())
            ++running;
    }
    m_counter = running;
}

void ReaderThemesDownloadServices::releaseCount(Transfer &transfer)
{
    if (transfer.takeCount())
        updateDownloadCountbyValue(-1);
}

QUrl ReaderThemesDownloadServices::readerThemeDownloadURL(const QString &downloadURL, const QString &tenantID,
                                                          const QString &readerID)
{
    // Each value is encoded whole, so an id holding "&" or "=" stays one value.
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    const QString text = downloadURL + QStringLiteral("?devicetype=9") + QStringLiteral("&tenantId=") + encoded(tenantID)
        + QStringLiteral("&readerThemeId=") + encoded(readerID);
    // Strict parsing gives an invalid URL for a malformed address instead of repairing it.
    return QUrl(text, QUrl::StrictMode);
}

void ReaderThemesDownloadServices::requestForReaderDownloading(const QString &downloadURL, const QString &readerID)
{
    // Ends the error episode: with the network up again, the next failure may show an alert. While
    // offline the flag stays, so repeated requests do not repeat the alert.
    if (isErrorOcurredinReaderTheme() && Utility::checkInternetConnectivity())
        setIsErrorOcurredinReaderTheme(false);

    const QString destination = ReaderThemeManager::readerThemePackagePath(readerID);
    if (destination.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Reader theme download refused: the theme id \"%1\" cannot name a file").arg(readerID);
        return;
    }
    const QUrl url = readerThemeDownloadURL(downloadURL, WebServices::singletonInstance()->strTenantID(), readerID);
    // The shelf is fixed at the start, so the end of the transfer goes to this one even if the
    // singleton has changed by then.
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    auto transfer = std::make_shared<Transfer>(readerID, url, destination);
    // The transfer holds its completion block; a strong pointer inside it would make the transfer
    // own itself and never be freed.
    std::weak_ptr<Transfer> weak = transfer;
    transfer->setCompletionBlock([this, shelf, weak] {
        const std::shared_ptr<Transfer> ended = weak.lock();
        if (!ended)
            return;
        // The transfer has ended: it stops counting now, not when the main
        // thread gets to its end, so a sign-out in between finds no count.
        releaseCount(*ended);
        const Outcome outcome = ended->outcome();
        DispatchQueue::main().async([this, shelf, ended, outcome] { transferEnded(shelf, ended, outcome); });
    });
    // Counted before it is queued. If a quick transfer ended first, its decrement would be held at
    // 0 and the later increment would leave 1 counted for nothing.
    updateDownloadCountbyValue(1);
    readerThemeDownloadQueue().addOperation(transfer);
}

void ReaderThemesDownloadServices::requestForCancelDownloading(const QString &readerID)
{
    for (const auto &operation : readerThemeDownloadQueue().operations()) {
        auto transfer = std::dynamic_pointer_cast<Transfer>(operation);
        if (!transfer || transfer->readerThemeID() != readerID)
            continue;
        // One that has just ended keeps its end, but not its count.
        if (!transfer->isFinished())
            transfer->cancel();
        releaseCount(*transfer);
    }
}

// Main thread.
void ReaderThemesDownloadServices::transferEnded(const std::shared_ptr<BookshelfManager> &shelf,
                                                 const std::shared_ptr<Transfer> &transfer, const Outcome &outcome)
{
    // The completion block has already given back this share, so the call changes nothing here;
    // takeCount() makes the repetition harmless.
    releaseCount(*transfer);
    const QString id = outcome.readerThemeID;
    if (outcome.transportError) {
        // The transfer is asked as well, because it may have been cancelled after it failed but
        // before the main thread got here. Either way the theme still leaves the downloading list
        // below.
        if (!outcome.cancelled && !transfer->isCancelled()) {
            qWarning().noquote() << QStringLiteral("Reader theme \"%1\" download failed: %2").arg(id, outcome.errorDescription);
            requestFailed(*shelf, outcome);
        }
        ReaderThemeManager::cancelDownloadReaderThemeZipFile(*shelf, id);
        return;
    }
    if (!outcome.location.isEmpty() && QFileInfo::exists(outcome.location)) {
        ReaderThemeManager::finishedDownloadReaderThemeZipFile(*shelf, id);
        return;
    }
    // A refused answer. Its theme leaves the downloading list even when an
    // alert of this episode was already shown, so its books do not stay
    // disabled.
    if (!isErrorOcurredinReaderTheme()) {
        setIsErrorOcurredinReaderTheme(true);
        WebServices::singletonInstance()->displayServicesMessageWithErrorCode(outcome.statusCode);
    }
    // The block holds the shelf by shared pointer, so it outlives the delay.
    Scheduler::shared().after(kRefusedCleanupDelayMs, [shelf, id] { ReaderThemeManager::cancelDownloadReaderThemeZipFile(*shelf, id); });
}

void ReaderThemesDownloadServices::requestFailed(BookshelfManager &shelf, const Outcome &outcome)
{
    // Stopping here suppresses the alert and the screen refresh, but not the clean-up that
    // transferEnded() does afterwards.
    if (!BookshelfDownloads(shelf.shared_from_this()).shouldContinuePreprocessingOperations())
        return;
    qWarning().noquote() << QStringLiteral("requestFailed:::::%1").arg(outcome.url.toString());
    displayDownloadFailMessage(shelf, outcome);
}

void ReaderThemesDownloadServices::displayDownloadFailMessage(BookshelfManager &shelf, const Outcome &outcome)
{
    const QString id = outcome.readerThemeID;
    // The id leaves the list before the screens are refreshed, so they no longer find the theme
    // among those being fetched.
    shelf.updateArrReaderThemesDownloading([id](QStringList &ids) { ids.removeAll(id); });

    if (ShelfScreens::libraryOnTop()) {
        shelf.reloadBookshelfForTheme(id);
    } else if (ProductDetailScreen *detail = ReaderThemeManager::productDetailOnTop()) {
        const QVariantMap record = shelf.productRecord(detail->selectedProductID());
        // The detail screen may show a product with another theme. Its data is set again only when
        // the failed theme is its own; the preprocessing messages are updated in both cases.
        if (!record.isEmpty() && record.value(QStringLiteral("readerThemeId")).toString() == id)
            detail->setProductData();
        detail->managePreprocessingMessages();
    }

    // When offline, this alert sets the flag, which also skips the service alert below, so one
    // failure does not show two.
    if (!isErrorOcurredinReaderTheme() && !Utility::checkInternetConnectivity()) {
        setIsErrorOcurredinReaderTheme(true);
        TXAlert::showNetworkErrorMessage();
    }
    // No answer at all takes the no-response code, which the service alert
    // shows as the network-error alert, as for every other request.
    if (!isErrorOcurredinReaderTheme()) {
        setIsErrorOcurredinReaderTheme(true);
        WebServices::singletonInstance()->displayServicesMessageWithErrorCode(outcome.statusCode != 0 ? outcome.statusCode
                                                                                                      : ServiceCode::NoResponse);
    }
}
