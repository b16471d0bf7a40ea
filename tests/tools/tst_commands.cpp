// The command line as scripts see it: exit statuses, what goes to which stream, the JSON forms.
#include "support/PatchBuilder.h"
#include "support/TemporaryTree.h"
#include "support/TestCertificate.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

struct Outcome {
    int status;
    QByteArray out;
    QByteArray err;

    /// The one JSON value on standard output; an array of it, so that any value fits.
    QJsonValue json() const
    {
        const QJsonArray values = QJsonDocument::fromJson('[' + out + ']').array();
        return values.size() == 1 && out.count('\n') == 1 ? values[0] : QJsonValue(QJsonValue::Undefined);
    }
};

QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray http(const QUrl &server, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(server.host(), quint16(server.port()));
    socket.waitForConnected();
    socket.write(request);
    QByteArray reply;
    while (socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

} // namespace

class tst_commands : public QObject
{
    Q_OBJECT

    Outcome run(QStringList arguments) const
    {
        for (QString &argument : arguments)
            argument.replace("{}", m_tree.path());
        QProcess process;
        process.start(ZELUPDATER, arguments);
        if (!process.waitForFinished(120000))
            qFatal("zelupdater does not end: %s", qPrintable(arguments.join(u' ')));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    Outcome run(const char *line) const { return run(QString::fromUtf8(line).split(u'|')); }

    void makeBundle(const QString &name, const QByteArray &build, const QByteArray &identifier = {})
    {
        const QByteArray key = identifier.isEmpty()
            ? QByteArray()
            : "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
        m_tree.write(name + "/Contents/Info.plist",
                     "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" + build
                         + "</string><key>CFBundleShortVersionString</key><string>1.0</string>" + key
                         + "</dict></plist>");
        m_tree.write(name + "/Contents/MacOS/example", QByteArray("program ").repeated(5000) + build, 0755);
    }

    Outcome sign(const QString &bundle, const QString &signer = "maker")
    {
        return run(
            {"sign", "{}/" + bundle, "--key", "{}/" + signer + ".key", "--cert", "{}/" + signer + ".crt"});
    }

    QStringList hiddenFolders(const QString &folder)
    {
        return QDir(m_tree.path(folder)).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        makeTestCertificate(m_tree.path(), "maker");
        makeTestCertificate(m_tree.path(), "other");
        m_tree.write("ed.key",
                     "-----BEGIN PRIVATE KEY-----\n"
                     "MC4CAQAwBQYDK2VwBCIEIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n"
                     "-----END PRIVATE KEY-----\n");
        makeBundle("100/My App.app", "100");
        makeBundle("101/My App.app", "101");
        m_tree.write("a", QByteArray("some text ").repeated(50));
        m_tree.write("b", QByteArray("some text ").repeated(50) + "and more");
        m_tree.write("chunk", QByteArray(32768, 'x'));
        m_tree.write("short", "BSDIFN40");
        m_tree.write("notes.html", "<h1>Notes</h1>");
        makeBundle("bare/My App.app", "100");
        makeBundle("case/My App.app", "100");
        m_tree.write("case/My App.app/Contents/info.plist", "differs by case");
        makeBundle("dotted/My App.app", "0.24.2");
        m_tree.directory("linked");
        m_tree.link("linked/releases.json", "/none/releases.json");
        m_tree.link("unmounted", "/none/releases");
        for (const char *build : {"100", "101", "case"})
            QCOMPARE(sign(QString("%1/My App.app").arg(build)).status, 0);
        QCOMPARE(run("make-patch|{}/100/My App.app|{}/101/My App.app|{}/good.patch").status, 0);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("line"); // arguments between bars; {} is the folder of the test
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // regular expressions
        QTest::addColumn<QString>("err");

        const auto row = [](const char *line, int status, const char *out, const char *err) {
            QTest::newRow(line) << line << status << out << err;
        };
        row("", 2, "^$", "^Usage: ");
        row("--help", 0, "^Usage: [^$]*make-patch", "^$");
        row("frobnicate", 2, "^$", "there is no command 'frobnicate'");
        row("diff|--help", 0, "^Usage: zelupdater diff OLD NEW DELTA", "^$");
        row("diff|{}/a|{}/b", 2, "^$",
            "3 arguments are needed, 2 given\nUsage: zelupdater diff OLD NEW DELTA");
        row("diff|{}/a|{}/b|", 2, "^$", "an argument is empty");
        row("md5|{}/a|{}/b|--json", 2, R"(^\{"error":"1 argument is needed, 2 given"\}\n$)", "Usage: ");
        row("diff|{}/a|{}/b|{}/d|--frob", 2, "^$", "Unknown option 'frob'");
        row("diff|{}/none|{}/b|{}/d", 1, "^$", "zelupdater diff: there is no file .*/none\n$");
        row("diff|{}|{}/b|{}/d", 1, "^$", "is not a file");
        row("diff|{}/a|{}/b|{}/none/d", 1, "^$", "cannot write .*No such file or directory");
        row("diff|{}/a|{}/b|{}/delta", 0, "delta: \\d+ bytes\n$", "^$");
        row("patch|{}/a|{}/built|{}/delta", 0, "built: 508 bytes", "^$");
        row("patch|{}/a|{}/built|{}/short", 1, "^$", "shorter than a delta's header");
        row("patch|{}/a|{}/built|{}/chunk", 1, "^$", "could not be applied to .*/a\n$");
        row("patch|{}/a|{}/built|{}/short|--json", 1, R"(^\{"error":".*"\}\n$)", "shorter");
        row("md5|{}/b", 0, "^[0-9a-f]{32}\n$", "^$");
        row("md5|{}/chunk", 0, "^\n$", "^$");
        row("md5|{}/chunk|--json", 0, R"(^\{"md5":""\}\n$)", "^$");
        row("make-patch|{}/100/My App.app|{}/none.app|{}/p", 1, "^$", "there is no bundle .*none.app");
        row("make-patch|{}/100/My App.app|{}/a|{}/p", 1, "^$", "/a is not a folder");
        row("make-patch|{}/100/My App.app|{}/linked|{}/p", 1, "^$",
            "linked is not a bundle: it has no Info.plist");
        row("make-patch|{}/100|{}/101/My App.app|{}/p", 1, "^$",
            "Contents/MacOS/example; .*--allow-lost-modes");
        row("make-patch|{}/100|{}/101/My App.app|{}/p|--allow-lost-modes", 0, "without their executable bit",
            "^$");
        row("make-patch|{}/100/My App.app|{}/101/My App.app|{}/p|--memory|half", 2, "^$",
            "--memory takes a whole number from 1");
        row("apply-patch|{}/100/My App.app|{}/new.app|{}/good.patch", 0, "new.app is ready", "^$");
        row("apply-patch|{}/100/My App.app|{}/new.app|{}/short", 1, "^$", "shorter than its header");
        row("apply-patch|{}/101/My App.app|{}/new.app|{}/good.patch", 1, "^$", "Hash error: Contents/");
        row("test-patch|{}/100/My App.app|{}/new.app|{}/good.patch|{}/101/My App.app", 0,
            "Successfully patched", "^$");
        row("test-patch|{}/100/My App.app|{}/new.app|{}/good.patch|{}/100/My App.app", 1, "^$",
            "Patching failed");
        row("test-patch|{}/100/My App.app|{}/new.app|{}/good.patch|{}/none.app", 1, "^$",
            "there is no bundle");
        row("apply-patch|{}/100/My App.app|{}|{}/good.patch", 1, "^$",
            "good.patch lies in .*, which is replaced");
        row("apply-patch|{}/100/My App.app|{}/100|{}/good.patch", 1, "^$",
            "My App.app lies in .*, which is replaced");
        row("apply-patch|{}/100/My App.app|{}/100/My App.app/x|{}/good.patch", 1, "^$",
            "/x lies in .*; give another place");
        row("test-patch|{}/100/My App.app|{}/new.app|{}/none|{}/101/My App.app", 1, "^$",
            "there is no file .*none");
        row("test-patch|{}/100/My App.app|{}/101/My App.app|{}/good.patch|{}/101/My App.app", 1, "^$",
            "is replaced by the patched bundle");
        row("inspect-patch|{}/good.patch", 0, "patch +\\d+ +\\d+  Contents/MacOS/example\n", "^$");
        row("inspect-patch|{}/chunk", 1, "^$", "is not a bundle patch");
        row("sign|{}/100/My App.app|--key|{}/maker.key", 2, "^$", "--cert is missing");
        row("sign|{}/100/My App.app|--key|{}/maker.key|--cert|{}/a", 1, "^$", "/a");
        row("sign|{}/none.app|--key|{}/maker.key|--cert|{}/maker.crt", 1, "^$", "is not a bundle");
        row("sign|{}/linked|--key|{}/maker.key|--cert|{}/maker.crt", 1, "^$",
            "no Info.plist that can be read");
        row("sign|{}/bare/My App.app|--key|{}/ed.key|--cert|{}/maker.crt", 1, "^$",
            "cannot seal: it takes an RSA key of 2048 to 8192 bits");
        row("verify|{}/100/My App.app", 0, "is valid, sealed by CN = maker \\([0-9a-f]{64}\\)\n$", "^$");
        row("verify|{}/100/My App.app|--signer|zz", 2, "^$", "--signer takes a SHA-256 fingerprint .*'zz'");
        row("check|--url|http://127.0.0.1:9/", 2, "^$", "--build is missing");
        row("check|--url|ftp://h/|--build|1", 2, "^$", "--url takes an http or https address");
        row("check|--url|http://127.0.0.1:9/|--build|one", 2, "^$", "--build takes a whole number");
        row("check|--url|http://127.0.0.1:9/|--build|1|--verbose", 1, "^$",
            "^zel.system: cannot load[^$]*connect[^$]*\nzelupdater check: Unknown Error: cannot "
            "load[^\n]*\n$");
        row("check|--url|http://127.0.0.1:9/|--build|1", 1, "^$",
            "^zelupdater check: Unknown Error: cannot load \"http://127.0.0.1:9/\": Could[^\n]*\n$");
        row("check|--url|http://127.0.0.1:9/|--build|1|--path|{}", 1, "^$", "has no Info.plist");
        row("update|--url|http://127.0.0.1:9/|--path|{}/none.app", 1, "^$", "none.app is not a bundle");
        row("update|--url|http://127.0.0.1:9/|--path|{}", 1, "^$", "is not a bundle: it has no Info.plist");
        row("update|--url|http://127.0.0.1:9/|--path|{}/100/My App.app|--staging|{}/a", 1, "^$",
            "update: .*/a is not a folder");
        row("update|--url|http://127.0.0.1:9/|--path|{}/100/My App.app|--signer|00", 2, "^$",
            "--signer takes a SHA-256 fingerprint");
        row("release|{}/case/My App.app|{}/r0", 1, "^$",
            "by case\nzelupdater release: .* could not be installed");
        row("release|{}/100|{}/r0", 1, "^$", "CFBundleVersion");
        row("release|{}/100/My App.app|{}/r1|--patch-only", 0, "offered to nobody", "^$");
        row("release|{}/bare/My App.app|{}/r0", 1, "^$", "seal the bundle with 'zelupdater sign' first");
        row("release|{}/100/My App.app|{}/r0|--notes|{}/none.html", 1, "^$",
            "cannot read .*none.html: No such file or directory\n$");
        row("release|{}/100/My App.app|{}/a", 1, "^$", "/a is not a folder");
        row("release|{}/100/My App.app|{}/a/r", 1, "^$", "cannot look at .*/a/r: Not a directory");
        row("release|{}/100/My App.app|/proc/none", 1, "^$",
            "cannot make the folder /proc/none: No such file");
        row("release|{}/100/My App.app|{}/unmounted", 1, "^$",
            "is not a folder, or a link that leads nowhere");
        row("release|{}/100/My App.app|{}/linked", 1, "^$", "cannot read .*releases.json: No such file");
        row("release|{}/dotted/My App.app|{}/r0", 1, "^$",
            "the build '0.24.2': .* a whole number above 0, such as");
        row("release|{}/100/My App.app|{}/r0|--arch|x86_64", 2, "^$", "--arch takes x86 .*, arm or all");
        row("serve|{}/none", 1, "^$", "is not a folder");
        row("serve|{}|--host|192.0.2.1", 1, "^$",
            "cannot listen on 192.0.2.1 port 8080: Cannot assign.*; choose");
        row("serve|{}|--port|99999", 2, "^$", "--port takes a whole number from 0 to 65535");
    }

    void outcomes()
    {
        QFETCH(QString, line);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Outcome outcome = run(line.isEmpty() ? QStringList() : line.split(u'|'));
        QVERIFY2(QRegularExpression(out).match(QString::fromUtf8(outcome.out)).hasMatch(),
                 outcome.out.constData());
        QVERIFY2(QRegularExpression(err).match(QString::fromUtf8(outcome.err)).hasMatch(),
                 outcome.err.constData());
        QCOMPARE(outcome.status, status);
    }

    // A result that is lost is no success.
    void resultsThatCannotBeWritten()
    {
        for (const char *line :
             {"md5|{}/a", "md5|{}/a|--json", "--help", "diff|--help", "inspect-patch|{}/good.patch",
              "verify|{}/100/My App.app|--json", "diff|{}/a|{}/b|{}/lost", "serve|{}|--port|0"}) {
            for (const char *output : {">/dev/full", ">&-"}) {
                QStringList words = QString(line).replace("{}", m_tree.path()).split(u'|');
                QProcess process;
                process.start("sh",
                              QStringList{"-c", QString("exec \"$0\" \"$@\" ") + output, ZELUPDATER} + words);
                QVERIFY(process.waitForFinished(120000));
                QVERIFY2(process.exitCode() == 1, line);
                const QByteArray error = process.readAllStandardError();
                QVERIFY2(error.contains("zelupdater: the result could not be written: "), error.constData());
            }
        }
        QCOMPARE(run("diff|{}/a|{}/b|{}/kept").status, 0);
        QCOMPARE(m_tree.read("lost"), m_tree.read("kept")); // and nothing of the result
    }

    // What cannot be finished goes; what stood there before, and is no part of the job, stays.
    void failedCommandsLeaveNothing()
    {
        m_tree.write("no.patch", "no patch");
        QCOMPARE(run("apply-patch|{}/100/My App.app|{}/half.app|{}/no.patch").status, 1);
        QVERIFY(!QFileInfo::exists(m_tree.path("half.app")));

        const QString limited = "ulimit -f 16; trap '' XFSZ; exec \"$0\" \"$@\""; // a disk that is soon full
        const auto runLimited = [&](QStringList words) {
            QProcess process;
            process.start(
                "sh", QStringList{"-c", limited, ZELUPDATER} + words.replaceInStrings("{}", m_tree.path()));
            process.waitForFinished(120000);
            return process.exitCode() == 1 ? process.readAllStandardError() : QByteArray();
        };
        m_tree.write("noise", noise(40000));
        QCOMPARE(run("diff|{}/a|{}/noise|{}/noise.delta").status, 0);
        QVERIFY(runLimited({"patch", "{}/a", "{}/half", "{}/noise.delta"}).contains("File too large"));
        QVERIFY(!QFileInfo::exists(m_tree.path("half")));

        makeBundle("noisy/My App.app", "100");
        m_tree.write("noisy/My App.app/Contents/noise", noise(1 << 20));
        QCOMPARE(sign("noisy/My App.app").status, 0);
        const QByteArray error = runLimited({"release", "{}/noisy/My App.app", "{}/r0"});
        QVERIFY2(error.contains("cannot archive") && error.contains("File too large"), error.constData());
        QVERIFY(run("release|{}/noisy/My App.app|{}/noisy/My App.app/r").err.contains("give another folder"));
        QCOMPARE(run("verify|{}/noisy/My App.app").status, 0);
    }

    // A hostile patch: no size is summed that the payload does not have, and no name steers the terminal.
    void inspectPatchShowsTotals()
    {
        const QByteArray endless = command("add", "b\\n", slice(0, std::numeric_limits<qint64>::max())) + ',';
        m_tree.write("odd.patch",
                     patchOfCommands(command("add", "a", slice(0, 7)) + ',' + endless + endless
                                     + command("delete", "x\\n\\u001b[2J\\u202ey", R"(,"length":5)") + ','
                                     + command("explode", "")));
        const Outcome outcome = run("inspect-patch|{}/odd.patch");
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.out.contains("\n\n1 (none)\n1 delete\n3 add (7 bytes)\n"), outcome.out.constData());
        QVERIFY(run("apply-patch|{}/100/My App.app|{}/new.app|{}/odd.patch")
                    .err.endsWith(": Error creating file: b\xEF\xBF\xBD\n"));
        QVERIFY2(outcome.out.contains("  x\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBDy\n"),
                 outcome.out.constData());
    }

    // The delta engine says "header error" on standard output; scripts that read JSON must not meet it.
    void jsonStaysAlone()
    {
        m_tree.write("bad.patch", patchOfCommands(command("patch", "Contents/Info.plist", slice(0, 3))));
        const Outcome outcome = run("apply-patch|{}/100/My App.app|{}/new.app|{}/bad.patch|--json");
        QCOMPARE(outcome.status, 1);
        QVERIFY2(outcome.json().isArray(), outcome.out.constData());
        QVERIFY2(outcome.err.contains("header error\n"), outcome.err.constData());
    }

    void applyPatchPrintsItsLog()
    {
        const Outcome good = run("apply-patch|{}/100/My App.app|{}/new.app|{}/good.patch|--json");
        QCOMPARE(good.status, 0);
        QCOMPARE(good.json()[0]["description"], QJsonValue("Starting Patch"));

        const Outcome bad = run("apply-patch|{}/101/My App.app|{}/new.app|{}/good.patch|--json");
        QCOMPARE(bad.status, 1);
        const QJsonArray log = bad.json().toArray();
        const QJsonObject fault = log[log.size() - 2].toObject();
        QCOMPARE(fault["description"], QJsonValue("Hash error"));
        const QByteArray original = QByteArray::fromBase64(fault["original"].toString().toLatin1());
        QCOMPARE(original, m_tree.read("101/My App.app/" + fault["file"].toString()));
        QVERIFY(fault["new"].isString());
    }

    // The parts of a patch file are what other tools of the platform can read.
    void patchFileIsReadable()
    {
        const QByteArray file = m_tree.read("good.patch");
        const qsizetype size = file.first(32).replace('\0', "").toLongLong();
        m_tree.write("manifest.xz", file.mid(32, size));
        m_tree.write("payload.xz", file.mid(32 + size));
        for (const char *part : {"manifest", "payload"}) {
            QProcess xz;
            xz.start("xz", {"-dk", m_tree.path(QString(part) + ".xz")});
            QVERIFY(xz.waitForFinished() && xz.exitCode() == 0);
        }
        const QJsonDocument manifest = QJsonDocument::fromJson(m_tree.read("manifest"));
        QVERIFY(!manifest["commands"].toArray().isEmpty());
        for (const QJsonValue command : manifest["commands"].toArray()) {
            if (command["actions"][0] == "patch")
                QCOMPARE(m_tree.read("payload").mid(command["position"].toInteger(), 8),
                         QByteArray("BSDIFN40"));
        }
    }

    void releasesOfOneFolderBelongTogether()
    {
        makeBundle("1/A.app", "1", "org.example.a");
        makeBundle("2/A.app", "2", "org.example.a");
        makeBundle("3/A.app", "3", "org.example.b");
        for (int i = 0; i < 200; ++i) { // to be removed one by one, by names that do not compress
            const QByteArray name =
                QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha512);
            m_tree.write("1/A.app/Contents/r/" + name.toHex(), "");
        }
        m_tree.write("2/A.app/Contents/r/stays", "");
        QCOMPARE(sign("1/A.app").status, 0);
        QCOMPARE(sign("2/A.app", "other").status, 0);
        QCOMPARE(sign("3/A.app").status, 0);
        m_tree.write("ours/.release-killed/A-0.zip", "left by a process that was killed");
        QCOMPARE(run("release|{}/1/A.app|{}/ours").status, 0);
        QCOMPARE(hiddenFolders("ours"), QStringList());

        const QByteArray feed = m_tree.read("ours/releases.json");
        const Outcome foreign = run("release|{}/3/A.app|{}/ours|--new-signer");
        QVERIFY2(foreign.err.contains("another application ('org.example.b')"), foreign.err.constData());
        const Outcome unsaid = run("release|{}/2/A.app|{}/ours");
        QVERIFY2(unsaid.err.contains("another signer (CN = other)"), unsaid.err.constData());
        QVERIFY(unsaid.err.contains("--new-signer"));
        QVERIFY(QFile::rename(m_tree.path("ours/A-1.zip"), m_tree.path("A-1.zip")));
        const Outcome gone = run("release|{}/2/A.app|{}/ours|--new-signer");
        QVERIFY2(gone.err.contains("archive of build 1 cannot be read"), gone.err.constData());
        QCOMPARE(foreign.status + unsaid.status + gone.status, 3);
        QCOMPARE(m_tree.read("ours/releases.json"), feed);

        QVERIFY(QFile::rename(m_tree.path("A-1.zip"), m_tree.path("ours/A-1.zip")));
        const Outcome meant = run("release|{}/2/A.app|{}/ours|--new-signer|--json");
        QCOMPARE(meant.status, 0);
        QCOMPARE(meant.json()["leftOut"][0]["build"], QJsonValue(1));
        QCOMPARE(meant.json()["leftOut"][0]["reason"], QJsonValue("it would be no smaller than the archive"));
    }

    void releasesAtOnceAreAllKept()
    {
        std::vector<std::unique_ptr<QProcess>> releases;
        for (const char *build : {"100", "101"}) {
            releases.push_back(std::make_unique<QProcess>());
            releases.back()->start(
                ZELUPDATER,
                {"release", m_tree.path(QString("%1/My App.app").arg(build)), m_tree.path("both")});
        }
        for (const auto &release : releases)
            QVERIFY(release->waitForFinished(120000) && release->exitCode() == 0);
        QCOMPARE(QJsonDocument::fromJson(m_tree.read("both/releases.json")).array().size(), 2);
    }

    void interruptedReleaseLeavesNothing()
    {
        makeBundle("large/My App.app", "100");
        m_tree.write("large/My App.app/Contents/noise", noise(30 << 20));
        QCOMPARE(sign("large/My App.app").status, 0);
        QProcess release;
        release.start(ZELUPDATER, {"release", m_tree.path("large/My App.app"), m_tree.path("cut")});
        QTRY_VERIFY_WITH_TIMEOUT(!hiddenFolders("cut").isEmpty(), 60000);
        release.terminate();
        QVERIFY(release.waitForFinished(120000));
        QCOMPARE(release.exitStatus(), QProcess::CrashExit);
        QCOMPARE(hiddenFolders("cut"), QStringList());
        QVERIFY(!QFileInfo::exists(m_tree.path("cut/releases.json")));
    }

    void releasesAreServedAndInstalled()
    {
        // What failed in the rows above has left nothing behind.
        const QDir nothing(m_tree.path("r0"));
        const auto all = nothing.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(all.isEmpty() || all == QStringList{".lock"}, qPrintable(all.join(u' ')));
        QCOMPARE(run("release|{}/100/My App.app|{}/releases").status, 0);
        const Outcome second =
            run("release|{}/101/My App.app|{}/releases|--notes|{}/notes.html|--beta|--patch-only|--json");
        QCOMPARE(second.status, 0);
        QCOMPARE(second.json()["patches"][0]["build"], QJsonValue(100));
        QCOMPARE(second.json()["patchonly"], QJsonValue(true));
        QVERIFY(run("release|{}/101/My App.app|{}/releases").err.contains("build 101 is already in"));

        QProcess server;
        server.start(ZELUPDATER, {"serve", m_tree.path("releases"), "--port", "0", "--json"});
        QVERIFY(server.waitForReadyRead(30000));
        const QUrl url(QJsonDocument::fromJson(server.readLine())["url"].toString());
        QVERIFY(url.port() > 0);
        const auto client = [&](QStringList words) {
            words << "--url" << url.toString() << "--json";
            return run(words);
        };
        const QString installed = "{}/100/My App.app";

        // The beta build is offered only to those who ask for it.
        const QStringList check{"check", "--build", "100", "--path", installed};
        QCOMPARE(client(check).json()["status"], QJsonValue(2));
        const QJsonValue offer = client(QStringList(check) << "--beta").json();
        QCOMPARE(offer["text"], QJsonValue("Update Available"));
        const QJsonValue result = offer["result"];
        for (const auto &[key, name] :
             {std::pair("update", "My App-101.zip"), std::pair("patch", "My App-100-to-101.zelpatch")}) {
            const QByteArray file = m_tree.read(QString("releases/") + name);
            QCOMPARE(result[key]["size"], QJsonValue(file.size()));
            const QByteArray hash = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
            QCOMPARE(result[key]["sha256"], QJsonValue(QString::fromLatin1(hash)));
        }
        QCOMPARE(result["patch"]["build"], QJsonValue(100));

        const QStringList update{"update", "--path", installed, "--staging", "{}/staging"};
        QCOMPARE(client(update).json()["text"], QJsonValue("No Updates"));
        const Outcome done = client(QStringList(update) << "--beta");
        QCOMPARE(done.status, 0);
        const QString path = done.json()["path"].toString();
        QVERIFY2(path.endsWith("/Patched-100.app"), done.out.constData());
        QCOMPARE(TemporaryTree::contents(path + "/Contents/MacOS/example"),
                 m_tree.read("101/My App.app/Contents/MacOS/example"));

        serverAnswers(url, result["update"].toObject());
        serverHoldsOut(url);

        // What the user has in the staging folder outlives an archive that cannot be extracted.
        m_tree.write("releases/bad.zip", "no archive");
        const QByteArray hash = QCryptographicHash::hash("no archive", QCryptographicHash::Md5).toHex();
        m_tree.write("releases/releases.json",
                     "[{\"build\":102,\"file\":\"bad.zip\",\"hash\":\"" + hash + "\"}]");
        m_tree.write("staging/mine", "");
        QCOMPARE(client(update).json()["text"], QJsonValue("Extraction Failed"));
        QVERIFY(QFileInfo::exists(m_tree.path("staging/mine")));
        m_tree.write("releases/releases.json", "no feed");
        QVERIFY(client(check).err.contains("answered with HTTP status 500"));
        server.kill();
        server.waitForFinished();
    }

private:
    void serverAnswers(const QUrl &url, const QJsonObject &record)
    {
        const QByteArray close = " HTTP/1.1\r\nHost: example.test:1\r\nConnection: close\r\n";
        const QByteArray file = QUrl(record["file"].toString()).path(QUrl::FullyEncoded).toLatin1();
        const QByteArray zip = m_tree.read("releases/My App-101.zip");
        const QByteArray range = http(url, "GET " + file + close + "Range: bytes=10-19\r\n\r\n");
        QVERIFY2(range.startsWith("HTTP/1.1 206") && range.endsWith(zip.mid(10, 10)), range.constData());

        const QByteArray notes = QUrl(record["history"].toString()).path(QUrl::FullyEncoded).toLatin1();
        const QByteArray post = close + "Content-Length: 2\r\n\r\n{}";
        QVERIFY(http(url, "POST " + notes + post).endsWith("<h1>Notes</h1>"));
        // Addresses are those that the client used to reach the server.
        QVERIFY(http(url, "POST /any" + post).contains("\"http://example.test:1/My%20App-101.zip\""));

        m_tree.write("releases/line\nbreak", "x");
        m_tree.write("releases/.hidden", "x");
        QVERIFY(QFile::link(m_tree.path("a"), m_tree.path("releases/link")));
        QVERIFY(http(url, "GET /line%0Abreak" + close + "\r\n").startsWith("HTTP/1.1 200"));
        for (const char *path : {"/none", "/../notes.html", "/%2e%2e/notes.html", "/..%2fnotes.html",
                                 "/logs/x", "//etc/passwd", "/.hidden", "/link"})
            QVERIFY2(http(url, QByteArray("GET ") + path + close + "\r\n").startsWith("HTTP/1.1 404"), path);

        QVERIFY(http(url, "POST /wexmoor7/updates/patch/" + post).startsWith("HTTP/1.1 200"));
        const QDir logs(m_tree.path("releases/logs"));
        QCOMPARE(logs.entryList(QDir::Files).size(), 1);
        const QByteArray garbage = close + "Content-Length: 2\r\n\r\n{[";
        QVERIFY(http(url, "POST /wexmoor7/updates/patch/" + garbage).startsWith("HTTP/1.1 400"));
        QCOMPARE(logs.entryList(QDir::Files).size(), 1);
    }

    // However many peers say that a body comes and send none, others are answered; and no body is taken
    // without limit.
    void serverHoldsOut(const QUrl &url)
    {
        const QByteArray head = " HTTP/1.1\r\nHost: h\r\nContent-Type: ";
        const auto post = [&](const QByteArray &path, const QByteArray &type, const QByteArray &rest) {
            return http(url, "POST " + path + head + type + "\r\n" + rest).mid(9, 3);
        };
        const auto sized = [](qsizetype size) {
            return "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
        };
        const QByteArray logs = "/wexmoor7/updates/patch/";
        const QByteArray form = "application/x-www-form-urlencoded";
        const QByteArray log = "{\"log\":\"" + QByteArray(100000, 'x') + "\"}";
        QCOMPARE(post(logs, form, sized(log.size()) + log), "200");
        QCOMPARE(post(logs, "application/json", sized(log.size()) + log), "200");
        QCOMPARE(post(logs, form, sized((32 << 20) + 1)), "413");
        QCOMPARE(post("/", form, sized(log.size()) + log), "413");
        const QByteArray chunked = "Transfer-Encoding: chunked\r\n\r\n";
        QCOMPARE(post("/", form, chunked + "4\r\n{\"a\"\r\n0\r\n\r\n"), "200");
        QCOMPARE(post("/", form, chunked + "18700\r\n" + QByteArray(100096, 'x')), "413");
        QCOMPARE(post("/", "multipart/form-data; boundary=x", sized(3) + "--x"), "415");
        QCOMPARE(post("/", form, QByteArray("X: y\r\n").repeated(20000) + sized(0)), "400");

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(url.host(), quint16(url.port()));
            QVERIFY(idle.back()->waitForConnected());
            idle.back()->write("POST /" + head + form + "\r\n" + sized(10));
            idle.back()->flush();
        }
        QCOMPARE(post("/", form, sized(2) + "{}"), "200");
    }

    const TemporaryTree m_tree;
};

QTEST_GUILESS_MAIN(tst_commands)
#include "tst_commands.moc"
