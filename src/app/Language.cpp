/*
 * Loads the string tables, keeps the selected one for lookups and switches the program from one
 * language to another. At start the stored code is read from the settings and passed to
 * setLanguage(), which loads and parses the table, publishes it, and then brings Qt's texts, the
 * default locale and the stored setting into line. Lookups on other threads share only the
 * selection, which a mutex guards; a published table is never changed, just replaced. The settings
 * must therefore be loaded before the first selection, and a selection made before the first
 * useful lookup.
 */
#include "app/Language.h"

#include "app/TavrixManager.h"
#include "util/Resources.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include <memory>
#include <mutex>

namespace {

using Table = QHash<QString, QString>;

const QString kLanguageKey = QStringLiteral("AppleLanguage");
// Serves both as the default when no code is stored and as the table that answers for a code
// without one.
const QString kBaseLanguage = QStringLiteral("en");

// Code and table are replaced together under the mutex. They can differ in language: a code
// without a table is kept beside the English one.
struct Selection
{
    std::mutex mutex;
    QString code;
    std::shared_ptr<const Table> table; // null before the first selection
};

Selection &selection()
{
    // Never deleted, so a lookup made while the program exits still finds it.
    static Selection *s = new Selection;
    return *s;
}

// Reads one quoted string starting at text[pos] == '"'; advances pos past
// the closing quote. Returns false when the string does not end.
bool readQuoted(const QString &text, qsizetype &pos, QString &out)
{
    out.clear();
    ++pos; // opening quote
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (c == u'"')
            return true;
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the string counts as
        // unended.
        if (pos >= text.size())
            return false;
        const QChar e = text.at(pos++);
        switch (e.unicode()) {
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case 'U':
        case 'u': {
            bool ok = false;
            const uint code = text.mid(pos, 4).toUInt(&ok, 16);
            if (!ok)
                return false;
            out += QChar(char16_t(code));
            pos += 4;
            break;
        }
        default: out += e; break; // \" \\ and anything else stand for themselves
        }
    }
    return false;
}

void skipBlanksAndComments(const QString &text, qsizetype &pos)
{
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c.isSpace()) {
            ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("//")) {
            while (pos < text.size() && text.at(pos) != u'\n')
                ++pos;
        } else if (text.mid(pos, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), pos + 2);
            pos = end < 0 ? text.size() : end + 2;
        } else {
            return;
        }
    }
}

} // namespace

QHash<QString, QString> Language::parseStringsTable(const QByteArray &bytes, QStringList *errors)
{
    // Each pass reads key, '=', text and ';' in that order and inserts only after the ';', so a
    // broken entry leaves nothing behind. When a key occurs twice, the later text wins.
    Table table;
    QString text = QString::fromUtf8(bytes);
    // A byte order mark left in front is not a blank and would make the first key fail.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    qsizetype pos = 0;
    auto skipToNextEntry = [&](const QString &why) {
        if (errors)
            *errors << QStringLiteral("offset %1: %2").arg(pos).arg(why);
        // Resumes behind the next semicolon, even one inside a quoted text. In `"A" "B"; "C" =
        // "D";` the first entry is dropped and "C" is kept. The position moves forward each time,
        // so the loop ends.
        const qsizetype end = text.indexOf(u';', pos);
        pos = end < 0 ? text.size() : end + 1;
    };
    for (;;) {
        skipBlanksAndComments(text, pos);
        if (pos >= text.size())
            break;
        QString key;
        QString value;
        // readQuoted() steps over the character at pos unchecked, so the quote must be tested
        // first.
        if (text.at(pos) != u'"' || !readQuoted(text, pos, key)) {
            skipToNextEntry(QStringLiteral("expected a quoted key"));
            continue;
        }
        skipBlanksAndComments(text, pos);
        if (pos >= text.size() || text.at(pos) != u'=') {
            skipToNextEntry(QStringLiteral("expected '=' after ") + key);
            continue;
        }
        ++pos;
        skipBlanksAndComments(text, pos);
        if (pos >= text.size() || text.at(pos) != u'"' || !readQuoted(text, pos, value)) {
            skipToNextEntry(QStringLiteral("expected a quoted text for ") + key);
            continue;
        }
        skipBlanksAndComments(text, pos);
        if (pos >= text.size() || text.at(pos) != u';') {
            skipToNextEntry(QStringLiteral("expected ';' after ") + key);
            continue;
        }
        ++pos;
        table.insert(key, value);
    }
    return table;
}

QHash<QString, QString> Language::loadTable(const QString &code, bool *exists)
{
    QFile file(Resources::path(code + QStringLiteral(".lproj/Localizable.strings")));
    // The code may be any stored value, so it must pass as a safe name before the file is opened.
    // A refused name is reported like a missing table.
    const bool found = SafePath::isSafeName(code) && file.open(QIODevice::ReadOnly);
    // Lets the caller tell a missing table from an empty one.
    if (exists)
        *exists = found;
    if (!found)
        return Table();
    QStringList errors;
    Table table = parseStringsTable(file.readAll(), &errors);
    for (const QString &error : errors)
        qWarning().noquote() << "String table" << code << error;
    return table;
}

QStringList Language::supportedLanguageCodes()
{
    return {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("es")};
}

void Language::initializeLocalization()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    store->updateDicLangaugeName([](QVariantMap &names) {
        names.insert(QStringLiteral("en"), QStringLiteral("English"));
        names.insert(QStringLiteral("fr"), QStringLiteral("French"));
        names.insert(QStringLiteral("de"), QStringLiteral("German"));
        names.insert(QStringLiteral("es"), QStringLiteral("Spanish"));
    });
    // Any stored value is selected as it is; one without a table answers in English.
    const QVariant stored = store->appSetting(kLanguageKey);
    // Goes through setLanguage() even for the default, so a first start also stores "en".
    setLanguage(stored.isValid() ? stored.toString() : kBaseLanguage);
}

bool Language::useQtTranslations(const QString &code)
{
    // Qt's own dialogs and buttons (the file panel, a text field's menu)
    // speak the program's language; English needs no table.
    static QPointer<QTranslator> installed;
    // Off the main thread, or without an application object, the translator in place stays as it
    // is.
    if (!qApp || QThread::currentThread() != qApp->thread())
        return false;
    // The old translator goes before the new code is examined, so a change to English or a failed
    // load leaves Qt's texts in English. The guarded pointer turns null on deletion, also when the
    // application deletes its child.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
    }
    if (code == kBaseLanguage || !supportedLanguageCodes().contains(code))
        return false;
    auto *translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning().noquote() << "Qt's own texts stay in English: no Qt translation for" << code;
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

void Language::setLanguage(const QString &code)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    bool exists = false;
    // The file is read before the lock is taken, so lookups do not wait for the disk.
    Table table = loadTable(code, &exists);
    if (!exists) {
        qWarning().noquote() << "No string table for language" << code << "- answering from" << kBaseLanguage;
        table = loadTable(kBaseLanguage);
    }
    {
        Selection &s = selection();
        std::lock_guard lock(s.mutex);
        s.code = code;
        // A lookup under way holds its own reference to the old table, which is freed when the
        // last holder lets go.
        s.table = std::make_shared<const Table>(std::move(table));
    }
    useQtTranslations(code);
    // Dates and numbers shown to the user follow the program's language,
    // whatever the system's own locale is.
    if (qApp && QThread::currentThread() == qApp->thread() && supportedLanguageCodes().contains(code))
        QLocale::setDefault(QLocale(code));
    // Each start selects the stored language again: the file already holds it.
    if (store->appSetting(kLanguageKey) != QVariant(code))
        store->updateAppSettingsAndWrite([&](QVariantMap &settings) { settings.insert(kLanguageKey, code); });
}

QString Language::selectedLanguage()
{
    Selection &s = selection();
    std::lock_guard lock(s.mutex);
    // This is the code as it was asked for, even when the English table answers for it.
    return s.code;
}

QString Language::getLocalizedString(const QString &key, const QString &alternate)
{
    std::shared_ptr<const Table> table;
    {
        Selection &s = selection();
        std::lock_guard lock(s.mutex);
        // Only the pointer is copied under the lock; the search runs outside it, on a table that
        // no longer changes.
        table = s.table;
    }
    // Comes before the alternate is considered, so even a caller that gives one gets "(null)"
    // here.
    if (!table)
        return QStringLiteral("(null)");
    if (!key.isEmpty()) {
        const auto it = table->constFind(key);
        // An entry with an empty text counts as found and hides the alternate.
        if (it != table->cend())
            return QString(*it);
    }
    if (!alternate.isEmpty())
        return alternate;
    // A null key becomes an empty string that is not null.
    return key.isNull() ? QStringLiteral("") : QString(key);
}

QString CustomLocalizedString(const QString &key, const QString &alternate)
{
    // The result can serve as a settings key, as for the user name in the recordings folder's
    // path, so changing such a text in a table changes which setting is read.
    return Language::getLocalizedString(key, alternate);
}
