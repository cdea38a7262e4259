// The address web service: HTTP GET of "get.asp", "update.asp" and "GetIP.asp" under a base URL; the
// answer is an HTML page read as XML whose "/html/body" text is the answer. Runs a local event loop until
// the answer or the timeout: use it on a thread with an event dispatcher, with a QCoreApplication.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace nuv {

class TAddressWebService {
  public:
    void SetTimeoutMs(int aMs) { FTimeoutMs = aMs; }
    int TimeoutMs() const { return FTimeoutMs; }
    // Message boxes for a missing base URL and a failed download (only during start-up's resolution).
    void SetShowMessages(bool aShow) { FShowMessages = aShow; }

    // The published address of a client: aPath + "/get.asp?ClientID=..&Password=..". Empty on failure.
    QString GetServerIP(const QString& aPath, const QString& aClientID, const QString& aPassword);
    // Publishes this computer: aPath + "/update.asp?ClientID=..&Password=..&File=..". True when the
    // download succeeded (the answer is not read).
    bool UpdateIP(const QString& aPath, const QString& aClientID, const QString& aPassword,
                  const QString& aFile);
    // The caller's public address: aPath + "/GetIP.asp". Empty on failure.
    QString GetLocalIP(const QString& aPath);

    // One request: false on an empty base URL or a failed download; aBodyText is the body text of the
    // answer (empty when it has none or is not well-formed).
    bool Request(const QString& aPath, const QString& aPage, const QList<QPair<QString, QString>>& aQuery,
                 QString& aBodyText);
    // The text inside /html/body of an XML document, trimmed; empty when there is none.
    static QString BodyText(const QByteArray& aDocument);

  private:
    int FTimeoutMs = 30000;
    bool FShowMessages = false;
};

}  // namespace nuv
