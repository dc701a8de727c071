#include "TestZip.h"

#include <QFile>

#include <zip.h>

#include <sys/stat.h>

namespace testzip {

bool write(const QString &zipPath, const QList<Entry> &entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(zipPath).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const Entry &e : entries) {
        zip_fileinfo info{};
        uLong madeBy = 0;
        if (e.symlink) {
            madeBy = 3 << 8; // Unix
            info.external_fa = uLong(S_IFLNK | 0777) << 16;
        } else {
            madeBy = 3 << 8;
            info.external_fa = uLong(S_IFREG | 0644) << 16;
        }
        const QByteArray name = e.name.toUtf8();
        if (zipOpenNewFileInZip4_64(zf, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.deflate && !e.symlink ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 1 << 11, 1)
            != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.isEmpty() && zipWriteInFileInZip(zf, e.data.constData(), unsigned(e.data.size())) != ZIP_OK)
            ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK)
            ok = false;
        if (!ok)
            break;
    }
    if (zipClose(zf, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}

bool corrupt(const QString &zipPath, qint64 offsetFromStart)
{
    QFile f(zipPath);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray all = f.readAll();
    if (offsetFromStart + 64 > all.size())
        return false;
    for (int i = 0; i < 64; ++i)
        all[offsetFromStart + i] = char(~uchar(all[offsetFromStart + i]));
    f.seek(0);
    return f.write(all) == all.size();
}

} // namespace testzip
