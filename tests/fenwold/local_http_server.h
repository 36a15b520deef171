#pragma once

#include "tests/support/wait_until.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace fenwoldtest {

// One answer of the local server: the raw head and body, or a streamed body of
// `generatedBytes` pattern bytes; `hold` keeps the connection open once all is sent.
struct HttpAnswer
{
    QByteArray bytes;
    qint64 generatedBytes = 0;
    bool hold = false;
};

// The pattern a generated body repeats: 1 MiB of bytes that are not all alike.
inline const QByteArray& patternBlock()
{
    static const QByteArray block = [] {
        QByteArray b(1 << 20, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xff);
        }
        return b;
    }();
    return block;
}

// The first `count` bytes of a generated body.
inline QByteArray patternBytes(qint64 count)
{
    QByteArray out;
    while (out.size() < count) {
        out += patternBlock().left(count - out.size());
    }
    return out;
}

// "HTTP/1.1 <status>" with the body's length, then the body.
inline QByteArray httpResponse(const QByteArray& status, const QByteArray& body, bool declareLength = true,
                               const QByteArray& contentType = "application/octet-stream")
{
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n";
    if (declareLength) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

// A plain-HTTP server on the loopback: each path answers as routed, or never (a
// path without an answer reads the request and waits). Counts the requests.
class LocalHttpServer final
{
public:
    LocalHttpServer()
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this]() { accept(); });
    }

    void route(const QByteArray& path, const QByteArray& response) { _routes.insert(path, HttpAnswer{response}); }
    void route(const QByteArray& path, HttpAnswer answer) { _routes.insert(path, std::move(answer)); }
    [[nodiscard]] QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(_server.serverPort()) + path);
    }
    [[nodiscard]] int requests() const { return _requests; }
    [[nodiscard]] int requestsFor(const QByteArray& path) const { return _perPath.value(path); }

    // Runs the event loop until a request has arrived (no clock involved).
    [[nodiscard]] bool waitForRequest()
    {
        return qvtest::waitUntil([this]() { return _requests > 0; });
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                ++_requests;
                const QByteArray path = buffer->left(end).split(' ').value(1);
                ++_perPath[path];
                buffer->clear();
                if (const auto it = _routes.constFind(path); it != _routes.cend()) {
                    answer(socket, *it);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static void answer(QTcpSocket* socket, const HttpAnswer& a)
    {
        socket->write(a.bytes);
        if (a.generatedBytes <= 0) {
            if (!a.hold) {
                socket->disconnectFromHost();
            }
            return;
        }
        // Streamed a block at a time as the socket drains, never all in memory.
        auto left = std::make_shared<qint64>(a.generatedBytes);
        const bool hold = a.hold;
        const auto pump = [socket, left, hold]() {
            while (*left > 0 && socket->bytesToWrite() < 4 * patternBlock().size()) {
                const qint64 n = std::min<qint64>(*left, patternBlock().size());
                socket->write(patternBlock().constData(), n);
                *left -= n;
            }
            if (*left == 0 && !hold) {
                *left = -1;
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    QTcpServer _server;
    QHash<QByteArray, HttpAnswer> _routes;
    QHash<QByteArray, int> _perPath;
    int _requests = 0;
};

} // namespace fenwoldtest
