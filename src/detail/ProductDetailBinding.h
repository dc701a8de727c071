#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// What the product detail screen shows, worked out from the shelf record
// alone (and the little state beside it), so the screen only applies it.

namespace ProductDetail {

// The main button's role words, kept in its RoleProperty; what a person
// hears is the button's text.
inline constexpr char RoleProperty[] = "launchRole";
inline const QString RoleDownload = QStringLiteral("download");
inline const QString RolePauseDownload = QStringLiteral("pause_download");
inline const QString RoleForceUpdate = QStringLiteral("force_update");
inline const QString RoleOptionalUpdate = QStringLiteral("optional_update");
inline const QString RoleLaunch = QStringLiteral("launch");

// The launch box fills and the archive colours of the two action states.
inline const QColor EnabledGrey(70, 70, 70);
inline const QColor DisabledGrey(200, 200, 200);

enum class ActionState { Unchanged, Disabled, Enabled };

// Everything besides the record that the binding reads.
struct BindingContext
{
    QStringList themesDownloading; // reader-theme ids being downloaded
    QString role;                  // the main button's role before the binding
    bool unpackStopped = false; // its last unpacking stopped with its package kept (no space, folder lost)
};

// The outcome of binding a record (the rows of the binding table).
struct Binding
{
    int row = 6;
    QString titleKey;        // the main title's localisation key
    QString role;            // the role after the binding
    bool archiveShown = false;
    bool spinner = false;    // shown and running
    bool updateShown = false; // update button and mask
    QString updateImage;
    ActionState actionState = ActionState::Unchanged;
    // Set last: the launch box's fill and an opaque white title (the update
    // and download displays override the action state's look).
    std::optional<QColor> launchFill;
    bool titleOpaque = false;
    // The download display: the label's percent (none: label hidden) and
    // the bar's percent 0.2 s later (none: no bar).
    std::optional<qint64> progressLabelPercent;
    std::optional<qint64> delayedBarPercent;

    friend bool operator==(const Binding &, const Binding &) = default;
};

Binding bindingFor(const QVariantMap &record, const BindingContext &context);

// ---- record reading ----
bool flag(const QVariantMap &record, const QString &key);
// The record's reader theme is being downloaded.
bool themeDownloading(const QVariantMap &record, const QStringList &themesDownloading);
bool isBook(const QVariantMap &record); // "ebook" or "ePub"
// "productProgess" as a single-precision fraction (absent: 0).
float progressFraction(const QVariantMap &record);
// round(p × 100), half away from zero, computed in single precision.
qint64 percentOf(float fraction);

// ---- analytics ----
// A value as text: a number in decimal, a string as it is, absent or JSON
// null as "(null)".
QString valueText(const QVariant &value);
// The leading whole number of a text ("45.67" → 45; none → 0) and its
// leading decimal number in single precision.
qint64 wholeNumber(const QString &text);
float fractionalNumber(const QString &text);

// The book-completion record of an answer: the last "productInfo" entry
// ("data" an object with a "productInfo" list, or a list of objects with
// one each); none when it is missing or not an object.
std::optional<QVariantMap> bookReadRecord(const QVariant &answer);
// The annotation counts: "productInfo" of the last "data" entry.
std::optional<QVariantMap> annotationRecord(const QVariant &answer);
// The answer's "status"/"code" (0 when absent).
qint64 statusCode(const QVariant &answer);

// The progress test of a book-completion record, and its percentages.
struct ReadProgress
{
    bool valid = false;
    qint64 wholePercent = 0;
    float percent = 0;
};
ReadProgress readProgress(const QVariantMap &record);

// One analytics tile: title key, count text, image name.
struct AnalyticsTile
{
    QString typeKey;
    QString stats;
    QString image;
    friend bool operator==(const AnalyticsTile &, const AnalyticsTile &) = default;
};
// Bookmarks, highlights, notes, in that order; `hasData` when any count
// was there.
QList<AnalyticsTile> analyticsTiles(const QVariantMap &counts, bool *hasData);

// ---- the metadata column's layout ----
// Heights measured for the texts (0 for an absent text), the views' current
// sizes, and the result: bottom edges and frames with y upward from the
// column's bottom.
struct LayoutInput
{
    double panelHeight = 200;
    double descriptionHeight = 0;
    double progressHeight = 0;
    bool progressShown = false;
    QRectF launchBox;          // its x, width and height are kept
    double launchButtonWidth = 0;
    double archiveWidth = 0;
    double authorHeight = 0;
    double titleHeight = 0;
    double contentHeight = 0;  // of the content area
};

struct Layout
{
    double descriptionBottom = 0;
    double progressBottom = 0;
    double launchBottom = 0;
    QRectF archive;
    double authorBottom = 0;
    double titleBottom = 0;
    double columnHeight = 0;
    double columnBottom = 0; // in the content area, y upward
};

Layout layoutFor(const LayoutInput &input);

} // namespace ProductDetail
