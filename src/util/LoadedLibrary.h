#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>

// Parts of the program that pull in large libraries live in libraries of
// their own beside the executable, loaded on first use, so that what they
// pull in is not loaded before the first window shows. Each library has an
// entry point (extern "C", no arguments) that returns its code's object.
namespace LoadedLibrary {

// `fileName` in the executable's folder.
QString besideExecutable(const char *fileName);

// The library at `path`, loaded and kept for the program's life, and its
// entry point; nullptr, with an error naming `what` logged, when either is
// missing.
QFunctionPointer entryPoint(const QString &path, const char *entryPoint, const char *what);

} // namespace LoadedLibrary

// The code of one such library, loaded once whichever thread asks first.
// Programs that link the code in register it with setLinked() instead.
template <typename Code>
class LoadedCode
{
public:
    LoadedCode(const char *fileName, const char *entryPoint, const char *what)
        : m_fileName(fileName), m_entryPoint(entryPoint), m_what(what)
    {
    }

    // The code, loading the library on the first call; nullptr (and a
    // logged error, once) when it cannot be loaded.
    Code *get()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_code && !m_failed) {
            using Entry = Code *(*)();
            const QFunctionPointer entry = LoadedLibrary::entryPoint(pathLocked(), m_entryPoint, m_what);
            m_code = entry ? reinterpret_cast<Entry>(entry)() : nullptr;
            m_failed = !m_code;
        }
        return m_code;
    }

    // The code if it is loaded or linked already, without loading it.
    Code *loaded()
    {
        QMutexLocker lock(&m_mutex);
        return m_code;
    }

    void setLinked(Code *code)
    {
        QMutexLocker lock(&m_mutex);
        m_code = code;
        m_failed = false;
    }

    // Where the library is; by default beside the executable.
    void setPath(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_path = path;
        // A new place may hold it.
        m_failed = false;
    }

    QString path()
    {
        QMutexLocker lock(&m_mutex);
        return pathLocked();
    }

private:
    QString pathLocked() const { return m_path.isEmpty() ? LoadedLibrary::besideExecutable(m_fileName) : m_path; }

    QMutex m_mutex;
    const char *const m_fileName;
    const char *const m_entryPoint;
    const char *const m_what;
    QString m_path;
    Code *m_code = nullptr;
    bool m_failed = false;
};
