#include "downloads/LeftoverSweep.h"

#include "app/TavrixManager.h"
#include "downloads/ProductFolder.h"
#include "util/DispatchQueue.h"
#include "util/FolderSwap.h"
#include "util/SafePath.h"
#include "util/ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

void add(LeftoverSweep::Summary &summary, const FolderSwap::Recovered &recovered)
{
    summary.removed += recovered.removed;
    summary.restored += recovered.restored;
}

bool changedBefore(const QString &path, qint64 cutoff, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0
        && qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec < cutoff;
}

QStringList hiddenNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Recordings kept aside while a product unpacked go back into its folder,
// merged with what stands there.
void restoreUserData(const QString &content, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(.+)\\.%1-[0-9a-f]{12}$").arg(QRegularExpression::escape(ProductFolder::userDataName())));
    for (const QString &name : hiddenNames(content)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString folder = SafePath::childPath(content, match.captured(1));
        struct stat st;
        if (folder.isEmpty() || !changedBefore(content + u'/' + name, cutoff, st))
            continue;
        ProductFolder::restoreUserData(content + u'/' + name, folder);
        qInfo().noquote() << "Put back the recordings kept aside for" << folder;
        ++summary.restored;
    }
}

// Files of transfers that start over each time (packages, thumbnails).
void removeTransferFiles(const QString &folder, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    for (const QString &name : hiddenNames(folder)) {
        if (!name.endsWith(QLatin1String(".part")))
            continue;
        const QString path = folder + u'/' + name;
        struct stat st;
        if (changedBefore(path, cutoff, st) && S_ISREG(st.st_mode) && QFile::remove(path))
            ++summary.removed;
    }
}

} // namespace

namespace LeftoverSweep {

Summary sweep(qint64 cutoff)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString data = store->dataDownloadPath();
    const QString content = store->productDownloadPath();
    const QString themes = store->readerThemesDownloadPath();
    Summary summary;
    if (data.isEmpty())
        return summary;

    // The data folder holds the reader engine and the players; the content
    // folder the products; each beside its unpacking.
    for (const QString &folder : {data, content}) {
        if (folder.isEmpty())
            continue;
        add(summary, ZipArchive::recoverLeftovers(folder, cutoff));
        removeTransferFiles(folder, cutoff, summary);
    }
    if (!content.isEmpty())
        restoreUserData(content, cutoff, summary);
    if (!themes.isEmpty()) {
        add(summary, FolderSwap::recoverLeftovers(themes, {}, {QStringLiteral("replaced")}, cutoff));
        removeTransferFiles(themes, cutoff, summary);
    }
    if (summary.removed + summary.restored > 0)
        qInfo().noquote() << QStringLiteral("Start: %1 leftovers removed, %2 put back").arg(summary.removed).arg(summary.restored);
    return summary;
}

void queueAtStart()
{
    const qint64 cutoff = FolderSwap::nowForChangeTimes();
    TavrixManager::singletonInstance()->autoUnzipQueue().async([cutoff] { sweep(cutoff); });
}

} // namespace LeftoverSweep
