/*
 * Chooses from the guard's claim between starting at once and asking the user first, and after a
 * start shows at most one warning. The question before the start takes its texts from the system
 * language's table and goes to the presenter directly, while the warnings after it use the
 * program's own language. The callbacks are captured by value, because the answer may come after
 * run() has returned.
 */
#include "wiring/StartChecks.h"

#include "app/AlertPresenter.h"
#include "app/Language.h"
#include "app/TXAlert.h"
#include "app/TavrixManager.h"
#include "ui/ScreenSeams.h"

#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QTemporaryFile>

namespace {

// The texts of the system's language: the one chosen in the program is
// not read before the program holds its folder.
QString systemText(const char *key)
{
    // "de_AT" becomes "de"; a code without a table, such as that of the "C" locale, falls back to
    // English.
    QString code = QLocale::system().name().section(u'_', 0, 0);
    if (!Language::supportedLanguageCodes().contains(code))
        code = QStringLiteral("en");
    const QString name = QString::fromLatin1(key);
    // A key missing from the table is shown as it stands.
    return Language::loadTable(code).value(name, name);
}

// Once the main window shows: a sheet on it, before anything else is done.
void tellAfterStart(const char *key, const QString &path)
{
    const QString message = CustomLocalizedString(QString::fromLatin1(key)).replace(QStringLiteral("%@"), QDir::toNativeSeparators(path));
    qWarning().noquote() << "Start alert:" << key << path;
    TXAlert::displayAlert(CustomLocalizedString(QStringLiteral("ID_TAVRIX")), message,
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

} // namespace

namespace StartChecks {

bool isWritable(const QString &folder)
{
    // An empty folder would put the probe in the root directory.
    if (folder.isEmpty())
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.write-probe-XXXXXX"));
    // Opening can succeed on a full disk, so a byte is written and flushed out of the buffer as
    // well.
    return probe.open() && probe.write("x", 1) == 1 && probe.flush();
}

void run(SingleInstance::Start claim, const QString &dataRoot, std::function<void()> start, std::function<void()> quit)
{
    auto startAndTell = [claim, dataRoot, start] {
        start();
        const QString data = TavrixManager::singletonInstance()->dataDownloadPath();
        const QString socket = SingleInstance::serverName(dataRoot);
        // The first match wins: a folder that cannot be written outranks a missing lock or socket.
        // An empty download path counts as not writable, and the alert then names the data root.
        if (!isWritable(dataRoot) || !isWritable(data))
            tellAfterStart("ID_START_DATA_NOT_WRITABLE_MSG", data.isEmpty() ? dataRoot : data);
        else if (claim == SingleInstance::Start::Unguarded)
            tellAfterStart("ID_START_NO_LOCK_MSG", SingleInstance::lockPath(dataRoot));
        else if (claim == SingleInstance::Start::Unreachable)
            tellAfterStart("ID_START_NO_SOCKET_MSG", socket.isEmpty() ? dataRoot : socket);
    };
    // Every other claim starts at once, before run() returns.
    if (claim != SingleInstance::Start::Unanswered) {
        startAndTell();
        return;
    }
    // Nothing of the folder is touched before the user chooses.
    ScreenSeams::install();
    const QString lock = SingleInstance::lockPath(dataRoot);
    qWarning().noquote() << "Start alert: ID_START_NO_ANSWER_MSG" << lock;
    AlertRequest alert;
    alert.title = systemText("ID_TAVRIX");
    alert.message = systemText("ID_START_NO_ANSWER_MSG").replace(QStringLiteral("%@"), QDir::toNativeSeparators(lock));
    alert.defaultButton = systemText("ID_START_QUIT");
    alert.alternateButton = systemText("ID_START_ANYWAY");
    // Cancelling counts as the default button, which is Quit here; only the alternate button
    // starts the program.
    alert.cancelButton = TXAlert::DefaultButton;
    AlertPresenter::current()->present(alert, [startAndTell, quit](int answer) {
        if (answer == TXAlert::AlternateButton)
            startAndTell();
        else
            quit();
    });
}

} // namespace StartChecks
