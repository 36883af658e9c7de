/*
 * Gathers each connection's bytes until a whole request is there, records it, then replies by the
 * mode set at that moment. Everything runs on Qt signals, so a client is served only while the
 * event loop of the server's thread runs. Choose the reply before the request arrives: silence
 * wins over trickling, and trickling over the fixed answer.
 */
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <map>
#include <string>
#include <vector>

namespace mivra::test {

// A tiny HTTP/1.1 server on 127.0.0.1 that records each request and answers with a fixed status and body, or not at
// all (to make clients time out).
class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    LoopbackHttpServer() {
        // With no port given the system picks a free one, which baseUrl() reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Shared with the readyRead handler so that a request split over several reads
                // adds up.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    handle(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    QString baseUrl() const { return QString("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void answer(int status, std::string body = {}) {
        m_status = status;
        m_body = std::move(body);
    }
    // The request is still recorded and its connection stays open.
    void stayQuiet() { m_quiet = true; }
    // Answers 200 with a long body, one byte every 50 ms, so the exchange never goes idle but never ends soon.
    void trickle() { m_trickle = true; }
    // A reference to the live list: running events may add to it and invalidate references to its
    // elements.
    const std::vector<Request>& requests() const { return m_requests; }

private:
    void handle(QTcpSocket* socket, const QByteArray& data) {
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        Request request;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes; "GET /a HTTP/1.1"
        // gives method "GET" and path "/a".
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0).toStdString();
        request.path = first.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                    lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const qsizetype length =
            std::stoll(request.headers.count("content-length") ? request.headers["content-length"] : "0");
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 60 and length 10, it waits for 74
        // bytes.
        if (data.size() < headerEnd + 4 + length) return;
        request.body = data.mid(headerEnd + 4, length).toStdString();
        m_requests.push_back(request);
        if (m_quiet) return;
        if (m_trickle) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
            // Owned by the socket, so the ticking ends when the disconnected socket is deleted.
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(50);
            return;
        }
        const QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) +
                                    " Status\r\nContent-Length: " + QByteArray::number(qsizetype(m_body.size())) +
                                    "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" +
                                    QByteArray::fromStdString(m_body);
        socket->write(response);
        // Closes only after the pending response has been written.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::vector<Request> m_requests;
    int m_status = 200;
    std::string m_body;
    bool m_quiet = false;
    bool m_trickle = false;
};

}  // namespace mivra::test
