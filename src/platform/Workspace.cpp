#include "platform/Workspace.h"

#include "util/DispatchQueue.h"
#include "util/Log.h"

#include <QDebug>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

std::atomic<Workspace *> gCurrent{nullptr};

std::mutex gOpenerMutex;
QStringList gOpenerCommand;

// What the opener printed that the log keeps.
constexpr qint64 kOpenerOutputBytes = 4096;

const QString kZip = QStringLiteral("application/zip");

bool isAllowedDocumentType(const QMimeType &type)
{
    static const QSet<QString> documents{
        QStringLiteral("application/pdf"),
        QStringLiteral("text/plain"),
        QStringLiteral("text/html"),
        QStringLiteral("application/xhtml+xml"),
        QStringLiteral("text/csv"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
    };
    const QString name = type.name();
    return name.startsWith(QLatin1String("image/")) || name.startsWith(QLatin1String("audio/"))
           || name.startsWith(QLatin1String("video/")) || documents.contains(name);
}

struct FileTypes
{
    QMimeType content; // from the data alone
    QMimeType name;    // from the name alone; the default type when unknown
};

std::optional<FileTypes> typesOf(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    const QMimeDatabase db;
    return FileTypes{db.mimeTypeForFile(info, QMimeDatabase::MatchContent), db.mimeTypeForFile(info, QMimeDatabase::MatchExtension)};
}

void refuseLater(Workspace::Completion done)
{
    DispatchQueue::main().async([done = std::move(done)] { done({Workspace::Outcome::Refused}); });
}

// The desktop's answer as the caller hears it: a failed hand-over means the
// desktop had no browser (a web address) or no program (a file) for it.
Workspace::HandOverDone answerAs(Workspace::Outcome::Kind failure, Workspace::Completion done)
{
    return [failure, done = std::move(done)](bool opened) {
        done({opened ? Workspace::Outcome::Opened : failure});
    };
}

// Runs on the main thread, at once when called there.
void onMainThread(std::function<void()> step)
{
    if (DispatchQueue::isMainThread())
        step();
    else
        DispatchQueue::main().async(std::move(step));
}

Workspace::Completion orNothing(Workspace::Completion done)
{
    return done ? std::move(done) : [](Workspace::Outcome) {};
}

// Runs the desktop's opener with `argument` and answers its exit status.
// Its standard error goes to a temporary file, not a pipe: the application
// it starts inherits that channel and must not die writing to a closed pipe
// once the opener has ended.
void runOpener(const QString &argument, Workspace::HandOverDone done)
{
    QStringList command = SystemWorkspace::openerCommand();
    if (command.isEmpty()) {
        qWarning() << "No desktop opener (gio or xdg-open) is installed";
        DispatchQueue::main().async([done = std::move(done)] { done(false); });
        return;
    }
    const QString program = command.takeFirst();
    auto errors = std::make_shared<QTemporaryFile>();
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(command << argument);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    if (errors->open())
        process->setStandardErrorFile(errors->fileName());
    else
        process->setStandardErrorFile(QProcess::nullDevice());

    auto answered = std::make_shared<bool>(false);
    auto finish = [process, errors, answered, done, program](bool opened, const QString &how) {
        if (std::exchange(*answered, true))
            return;
        errors->seek(0);
        const QString printed = QString::fromUtf8(errors->read(kOpenerOutputBytes)).trimmed();
        if (!printed.isEmpty())
            qInfo().noquote() << QStringLiteral("%1 said: %2").arg(QFileInfo(program).fileName(), Log::maskSecrets(printed));
        if (!opened)
            qWarning().noquote() << QStringLiteral("The desktop could not open the item (%1)").arg(how);
        process->deleteLater();
        done(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [finish](int code, QProcess::ExitStatus status) {
        finish(status == QProcess::NormalExit && code == 0,
               status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(code) : QStringLiteral("the opener crashed"));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, QStringLiteral("the opener did not start"));
    });
    process->start();
}

} // namespace

// ---- the checks every caller passes ----

bool Workspace::isDocument(const QString &path)
{
    const auto types = typesOf(path);
    if (!types)
        return false;
    const bool nameKnown = !types->name.isDefault();
    // The desktop picks the application by the name as well: a name that
    // claims a script or a program refuses the file whatever its data.
    if (nameKnown && !isAllowedDocumentType(types->name))
        return false;
    if (isAllowedDocumentType(types->content))
        return true;
    // Office documents are ZIP or compound-document containers by their
    // data; within such a container the name tells which document it is.
    const QString content = types->content.name();
    if (nameKnown && (content == kZip || content == QLatin1String("application/x-ole-storage")))
        return types->name.inherits(content);
    // An empty file under a document's name.
    return nameKnown && content == QLatin1String("application/x-zerosize");
}

bool Workspace::isZipArchive(const QString &path)
{
    const auto types = typesOf(path);
    if (!types || types->content.name() != kZip)
        return false;
    return types->name.isDefault() || types->name.name() == kZip;
}

void Workspace::openURL(const QUrl &url, Completion done)
{
    done = orNothing(std::move(done));
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        onMainThread([this, path, url, done]() mutable {
            if (!isDocument(path)) {
                qWarning() << "Refused to hand a file that is not a document to the desktop";
                refuseLater(std::move(done));
                return;
            }
            handOverURL(url, answerAs(Outcome::NoApplication, std::move(done)));
        });
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        // One address and nothing more: no copies, subject or attachments;
        // no leading "-", which a mail program would take for an option.
        static const QRegularExpression address(QStringLiteral("^[^-@\\s,;:?&/\\\\][^@\\s,;:?&/\\\\]*@[A-Za-z0-9.-]+$"));
        if (!url.isValid() || url.hasQuery() || url.hasFragment() || !address.match(url.path()).hasMatch()) {
            qWarning() << "Refused to hand a mail address that is not one plain address to the desktop";
            refuseLater(std::move(done));
            return;
        }
        onMainThread([this, url, done]() mutable { handOverURL(url, answerAs(Outcome::NoMailProgram, std::move(done))); });
        return;
    }
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning().noquote() << QStringLiteral("Refused to hand an address of the scheme \"%1\" to the desktop").arg(url.scheme());
        refuseLater(std::move(done));
        return;
    }
    onMainThread([this, url, done]() mutable { handOverURL(url, answerAs(Outcome::NoBrowser, std::move(done))); });
}

void Workspace::openFile(const QString &path, const QString &application, Completion done)
{
    done = orNothing(std::move(done));
    onMainThread([this, path, application, done]() mutable {
        if (!isDocument(path)) {
            qWarning() << "Refused to hand a file that is not a document to the desktop";
            refuseLater(std::move(done));
            return;
        }
        handOverFile(path, application, answerAs(Outcome::NoApplication, std::move(done)));
    });
}

void Workspace::openArchive(const QString &path, Completion done)
{
    done = orNothing(std::move(done));
    onMainThread([this, path, done]() mutable {
        if (!isZipArchive(path)) {
            qWarning() << "Refused to hand a file that is not a ZIP archive to the desktop";
            refuseLater(std::move(done));
            return;
        }
        handOverFile(path, QString(), answerAs(Outcome::NoApplication, std::move(done)));
    });
}

Workspace &Workspace::current()
{
    if (Workspace *w = gCurrent.load())
        return *w;
    static SystemWorkspace system;
    return system;
}

void Workspace::setCurrent(Workspace *workspace)
{
    gCurrent.store(workspace);
}

// ---- the desktop's opener ----

void SystemWorkspace::setOpenerCommand(const QStringList &command)
{
    std::lock_guard lock(gOpenerMutex);
    gOpenerCommand = command;
}

QStringList SystemWorkspace::openerCommand()
{
    {
        std::lock_guard lock(gOpenerMutex);
        if (!gOpenerCommand.isEmpty())
            return gOpenerCommand;
    }
    // gio starts the application itself and returns at once; xdg-open is the
    // fallback of desktops without GLib's tools.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty())
        return {gio, QStringLiteral("open")};
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty())
        return {xdgOpen};
    return {};
}

void SystemWorkspace::handOverURL(const QUrl &url, HandOverDone done)
{
    // A full address never begins with "-", so the opener cannot take it
    // for an option.
    runOpener(url.toString(QUrl::FullyEncoded), std::move(done));
}

void SystemWorkspace::handOverFile(const QString &path, const QString &, HandOverDone done)
{
    runOpener(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded), std::move(done));
}
