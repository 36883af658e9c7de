/*
 * Listens on a local port and gathers each connection's bytes until the headers and the announced
 * body are complete, then records the request, replies and closes. It works through Qt signals, so
 * the event loop must run while a client waits. `status` and `responseBody` are read when the
 * reply is written, so a test can change them between requests.
 */
#pragma once

// A small HTTP server on 127.0.0.1 for the tests of what the program sends and fetches.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>
#include <vector>

namespace mivra::test {

// Answers every request with `status` and `responseBody`, and keeps what it received.
class LoopbackServer {
public:
    explicit LoopbackServer(QString path) : m_path(std::move(path)) {
        // Port 0 lets the system pick a free one, which `url()` reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // One request may arrive in several pieces, so the bytes are kept across signals,
                // separately for each connection.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const int headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0) return;
                    const QByteArray head = buffer->left(headerEnd).toLower();
                    // Header names ignore case, hence the lowered copy; without this header the
                    // body counts as empty.
                    const int at = head.indexOf("content-length:");
                    const int length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                    // The 4 is the blank line's "\r\n\r\n": headers ending at 50 with a length of
                    // 10 need 64 bytes.
                    if (buffer->size() < headerEnd + 4 + length) return;
                    requests.push_back({buffer->left(headerEnd), buffer->mid(headerEnd + 4, length)});
                    const QByteArray text = responseBody;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                                  QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(m_path)); }
    struct Request {
        QByteArray head, body;
    };
    std::vector<Request> requests;
    int status = 200;
    QByteArray responseBody = "ok";

private:
    QString m_path;
    QTcpServer m_server;
};

}  // namespace mivra::test
