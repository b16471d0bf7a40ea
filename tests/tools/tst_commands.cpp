// The command line as scripts see it: exit statuses, what goes to which stream, the JSON forms.
#include "support/DeltaSupport.h"
#include "support/PatchBuilder.h"
#include "support/TemporaryTree.h"
#include "support/TestCertificate.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

struct Outcome {
    int status;
    QByteArray out;
    QByteArray err;

    // The one JSON value on standard output; an array of it, so that any value fits.
    QJsonValue json() const
    {
        const QJsonArray values = QJsonDocument::fromJson('[' + out + ']').array();
        return values.size() == 1 && out.count('\n') == 1 ? values[0] : QJsonValue(QJsonValue::Undefined);
    }
};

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

    // What a shell does with the tool and its arguments, of which {} is the folder of the test, and {old} and
    // {new} are the bundles of builds 100 and 101.
    static inline const QString Alone = "exec \"$0\" \"$@\"";

    Outcome run(QStringList arguments, const QString &shell = Alone) const
    {
        arguments.replaceInStrings("{old}", "{}/100/My App.app")
            .replaceInStrings("{new}", "{}/101/My App.app");
        QProcess process;
        process.start("sh",
                      QStringList{"-c", shell, ZELUPDATER} + arguments.replaceInStrings("{}", m_tree.path()));
        if (!process.waitForFinished(120000))
            qFatal("zelupdater does not end: %s", qPrintable(arguments.join(u' ')));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The arguments stand between bars.
    Outcome run(const QString &line, const QString &shell = Alone) const
    {
        return run(line.isEmpty() ? QStringList() : line.split(u'|'), shell);
    }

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
        QCOMPARE(run("make-patch|{old}|{new}|{}/good.patch").status, 0);
    }

    void outcomes()
    {
        const auto matches = [](const QByteArray &text, const QString &pattern) {
            return QRegularExpression(pattern).match(QString::fromUtf8(text)).hasMatch();
        };
        // Regular expressions: of the result, where the job is done, else of the complaint.
        const std::vector<std::pair<const char *, const char *>> done{
            {"--help", "^Usage: [^$]*make-patch"},
            {"diff|--help", "^Usage: zelupdater diff OLD NEW DELTA"},
            {"diff|{}/a|{}/b|{}/delta", "delta: \\d+ bytes\n$"},
            {"patch|{}/a|{}/built|{}/delta", "built: 508 bytes"},
            {"md5|{}/b", "^[0-9a-f]{32}\n$"},
            {"md5|{}/chunk", "^\n$"},
            {"md5|{}/chunk|--json", R"(^\{"md5":""\}\n$)"},
            {"make-patch|{}/100|{new}|{}/p|--format|1|--allow-lost-modes", "without their executable bit"},
            {"apply-patch|{old}|{}/new.app|{}/good.patch", "new.app is ready"},
            {"test-patch|{old}|{}/new.app|{}/good.patch|{new}", "Successfully patched"},
            {"inspect-patch|{}/good.patch", "patch +\\d+ +\\d+ +755  Contents/MacOS/example\n"},
            {"verify|{old}", "is valid, sealed by CN = maker \\([0-9a-f]{64}\\)\n$"},
            {"release|{old}|{}/r1|--patch-only", "offered to nobody"},
        };
        const std::vector<std::pair<const char *, const char *>> failed{
            {"diff|{}/none|{}/b|{}/d", "zelupdater diff: there is no file .*/none\n$"},
            {"diff|{}|{}/b|{}/d", "is not a file"},
            {"diff|{}/a|{}/b|{}/none/d", "cannot write .*No such file or directory"},
            {"patch|{}/a|{}/built|{}/short", "shorter than a delta's header"},
            {"patch|{}/a|{}/built|{}/chunk", "could not be applied to .*/a\n$"},
            {"make-patch|{old}|{}/none.app|{}/p", "there is no bundle .*none.app"},
            {"make-patch|{old}|{}/a|{}/p", "/a is not a folder"},
            {"make-patch|{old}|{}/linked|{}/p", "linked is not a bundle: it has no Info.plist"},
            {"make-patch|{}/100|{new}|{}/p|--format|1", "Contents/MacOS/example; .*--allow-lost-modes"},
            {"apply-patch|{old}|{}/new.app|{}/short", "shorter than its header"},
            {"apply-patch|{new}|{}/new.app|{}/good.patch", "Hash error: Contents/"},
            {"test-patch|{old}|{}/new.app|{}/good.patch|{old}", "Patching failed"},
            {"test-patch|{old}|{}/new.app|{}/good.patch|{}/none.app", "there is no bundle"},
            {"apply-patch|{old}|{}|{}/good.patch", "good.patch lies in .*, which is replaced"},
            {"apply-patch|{old}|{}/100|{}/good.patch", "My App.app lies in .*, which is replaced"},
            {"apply-patch|{old}|{old}/x|{}/good.patch", "/x lies in .*; give another place"},
            {"test-patch|{old}|{}/new.app|{}/none|{new}", "there is no file .*none"},
            {"test-patch|{old}|{new}|{}/good.patch|{new}", "is replaced by the patched bundle"},
            {"inspect-patch|{}/chunk", "is not a bundle patch"},
            {"sign|{old}|--key|{}/maker.key|--cert|{}/a", "/a"},
            {"sign|{}/none.app|--key|{}/maker.key|--cert|{}/maker.crt", "is not a bundle"},
            {"sign|{}/linked|--key|{}/maker.key|--cert|{}/maker.crt", "no Info.plist that can be read"},
            {"sign|{}/bare/My App.app|--key|{}/ed.key|--cert|{}/maker.crt",
             "cannot seal: it takes an RSA key of 2048 to 8192 bits"},
            {"check|--url|http://127.0.0.1:9/|--build|1|--verbose",
             "^zel.system: cannot load[^$]*connect[^$]*\nzelupdater check: Unknown Error: cannot "
             "load[^\n]*\n$"},
            {"check|--url|http://127.0.0.1:9/|--build|1",
             "^zelupdater check: Unknown Error: cannot load \"http://127.0.0.1:9/\": Could[^\n]*\n$"},
            {"check|--url|http://127.0.0.1:9/|--build|1|--path|{}", "has no Info.plist"},
            {"update|--url|http://127.0.0.1:9/|--path|{}/none.app", "none.app is not a bundle"},
            {"update|--url|http://127.0.0.1:9/|--path|{}", "is not a bundle: it has no Info.plist"},
            {"update|--url|http://127.0.0.1:9/|--path|{old}|--staging|{}/a", "update: .*/a is not a folder"},
            {"release|{}/case/My App.app|{}/r0", "by case\nzelupdater release: .* could not be installed"},
            {"release|{}/100|{}/r0", "CFBundleVersion"},
            {"release|{}/bare/My App.app|{}/r0", "seal the bundle with 'zelupdater sign' first"},
            {"release|{old}|{}/r0|--notes|{}/none.html",
             "cannot read .*none.html: No such file or directory\n$"},
            {"release|{old}|{}/a", "/a is not a folder"},
            {"release|{old}|{}/a/r", "cannot look at .*/a/r: Not a directory"},
            {"release|{old}|/proc/none", "cannot make the folder /proc/none: No such file"},
            {"release|{old}|{}/unmounted", "is not a folder, or a link that leads nowhere"},
            {"release|{old}|{}/linked", "releases.json is a link: put the file itself there"},
            {"release|{}/dotted/My App.app|{}/r0", "the build '0.24.2': .* a whole number above 0, such as"},
            {"serve|{}/none", "is not a folder"},
            {"serve|{}|--host|192.0.2.1", "cannot listen on 192.0.2.1 port 8080: Cannot assign.*; choose"},
        };
        const std::vector<std::pair<const char *, const char *>> misused{
            {"", "^Usage: "},
            {"frobnicate", "there is no command 'frobnicate'"},
            {"diff|{}/a|{}/b", "3 arguments are needed, 2 given\nUsage: zelupdater diff OLD NEW DELTA"},
            {"diff|{}/a|{}/b|", "an argument is empty"},
            {"diff|{}/a|{}/b|{}/d|--frob", "Unknown option 'frob'"},
            {"make-patch|{old}|{new}|{}/p|--memory|half", "--memory takes a whole number from 1"},
            {"sign|{old}|--key|{}/maker.key", "--cert is missing"},
            {"verify|{old}|--signer|zz", "--signer takes a SHA-256 fingerprint .*'zz'"},
            {"check|--url|http://127.0.0.1:9/", "--build is missing"},
            {"check|--url|ftp://h/|--build|1", "--url takes an http or https address"},
            {"check|--url|http://127.0.0.1:9/|--build|one", "--build takes a whole number"},
            {"update|--url|http://127.0.0.1:9/|--path|{old}|--signer|00",
             "--signer takes a SHA-256 fingerprint"},
            {"release|{old}|{}/r0|--arch|x86_64", "--arch takes x86 .*, arm or all"},
            {"serve|{}|--port|99999", "--port takes a whole number from 0 to 65535"},
        };
        int status = 0;
        for (const auto &table : {done, failed, misused}) {
            for (const auto &[line, pattern] : table) {
                const Outcome outcome = run(line);
                const QByteArray told = outcome.out + "/" + outcome.err;
                QVERIFY2(matches(status == 0 ? outcome.out : outcome.err, pattern), line + told);
                QVERIFY2((status == 0 ? outcome.err : outcome.out).isEmpty(), line + told);
                QVERIFY2(outcome.status == status, line + told);
            }
            ++status;
        }
    }

    // A result that is lost is no success.
    void resultsThatCannotBeWritten()
    {
        for (const char *line :
             {"md5|{}/a", "md5|{}/a|--json", "--help", "diff|--help", "inspect-patch|{}/good.patch",
              "verify|{old}|--json", "diff|{}/a|{}/b|{}/lost", "serve|{}|--port|0"}) {
            for (const char *output : {" >/dev/full", " >&-"}) {
                const Outcome outcome = run(line, Alone + output);
                QVERIFY2(outcome.status == 1, line);
                QVERIFY2(outcome.err.contains("zelupdater: the result could not be written: "), outcome.err);
            }
        }
        QCOMPARE(run("diff|{}/a|{}/b|{}/kept").status, 0);
        QCOMPARE(m_tree.read("lost"), m_tree.read("kept")); // and nothing of the result
    }

    // What cannot be finished goes; what stood there before, and is no part of the job, stays.
    void failedCommandsLeaveNothing()
    {
        m_tree.write("no.patch", "no patch");
        QCOMPARE(run("apply-patch|{old}|{}/half.app|{}/no.patch").status, 1);
        QVERIFY(!QFileInfo::exists(m_tree.path("half.app")));

        const QString onFullDisk = "ulimit -f 16; trap '' XFSZ; " + Alone;
        m_tree.write("noise", randomBytes(40000, 256, 1));
        QCOMPARE(run("diff|{}/a|{}/noise|{}/noise.delta").status, 0);
        const Outcome half = run("patch|{}/a|{}/half|{}/noise.delta", onFullDisk);
        QCOMPARE(half.status, 1);
        QVERIFY2(half.err.contains("File too large"), half.err);
        QVERIFY(!QFileInfo::exists(m_tree.path("half")));

        makeBundle("noisy/My App.app", "100");
        m_tree.write("noisy/My App.app/Contents/noise", randomBytes(1 << 20, 256, 1));
        QCOMPARE(sign("noisy/My App.app").status, 0);
        const Outcome full = run("release|{}/noisy/My App.app|{}/r0", onFullDisk);
        QCOMPARE(full.status, 1);
        QVERIFY2(full.err.contains("cannot archive") && full.err.contains("File too large"), full.err);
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
        QVERIFY(run("apply-patch|{old}|{}/new.app|{}/odd.patch")
                    .err.endsWith(": Error creating file: b\xEF\xBF\xBD\n"));
        QVERIFY2(outcome.out.contains("  x\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBDy\n"),
                 outcome.out.constData());
    }

    // The delta engine says "header error" on standard output; scripts that read JSON must not meet it.
    void jsonStaysAlone()
    {
        m_tree.write("bad.patch", patchOfCommands(command("patch", "Contents/Info.plist", slice(0, 3))));
        const Outcome outcome = run("apply-patch|{old}|{}/new.app|{}/bad.patch|--json");
        QCOMPARE(outcome.status, 1);
        QVERIFY2(outcome.json().isArray(), outcome.out.constData());
        const Outcome misused = run("md5|{}/a|{}/b|--json");
        QCOMPARE(misused.status, 2);
        QCOMPARE(misused.json()["error"], QJsonValue("1 argument is needed, 2 given"));
        QVERIFY(run("patch|{}/a|{}/built|{}/short|--json").json()["error"].toString().contains("shorter"));
        QVERIFY2(outcome.err.contains("header error\n"), outcome.err.constData());
    }

    void applyPatchPrintsItsLog()
    {
        const Outcome good = run("apply-patch|{old}|{}/new.app|{}/good.patch|--json");
        QCOMPARE(good.status, 0);
        QCOMPARE(good.json()[0]["description"], QJsonValue("Starting Patch"));

        const Outcome bad = run("apply-patch|{new}|{}/new.app|{}/good.patch|--json");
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
        QCOMPARE(run("{}/manifest.xz|{}/payload.xz", "xz -dk \"$1\" \"$2\"").status, 0);
        const QJsonDocument manifest = QJsonDocument::fromJson(m_tree.read("manifest"));
        QVERIFY(!manifest["commands"].toArray().isEmpty());
        for (const QJsonValue command : manifest["commands"].toArray()) {
            if (command["actions"][0] == "patch")
                QCOMPARE(m_tree.read("payload").mid(command["position"].toInteger(), 8),
                         QByteArray("ZELMOVE1"));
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
        QVERIFY2(gone.err.contains("build 1: there is no file"), gone.err.constData());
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
        const QString both = "\"$0\" release \"$1\" \"$3\" & \"$0\" release \"$2\" \"$3\" && wait $!";
        QCOMPARE(run("{old}|{new}|{}/both", both).status, 0);
        QCOMPARE(QJsonDocument::fromJson(m_tree.read("both/releases.json")).array().size(), 2);
    }

    void interruptedReleaseLeavesNothing()
    {
        makeBundle("large/My App.app", "100");
        m_tree.write("large/My App.app/Contents/noise", randomBytes(30 << 20, 256, 1));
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
        QCOMPARE(run("release|{old}|{}/releases").status, 0);
        const Outcome second =
            run("release|{new}|{}/releases|--notes|{}/notes.html|--beta|--patch-only|--json");
        QCOMPARE(second.status, 0);
        QCOMPARE(second.json()["patches"][0]["build"], QJsonValue(100));
        QCOMPARE(second.json()["patchonly"], QJsonValue(true));
        QVERIFY(run("release|{new}|{}/releases").err.contains("build 101 is already in"));

        QProcess server;
        server.start(ZELUPDATER, {"serve", m_tree.path("releases"), "--port", "0", "--json"});
        QVERIFY(server.waitForReadyRead(30000));
        const QUrl url(QJsonDocument::fromJson(server.readLine())["url"].toString());
        QVERIFY(url.port() > 0);
        const auto client = [&](QStringList words) {
            words << "--url" << url.toString() << "--json";
            return run(words);
        };
        const QString installed = "{old}";

        // The beta build is offered only to those who ask for it.
        const QStringList check{"check", "--build", "100", "--path", installed};
        QCOMPARE(client(check).json()["status"], QJsonValue(2));
        const QJsonValue offer = client(QStringList(check) << "--beta").json();
        QCOMPARE(offer["text"], QJsonValue("Update Available"));
        const QJsonValue result = offer["result"];
        for (const auto &[key, name] :
             {std::pair("update", "My App-101.zip"), std::pair("patch", "My App-100-to-101.2.zelpatch")}) {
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
