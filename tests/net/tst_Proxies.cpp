#include "net/Proxies.h"
#include "support/Load.h"

#include <QNetworkProxy>
#include <QtTest>

#include <future>
#include <semaphore>

using namespace std::chrono_literals;
using namespace zel;

namespace {

const QByteArrayList Variables{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",   "all_proxy",
                               "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};

ZELError failureOf(const QString &address, const std::vector<std::chrono::milliseconds> &pauses = {})
{
    const TemporaryTree tree;
    return load(Kind::Download, {.url = QUrl(address), .pauses = pauses}, tree.path()).error;
}

// A script that hangs until it is let go on.
std::binary_semaphore asked(0), goesOn(0);

class Hanging : public QNetworkProxyFactory
{
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        asked.release();
        goesOn.acquire();
        return {QNetworkProxy::NoProxy};
    }
};

} // namespace

class tst_Proxies : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const QByteArray &name : Variables)
            qunsetenv(name);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }
    void cleanupTestCase() { init(); }

    void environment_data()
    {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("secure");
        const auto row = [](const char *name, const QByteArrayList &environment, const char *plain,
                            const char *secure) {
            QTest::newRow(name) << environment << QByteArray(plain) << QByteArray(secure);
        };
        row("each its own", {"http_proxy=p:1", "HTTPS_PROXY=s:2"}, "p:1", "s:2");
        row("not the other's", {"http_proxy=p:1"}, "p:1", "");
        row("all", {"ALL_PROXY=socks5h://a:3", "https_proxy=s:2"}, "socks5h://a:3", "s:2");
        row("small letters first", {"http_proxy=p:1", "HTTP_PROXY=q:1"}, "p:1", "");
        row("empty", {"https_proxy=", "HTTPS_PROXY=s:2"}, "", "s:2");
        row("capitals", {"HTTP_PROXY=q:1"}, "q:1", "");
        row("a visitor's header", {"HTTP_PROXY=q:1", "REQUEST_METHOD=GET"}, "", "");
    }

    void environment()
    {
        QFETCH(QByteArrayList, environment);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, secure);
        for (const QByteArray &variable : environment)
            qputenv(variable.left(variable.indexOf('=')), variable.mid(variable.indexOf('=') + 1));
        QCOMPARE(proxyFor(QUrl("http://updates.example/file")).address, plain);
        QCOMPARE(proxyFor(QUrl("https://updates.example/file")).address, secure);
        for (const char *here :
             {"http://localhost:1/", "http://127.1.2.3/", "https://[::1]/", "http://a.localhost/"})
            QCOMPARE(proxyFor(QUrl(here)).address, QByteArray());

        // What the application says counts alone, also that there is none.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QCOMPARE(proxyFor(QUrl("http://updates.example/file")).address, QByteArray());
    }

    void exceptions_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArrayList>("direct"); // which of the hosts
        const auto row = [](const char *list, const QByteArrayList &direct) {
            QTest::newRow(list) << QByteArray(list) << direct;
        };
        const QByteArray name = "updates.example", four = "10.1.2.3", six = "[2001:db8::1]",
                         mapped = "[::ffff:10.1.2.3]";
        row("", {});
        row(" , ,", {});
        row("*", {name, four, six, mapped});
        row("other.example, EXAMPLE", {name});
        row("other.example .example.", {name});
        row("*.example", {name});
        row("dates.example,updates", {});
        row("updates.example:80", {});
        row("10.1.2.3", {four, mapped});
        row("a.example,10.0.0.0/8", {four, mapped});
        row("10.1.2.30,10.1.2.3/33,10.1.3.0/24", {});
        row("2001:db8::1", {six});
        row("[2001:DB8:0::1]", {six});
        row("2001:db8::/32", {six});
        row("2001:db9::/32,::/129", {});
    }

    void exceptions()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArrayList, direct);
        qputenv("http_proxy", "p:1");
        qputenv("NO_PROXY", list);
        const auto isDirect = [](const QByteArray &host) {
            return proxyFor(QUrl("http://" + host + "/file")).address.isEmpty();
        };
        for (const char *host :
             {"updates.example", "updates.example.", "10.1.2.3", "[2001:db8::1]", "[::ffff:10.1.2.3]"})
            QCOMPARE(isDirect(host), direct.contains(QByteArray(host).replace("example.", "example")));
        qputenv("no_proxy", "else"); // counts first
        QVERIFY(!isDirect("updates.example"));
        // Not from what the application has set.
        qputenv("no_proxy", "*");
        QNetworkProxy::setApplicationProxy({QNetworkProxy::HttpProxy, "127.0.0.1", 1});
        QVERIFY(!isDirect("updates.example"));
    }

    void tunnels_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        for (const int status : {400, 403, 404, 501})
            QTest::addRow("%d", status) << status << 1;
        for (const int status : {429, 500, 502, 503, 504})
            QTest::addRow("%d", status) << status << 3;
    }

    void tunnels()
    {
        QFETCH(int, status);
        QFETCH(int, requests);
        TestServer proxy;
        proxy.answer("updates.example:443", {{.status = status, .body = "no"}});
        const QString name = proxy.url("").authority();
        qputenv("https_proxy", name.toUtf8());
        QVERIFY(failureOf("https://updates.example/file", {1ms, 1ms})
                    .message.endsWith(
                        QString("the proxy %1 answered with HTTP status %2").arg(name).arg(status)));
        QCOMPARE(proxy.requests().size(), requests);
    }

    void noPort()
    {
        const QString complaint = "the proxy proxy.example:0 has no port";
        for (const char *proxy : {"proxy.example:0", "socks5h://me:secret@proxy.example:0/"}) {
            qputenv("http_proxy", proxy);
            QVERIFY(failureOf("http://updates.example/file").message.endsWith(complaint));
        }
        QNetworkProxy::setApplicationProxy({QNetworkProxy::HttpProxy, "proxy.example", 0});
        QVERIFY(failureOf("http://updates.example/file").message.endsWith(complaint));
    }

    void noAnswer()
    {
        for (const bool isCancelled : {false, true}) {
            QNetworkProxyFactory::setApplicationProxyFactory(new Hanging);
            URLRequest request{.url = QUrl("http://updates.example/file")};
            request.timeout = isCancelled ? 1h : 50ms;
            Load load(Kind::Data, request, {});
            load.task->resume();
            asked.acquire();
            if (isCancelled)
                load.task->cancel();
            QCOMPARE(load.wait().error.code, isCancelled ? URLErrorCode::Cancelled : URLErrorCode::TimedOut);
            goesOn.release();
        }
    }

    void password_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "http://updates.example/file";
        QTest::newRow("secure") << "https://updates.example/file";
    }

    void password()
    {
        QFETCH(QString, address);
        TestServer proxy;
        for (const char *path : {"http://updates.example/file", "updates.example:443"})
            proxy.answer(path,
                         {{.status = 407,
                           .body = "who?",
                           .headers = {{"Proxy-Authenticate", "Basic realm=\"office\""}}}});
        const QString name = proxy.url("").authority();
        for (const QString &user : {QString(), QString("me:secret@")}) {
            qputenv("all_proxy", ("http://" + user + name).toUtf8());
            const QString message = failureOf(address).message;
            QVERIFY2(message.endsWith("the proxy " + name + " asks for a password"), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(tst_Proxies)

#include "tst_Proxies.moc"
