#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// The launch parameters of a book, as the reader engine page reads them from
// the fragment "/reader?name=value&…" of its own file URL.
struct ReaderLaunchParameters
{
    QString pagePath;          // the engine page, or the book's own index.html
    QString productID;
    QString userName;
    QString tenantID;
    QString token;             // a null text is sent as "(null)"
    QString serverURL;         // sent as "domain" without its scheme prefix, with "/" appended
    QString protocolPrefix;    // "https://" or "http://"
    QString productType;       // sent in lower case
    QString pageNo;            // sent only when a valid string
    QString zenthoFolder;      // sent as "file://<folder>/" unless null
    QString language;
    QString productFolderRoot; // the folder that holds one folder per product
    QString userType;          // sent Base64-encoded; a null text as "(null)"
    QString objectId;          // sent only when a valid string
    QVariant externalLinkMenu; // an object or array, sent as quoted JSON; anything else is left out
    QString themePath;
    QString readerConfigPath;  // "" when there is no reader configuration file
};

// The reader launch URL: the page's file URL whose fragment is "/reader?"
// followed by the parameters in their fixed order. Every value is
// percent-encoded as a query value, so no value can add or change another
// parameter, and the URL holds exactly one "#".
QUrl readerLaunchURL(const ReaderLaunchParameters &parameters);

// The user type as sent: standard Base64 of its UTF-8 bytes, a CR LF after
// every 64 characters, every "=" removed; "(null)" for a null text.
QString readerLaunchUserType(const QString &userType);
