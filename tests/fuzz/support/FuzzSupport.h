#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: a private HOME (removed at exit), the
// offscreen platform, a silent log (a warning per input would be most of the
// run's time) and one application object for the whole run.
namespace fuzz {

enum class App { Core, Widgets };

// Call from LLVMFuzzerInitialize with its arguments.
void start(int *argc, char ***argv, App app = App::Core);

// The private HOME of this run.
QString home();

// A folder under home() that is emptied on every call.
QString freshFolder(const QString &name);

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzz
