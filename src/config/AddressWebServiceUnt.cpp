/*
 * Fetches text from an address web service over HTTP(S). Request builds the URL from a base path,
 * a page and a percent-encoded query. It runs a GET synchronously in a local event loop bounded by
 * FTimeoutMs and hands back the text of the answer's HTML body. On failure it logs the host and
 * page, prompts the user when FShowMessages is set, and returns false with empty text.
 * GetServerIP, UpdateIP and GetLocalIP each call Request with their own page and query.
 */
#include "config/AddressWebServiceUnt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include "util/NuvLoggerUnt.h"
#include "util/UserPrompt.h"

namespace nuv {
namespace {

const QString kCaption = QStringLiteral("Nuv软件提示");

// Query values are percent-encoded so that "&", "#", "+" or blanks in an ID or password cannot change
// the request; ':', '/' and '@' are legal in a query and stay as they are ("ip:database").
QString EncodedQuery(const QList<QPair<QString, QString>>& aQuery) {
    QString query;
    for (const auto& [name, value] : aQuery) {
        if (!query.isEmpty()) query += QLatin1Char('&');
        // Names are appended unencoded; only values are encoded, so "a&b c" becomes "a%26b%20c".
        query += name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value, ":/@"));
    }
    return query;
}

}  // namespace

// Gathers all character data inside the first body that is a direct child of an html root, nested
// elements included. "<html><body><p> ok </p></body></html>" gives "ok". Any other root, a deeper
// body, or no body gives an empty string.
QString TAddressWebService::BodyText(const QByteArray& aDocument) {
    QXmlStreamReader xml(aDocument);
    QString text;
    bool found = false;
    int depth = 0;
    int bodyDepth = -1;  // depth of the body being read, -1 outside it
    bool rootIsHtml = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                if (depth == 1) rootIsHtml = xml.name() == QLatin1String("html");
                if (depth == 2 && rootIsHtml && !found && xml.name() == QLatin1String("body")) {
                    found = true;
                    bodyDepth = depth;
                }
                break;
            case QXmlStreamReader::EndElement:
                // This is checked before depth is lowered, so only the body's own end tag closes
                // it, not the end tag of an element inside it.
                if (depth == bodyDepth) bodyDepth = -1;
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (bodyDepth > 0) text += xml.text();
                break;
            default:
                break;
        }
    }
    // A document that is not well-formed has no body, as an XML reader would load nothing.
    if (xml.hasError() || !found) return {};
    return text.trimmed();
}

bool TAddressWebService::Request(const QString& aPath, const QString& aPage,
                                 const QList<QPair<QString, QString>>& aQuery, QString& aBodyText) {
    aBodyText.clear();
    // A blank base path fails before any URL is built, and no log line is written.
    if (aPath.trimmed().isEmpty()) {
        if (FShowMessages)
            UserPrompt().MessageBox(QStringLiteral("参数出错,请检查!"), kCaption, mb::OK | mb::IconWarning);
        return false;
    }
    QString address = aPath + QLatin1Char('/') + aPage;
    if (!aQuery.isEmpty()) address += QLatin1Char('?') + EncodedQuery(aQuery);
    // TolerantMode accepts a loosely formed address. Anything that is still not an http or https
    // URL fails below without a request being made.
    const QUrl url(address, QUrl::TolerantMode);
    const bool web =
        url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));

    QByteArray answer;
    QString failure;
    if (!web) {
        failure = QStringLiteral("not an http(s) address");
    } else if (!QCoreApplication::instance()) {
        failure = QStringLiteral("no application event loop");
    } else {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
        request.setRawHeader("Accept", "text/html, */*");
        // There are two limits: the transfer timeout aborts after FTimeoutMs with no data, and the
        // deadline aborts after FTimeoutMs in total. Either way the reply finishes with an error,
        // which quits the loop.
        request.setTransferTimeout(FTimeoutMs);
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        deadline.start(FTimeoutMs);
        // A reply that had already finished could not emit finished to this loop, so exec is
        // skipped. User input is held back while waiting.
        if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        deadline.stop();
        // Any network or HTTP error fills failure with the error code and HTTP status; the status
        // is 0 when no response arrived.
        if (reply->error() == QNetworkReply::NoError)
            answer = reply->readAll();
        else
            failure = QStringLiteral("error %1, HTTP status %2")
                          .arg(static_cast<int>(reply->error()))
                          .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        delete reply;
    }
    if (!failure.isEmpty()) {
        // Host and page only: the query carries the client's password.
        LogError(QStringLiteral("地址服务请求失败: ") + url.host() + QLatin1Char('/') + aPage +
                 QStringLiteral(" (") + failure + QLatin1Char(')'));
        if (FShowMessages)
            UserPrompt().MessageBox(QStringLiteral("网络出错,下载失败。请检查您的电脑是否能正常上网("
                                                   "请试着打开一个公共网站,例如 www.baidu.com)"),
                                    kCaption, mb::OK | mb::IconError);
        return false;
    }
    // An answer with no readable HTML body still returns true, with empty text.
    aBodyText = BodyText(answer);
    return true;
}

// Gives empty text on any failure, since Request clears it first.
QString TAddressWebService::GetServerIP(const QString& aPath, const QString& aClientID,
                                        const QString& aPassword) {
    QString text;
    Request(aPath, QStringLiteral("get.asp"),
            {{QStringLiteral("ClientID"), aClientID}, {QStringLiteral("Password"), aPassword}}, text);
    return text;
}

// Only success is reported; the answer's text is discarded.
bool TAddressWebService::UpdateIP(const QString& aPath, const QString& aClientID, const QString& aPassword,
                                  const QString& aFile) {
    QString ignored;
    return Request(aPath, QStringLiteral("update.asp"),
                   {{QStringLiteral("ClientID"), aClientID},
                    {QStringLiteral("Password"), aPassword},
                    {QStringLiteral("File"), aFile}},
                   ignored);
}

QString TAddressWebService::GetLocalIP(const QString& aPath) {
    QString text;
    Request(aPath, QStringLiteral("GetIP.asp"), {}, text);
    return text;
}

}  // namespace nuv
