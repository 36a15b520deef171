#pragma once

#include "app/services/qv_login_exchange.h"
#include "base/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <functional>

namespace qvtest {

inline const QString kLoginSiteHost = QStringLiteral("site.test");

// tests/peers/login_site.py for a whole test: an HTTPS site that answers the
// site-login exchange by the scenarios given, keyed by sid. Requests reach it
// through the rewrite to its local port, checked against the name "site.test"
// and the site's own authority.
class LoginSite
{
public:
    bool start(const base::Json& scenarios)
    {
        _process.start(qvtest::systemPython(), {qvtest::dataPath(QStringLiteral("../peers/login_site.py")), _dir.path(),
                                                base::dumpJsonString(scenarios)});
        if (!_process.waitForStarted()) {
            return false;
        }
        const bool ready = qvtest::waitUntil([this]() { return _process.canReadLine(); }, std::chrono::seconds(60));
        const QStringList words = QString::fromUtf8(_process.readLine()).trimmed().split(u' ');
        if (!ready || words.size() != 3 || words[0] != u"ready") {
            qWarning("%s", _process.readAllStandardError().constData());
            return false;
        }
        _port = words[1].toInt();
        _address = words[2];
        _ca = QSslCertificate::fromPath(_dir.filePath(QStringLiteral("ca.pem")));
        return !_ca.isEmpty();
    }

    void stop()
    {
        _process.kill();
        _process.waitForFinished();
    }

    [[nodiscard]] app::QvLoginTarget target() const { return app::QvLoginTarget::site(_address, kLoginSiteHost); }

    [[nodiscard]] const QString& address() const { return _address; }

    [[nodiscard]] app::QvLoginNetwork network(base::TimerService& timers) const { return {timers, rewrite()}; }

    // Points a request at the site: its local port, its name, its authority.
    [[nodiscard]] std::function<void(QNetworkRequest&)> rewrite() const
    {
        const int port = _port;
        const QList<QSslCertificate> ca = _ca;
        return [port, ca](QNetworkRequest& request) {
            QUrl url = request.url();
            request.setPeerVerifyName(url.host());
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(port);
            request.setUrl(url);
            QSslConfiguration tls = request.sslConfiguration();
            tls.addCaCertificates(ca);
            request.setSslConfiguration(tls);
        };
    }

    // The requests of the exchange `sid` the site has received so far.
    [[nodiscard]] QList<base::Json> requests(const QString& sid)
    {
        while (_process.canReadLine()) {
            _received.append(base::parseJson(_process.readLine(), QStringLiteral("site line")));
        }
        QList<base::Json> out;
        for (const base::Json& line : _received) {
            if (line.contains("data") && line["data"].value("sid", std::string()) == sid.toStdString()) {
                out.append(line);
            }
        }
        return out;
    }

    [[nodiscard]] QStringList paths()
    {
        (void)requests({});
        QStringList out;
        for (const base::Json& line : _received) {
            out << base::toQString(line["path"].get<std::string>());
        }
        return out;
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
    int _port = 0;
    QString _address;
    QList<QSslCertificate> _ca;
    QList<base::Json> _received;
};

} // namespace qvtest
