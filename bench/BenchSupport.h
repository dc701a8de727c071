#pragma once

// Small helpers the benchmarks share.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// HOME and the XDG folders under `root`, so that a benchmark (or a child it
// starts) writes nowhere else: `environment` with them set.
inline QProcessEnvironment withHome(const QString &root, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(variable), folder);
    }
    return environment;
}

// The same for this process; before the application object exists.
inline void useHome(const QString &root)
{
    const QProcessEnvironment environment = withHome(root, QProcessEnvironment());
    for (const QString &variable : environment.keys())
        qputenv(variable.toLocal8Bit().constData(), QFile::encodeName(environment.value(variable)));
}

} // namespace bench
