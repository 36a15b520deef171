#pragma once

#include "tests/support/captured_log.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QtGlobal>

#include <functional>

namespace qvtest {

// The debug lines written while it lives (the log's capture is not installed in
// these tests).
using DebugLines = CapturedLog;

// Runs the event loop until the future is done (real network and worker events,
// never a clock); false when it is not done within the safety limit.
template <typename T> [[nodiscard]] bool waitFor(const QFuture<T>& future, int limitMs = 20000)
{
    return QTest::qWaitFor([&future]() { return future.isFinished(); }, limitMs);
}

// A small HTTP/1.1 server on 127.0.0.1 with scripted answers per path.
class HttpTestServer final
{
public:
    struct Answer
    {
        QByteArray head;     // status line and headers, without the blank line
        QByteArray body;     // sent after the head (Content-Length is added unless `stall`)
        bool silent = false; // read the request and never answer
        bool stall = false;  // send the head and the body, then keep the connection open
    };

    HttpTestServer()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this]() { accept(); });
    }

    void route(const QByteArray& path, Answer answer) { _routes.insert(path, std::move(answer)); }
    void routeHtml(const QByteArray& path, const QByteArray& body)
    {
        route(path, {QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8"), body});
    }
    void routeRedirect(const QByteArray& path, const QByteArray& location)
    {
        route(path, {QByteArrayLiteral("HTTP/1.1 302 Found\r\nLocation: ") + location, {}});
    }

    [[nodiscard]] QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort()) + pathAndQuery);
    }
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // Every request head received, in order.
    [[nodiscard]] const QList<QByteArray>& requests() const { return _requests; }

private:
    void accept()
    {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            // Requests on one connection are answered in turn (keep-alive), as a real server does.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                buffer->append(socket->readAll());
                for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    _requests.append(head);
                    if (!answer(socket, head)) {
                        buffer->clear();
                        return;
                    }
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // False when the connection is done with (closed or left hanging).
    bool answer(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        QByteArray path = requestLine.value(1);
        if (const qsizetype q = path.indexOf('?'); q >= 0) {
            path.truncate(q);
        }
        const auto it = _routes.constFind(path);
        if (it == _routes.constEnd()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        const Answer& a = *it;
        if (a.silent) {
            return false;
        }
        QByteArray out = a.head;
        if (!a.stall) {
            out += "\r\nContent-Length: " + QByteArray::number(a.body.size());
        }
        out += "\r\n\r\n" + a.body;
        socket->write(out);
        return !a.stall;
    }

    QTcpServer _server;
    QHash<QByteArray, Answer> _routes;
    QList<QByteArray> _requests;
};

} // namespace qvtest
