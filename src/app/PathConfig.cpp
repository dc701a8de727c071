// The path configuration file of the build and the switches read from it.
#include "app/TavrixManager.h"

#include "util/RecordHelpers.h"
#include "util/Resources.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace {

// Looked up under AppInfo, the next list under Settings. An element in neither list is parsed and
// then dropped.
const char *const kAppInfoKeys[] = {"AppName", "DeviceType", "AppID", "ConfigEndpoint", "PoweredByLinkHost",
                                    "CleverAuthorizeHost", "ContentDistributionHost", "OstrelIdentityHost",
                                    "OstrelLoginPage", "OstrelSiteId", "OstrelLibraryHost", "ProductSiteHost",
                                    "DefaultCustomerName"};
// setMultiTenantData looks switches up by the same strings, so a spelling has to agree there, here
// and in the XML file, or the switch reads as empty text.
const char *const kSettingsKeys[] = {
    "LoginViewVisibilty", "RegisterUserVisibilty", "ForgotPasswordVisibilty", "LoginWithCleverVisibility",
    "LoginWithHarwickSSOVisibility", "LoginWithOstrelVisibility", "PoweredByLinkVisibility",
    "ReaderAudioRecorderTeacherSubmissionVisibility", "ServiceAnswerLimitMB"};

// The file is three levels deep; a damaged one nested thousands deep would
// otherwise take the stack with it.
constexpr int kMaxDepth = 32;

// Reads the element the reader stands on into a value: a text for a
// text-only element (trimmed; an empty one is absent), a dictionary keyed by
// child name otherwise, with a list for repeated children.
QVariant readElement(QXmlStreamReader &xml, int depth = 0)
{
    // The root has depth 0, so an element at depth 33 raises the error. readNext then returns
    // Invalid at every outer level, the recursion unwinds, and what was read before is still
    // returned.
    if (depth > kMaxDepth) {
        xml.raiseError(QStringLiteral("elements nested too deeply"));
        return QVariant();
    }
    QVariantMap children;
    QString text;
    bool hasChildren = false;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isEndElement())
            break;
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            // Set even for a child that turns out empty: an element with only empty children is
            // then absent instead of being read as text.
            hasChildren = true;
            const QString name = xml.name().toString();
            const QVariant child = readElement(xml, depth + 1);
            if (!child.isValid())
                continue;
            if (!children.contains(name)) {
                children.insert(name, child);
            } else {
                // A child is a text or a dictionary, not a list, so a list here means repeats.
                // Children 1, 2 and 3 of one name give first the text 1, then the list 1, 2, then
                // the list 1, 2, 3.
                QVariant &existing = children[name];
                QVariantList list = existing.typeId() == QMetaType::QVariantList ? existing.toList() : QVariantList{existing};
                list.append(child);
                existing = list;
            }
        }
    }
    if (hasChildren)
        return children.isEmpty() ? QVariant() : QVariant(children);
    text = text.trimmed();
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QVariantMap readRootContent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.isStartElement())
        xml.readNext();
    if (!xml.isStartElement())
        return QVariantMap();
    const QVariant root = readElement(xml);
    if (xml.hasError())
        qWarning().noquote() << "PathConfig:" << xml.errorString() << "at line" << xml.lineNumber();
    // A root with only text, or an empty one, converts to an empty map, the same result as for a
    // file that does not open.
    return root.toMap();
}

// Brings the listed keys of target in line with section: a text is copied, while a missing key, a
// dictionary or a list removes the old value. Other keys of target stay.
void copyKeys(QVariantMap &target, const QVariantMap &section, const char *const *keys, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const QString key = QString::fromLatin1(keys[i]);
        const QVariant value = section.value(key);
        if (value.typeId() == QMetaType::QString)
            target.insert(key, value);
        else
            target.remove(key);
    }
}

} // namespace

void TavrixManager::parsePathConfig()
{
    parsePathConfig(Resources::path(QStringLiteral("PathConfig.xml")));
}

void TavrixManager::parsePathConfig(const QString &path)
{
    // The file is read before the lock is taken, so other users of the store do not wait for the
    // disk. A file that does not open gives empty sections, and every listed key is then removed.
    const QVariantMap root = readRootContent(path);
    std::lock_guard lock(m_mutex);
    copyKeys(m_dicParseXMLElements, root.value(QStringLiteral("AppInfo")).toMap(), kAppInfoKeys, std::size(kAppInfoKeys));
    copyKeys(m_dicParseXMLElements, root.value(QStringLiteral("Settings")).toMap(), kSettingsKeys, std::size(kSettingsKeys));
}

void TavrixManager::setMultiTenantData(const QVariant &document)
{
    {
        // The switches are refreshed from the last parsed path configuration before document is
        // checked, so they are set even when it is not an object. The block ends the lock before
        // the conversion below.
        std::lock_guard lock(m_mutex);
        const QVariantMap &xml = m_dicParseXMLElements;
        auto text = [&](const char *key) { return xml.value(QString::fromLatin1(key)).toString(); };
        m_strLoginViewVisibilty = text("LoginViewVisibilty");
        m_strRegisterUserVisibilty = text("RegisterUserVisibilty");
        m_strForgotPasswordVisibilty = text("ForgotPasswordVisibilty");
        m_strPoweredByLinkVisibility = text("PoweredByLinkVisibility");
        m_strLoginWithCleverVisibility = text("LoginWithCleverVisibility");
        m_strLoginWithOstrelVisibility = text("LoginWithOstrelVisibility");
        m_strLoginWithHarwickSSOVisibility = text("LoginWithHarwickSSOVisibility");
    }
    if (document.typeId() != QMetaType::QVariantMap)
        return;
    // A member that is absent or not an object empties the table.
    const QVariantMap appSettings = document.toMap().value(QStringLiteral("AppSettings")).toMap();
    QVariantMap table = appSettings.value(QStringLiteral("APP_OBJECT")).toMap();
    sanitizeInPlace(table, "the tenant module configuration");
    std::lock_guard lock(m_mutex);
    m_dicBookshelfConfigParamInfo = table;
    queueWriteLocked(m_strTenantModuleConfigSettingsPath, m_dicBookshelfConfigParamInfo);
}

// No trimming and no other spelling: "true" is on, while "1", "yes" and an empty text are off.
bool TavrixManager::isSwitchOn(const QString &text)
{
    return text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

// A text is judged by the first character after blanks, one sign and zeros: "  +007" stops at 7
// and is true, "-0" runs out and is false, "0.5" stops at the point and is false, though the
// number 0.5 is true.
bool TavrixManager::boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t' || text.at(i) == u'\n' || text.at(i) == u'\r'))
            ++i;
        if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        while (i < text.size() && text.at(i) == u'0')
            ++i;
        if (i >= text.size())
            return false;
        const QChar c = text.at(i);
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default:
        if (isAbsent(value))
            return false;
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && number != 0;
    }
}
