#include "BundleSeal.h"
#include "SealedItems.h"
#include "SealFile.h"
#include "SealSignature.h"
#include "TemporaryTree.h"
#include "TestCertificate.h"

#include <filesystem>
#include <openssl/cms.h>
#include <openssl/pem.h>

namespace {

const QString app = QStringLiteral("App.app/");
const QString list = QStringLiteral("App.app/Contents/_CodeSignature/CodeResources");
const QString signature = QStringLiteral("App.app/Contents/_CodeSignature/CodeSignature");
const QString nested = QStringLiteral("App.app/Contents/Frameworks/Lib.framework/Versions/A");

using Change = std::function<void(const TemporaryTree &)>;

void remove(const QString &path)
{
    if (!QFile::remove(path))
        qFatal("cannot remove %s", qPrintable(path));
}

void move(const QString &from, const QString &to)
{
    if (!QFile::rename(from, to))
        qFatal("cannot move %s", qPrintable(from));
}

void pipe(const QString &path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make %s", qPrintable(path));
}

// A name that is not UTF-8, which Qt can neither make nor remove.
QByteArray strangeLink(const TemporaryTree &tree)
{
    return QFile::encodeName(tree.path("App.app/strange")) + '\xff';
}

void makeStrangeLink(const TemporaryTree &tree)
{
    if (::symlink("Contents", strangeLink(tree).constData()) != 0)
        qFatal("cannot make a link");
}

// Changes when a file is written anew, were it with the same bytes.
QPair<quint64, QByteArray> identity(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        qFatal("cannot find %s", qPrintable(path));
    return {status.st_ino, TemporaryTree::contents(path)};
}

QByteArray entry(const QByteArray &path, const QByteArray &value)
{
    return "<key>" + path + "</key>" + value;
}

QByteArray listOf(const QByteArray &files, const QByteArray &links = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>version</key><integer>1</integer><key>files</key><dict>"
        + files + "</dict><key>links</key><dict>" + links + "</dict></dict></plist>";
}

QByteArray digestOf(const QByteArray &bytes)
{
    return "<data>" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64() + "</data>";
}

/// Keys and certificates straight from their files, to make signatures of every shape.
struct Party {
    explicit Party(const TestCertificate &files)
    {
        const std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(BIO_new_file(qPrintable(files.keyFile), "r"),
                                                                BIO_free);
        const std::unique_ptr<BIO, decltype(&BIO_free)> certificateFile(
            BIO_new_file(qPrintable(files.certificateFile), "r"), BIO_free);
        key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
        certificate.reset(PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr));
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
};

using Cms = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

QByteArray der(const Cms &cms)
{
    unsigned char *bytes = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &bytes);
    const QByteArray result(reinterpret_cast<const char *>(bytes), size);
    OPENSSL_free(bytes);
    return result;
}

QByteArray cmsOver(const QByteArray &content, const std::vector<const Party *> &parties, unsigned int flags,
                   const EVP_MD *digest = EVP_sha256())
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.constData(), content.size()),
                                                         BIO_free);
    flags |= CMS_BINARY | CMS_PARTIAL;
    const Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
    for (const Party *party : parties)
        CMS_add1_signer(cms.get(), party->certificate.get(), party->key.get(), digest, flags);
    if (CMS_final(cms.get(), data.get(), nullptr, flags) != 1
        && !parties.empty()) // it takes offence at nobody
        qFatal("cannot sign");
    return der(cms);
}

QByteArray digestOnlyCms(const QByteArray &content)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.constData(), content.size()),
                                                         BIO_free);
    const Cms cms(CMS_digest_create(data.get(), EVP_sha256(), CMS_DETACHED | CMS_BINARY),
                  CMS_ContentInfo_free);
    return der(cms);
}

} // namespace

class tst_BundleSeal : public QObject
{
    Q_OBJECT

    TemporaryTree m_keys;
    TestCertificate m_signer = makeTestCertificate(m_keys.path(), "signer");
    TestCertificate m_other = makeTestCertificate(m_keys.path(), "other");

    ZELError seal(const QString &bundle) const
    {
        return zel::sealBundle(bundle, m_signer.keyFile, m_signer.certificateFile);
    }

    void writeBundle(const TemporaryTree &tree) const
    {
        tree.write(app + "Contents/Info.plist", "<plist/>");
        tree.write(app + "Contents/MacOS/app", QByteArray(1'000'000, 'a'), 0755);
        tree.write(app + "Contents/Resources/empty", "");
        tree.link(app + "Contents/Resources/program", "../MacOS/app");
        tree.write(nested + "/Lib", "library");
        tree.link(nested + "/../Current", "A");
        tree.link(nested + "/../../Lib", "Versions/Current/Lib");
        if (const ZELError error =
                zel::sealBundle(tree.path(nested), m_other.keyFile, m_other.certificateFile))
            qFatal("%s", qPrintable(error.message));
    }

    void writeSealedBundle(const TemporaryTree &tree) const
    {
        writeBundle(tree);
        if (const ZELError error = seal(tree.path("App.app")))
            qFatal("%s", qPrintable(error.message));
    }

    QByteArray signedBy(const TestCertificate &party, const QByteArray &content) const
    {
        QByteArray result;
        zel::Signer signer;
        if (signer.load(party.keyFile, party.certificateFile) || signer.sign(content, result))
            qFatal("cannot sign");
        return result;
    }

private slots:
    void namesAreSealed_data()
    {
        QTest::addColumn<QString>("name");

        QTest::newRow("plain") << "file";
        QTest::newRow("markup") << "a<key>&amp;\"'>]]>.txt";
        QTest::newRow("newline") << "a\nb";
        QTest::newRow("carriage return") << "Icon\r";
        QTest::newRow("tab") << "\ta\t";
        QTest::newRow("blanks around") << "  a  ";
        QTest::newRow("beyond ASCII") << QString::fromUtf8("Grüße 🎉");
        QTest::newRow("composed") << QString::fromUtf8("u\u0308");
        QTest::newRow("beside the seal") << "Contents/_CodeSignature/notes";
        QTest::newRow("seal's name elsewhere") << "Contents/Resources/CodeResources";
        QTest::newRow("beside Contents") << "_CodeSignature/CodeResources";
        QTest::newRow("beside Contents further down") << "Inner/_CodeSignature/CodeResources";
    }

    void namesAreSealed()
    {
        QFETCH(QString, name);
        const TemporaryTree tree;
        writeBundle(tree);
        tree.directory(app + "Inner/Contents");
        tree.write(app + name, "content");
        tree.link(app + "links/" + name + " link", "x/" + name);
        QCOMPARE(seal(tree.path("App.app")).message, QString());
        QCOMPARE(zel::verifySeal(tree.path("App.app")).message, QString());
        tree.write(app + name, "changed");
        QVERIFY(zel::verifySeal(tree.path("App.app")));
    }

    void bundleWithoutContents()
    {
        const TemporaryTree tree;
        tree.write("App.app/program", "a");
        QVERIFY(!seal(tree.path("App.app")));
        QVERIFY(!tree.read("App.app/_CodeSignature/CodeSignature").isEmpty());
        QVERIFY(
            !zel::verifySeal(tree.link("link", "App.app"))); // links in the bundle's own path are followed
        tree.write("App.app/program", "b");
        QVERIFY(zel::verifySeal(tree.path("App.app")));
    }

    void tampering_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message"); // part of it; empty where the seal stays valid

        const auto row = [](const char *name, const QString &message, const Change &change) {
            QTest::newRow(name) << change << message;
        };
        const QString link = app + "Contents/Resources/program";
        row("nothing", "", [](auto &) {});
        row("mode", "", [](auto &t) { ::chmod(qPrintable(t.path(app + "Contents/Info.plist")), 0755); });
        row("empty folder added", "", [](auto &t) { t.directory(app + "Contents/PlugIns"); });
        row("byte", "Contents/MacOS/app was changed",
            [](auto &t) { t.write(app + "Contents/MacOS/app", QByteArray(999'999, 'a') + 'b'); });
        row("length", "Contents/Info.plist was changed",
            [](auto &t) { t.write(app + "Contents/Info.plist", "<plist/>\n"); });
        row("file added", "Contents/Resources/new is not sealed",
            [](auto &t) { t.write(app + "Contents/Resources/new", ""); });
        row("file beside Contents", "new is not sealed", [](auto &t) { t.write(app + "new", ""); });
        row("file beside the seal", "_CodeSignature/new is not sealed",
            [](auto &t) { t.write(app + "Contents/_CodeSignature/new", ""); });
        row("name not UTF-8", "is not sealed", makeStrangeLink);
        row("line break in a message", QString::fromUtf8("a\ufffdb is not sealed"),
            [](auto &t) { t.write(app + "a\nb", ""); });
        row("file removed", "Contents/Resources/empty is missing",
            [](auto &t) { remove(t.path(app + "Contents/Resources/empty")); });
        row("file moved", "is missing",
            [](auto &t) { move(t.path(app + "Contents/Info.plist"), t.path(app + "Info.plist")); });
        row("pipe added", "neither a file", [](auto &t) { pipe(t.path(app + "pipe")); });
        row("link retargeted", "Contents/Resources/program points elsewhere", [link](auto &t) {
            remove(t.path(link));
            t.link(link, "../MacOS/other");
        });
        row("link removed", "Contents/Resources/program is missing",
            [link](auto &t) { remove(t.path(link)); });
        row("link added", "new is not sealed", [](auto &t) { t.link(app + "new", "Contents"); });
        row("link made the file that it points at", "is not sealed", [link](auto &t) {
            remove(t.path(link));
            t.write(link, t.read(app + "Contents/MacOS/app"));
        });
        row("file made a link to its equal", "Contents/Info.plist is missing", [](auto &t) {
            move(t.path(app + "Contents/Info.plist"), t.path("outside"));
            t.link(app + "Contents/Info.plist", t.path("outside"));
        });
        row("folder made a link to its equal", "Contents/MacOS/app is missing", [](auto &t) {
            move(t.path(app + "Contents/MacOS"), t.path("outside"));
            t.link(app + "Contents/MacOS", t.path("outside"));
        });
        row("Contents made a link", "cannot read", [](auto &t) {
            move(t.path(app + "Contents"), t.path("outside"));
            t.link(app + "Contents", "../outside");
        });
        row("no list", "cannot read", [](auto &t) { remove(t.path(list)); });
        row("no signature", "cannot read", [](auto &t) { remove(t.path(signature)); });
        row("no seal", "cannot read",
            [](auto &t) { QDir(t.path(app + "Contents/_CodeSignature")).removeRecursively(); });
        row("list a byte longer", "does not verify", [](auto &t) { t.write(list, t.read(list) + ' '); });
        row("list a byte shorter", "does not verify",
            [](auto &t) { t.write(list, t.read(list).chopped(1)); });
        row("list of huge size", "too large", [](auto &t) { QFile::resize(t.path(list), 1ll << 40); });
        row("signature of huge size", "too large",
            [](auto &t) { QFile::resize(t.path(signature), 1ll << 40); });
        row("empty signature", "malformed", [](auto &t) { t.write(signature, ""); });
        row("cut signature", "malformed", [](auto &t) { t.write(signature, t.read(signature).chopped(1)); });
        row("longer signature", "malformed", [](auto &t) { t.write(signature, t.read(signature) + '\0'); });
        row("signature is a pipe", "is no file", [](auto &t) {
            remove(t.path(signature));
            pipe(t.path(signature));
        });
        row("signature is a link", "cannot read", [](auto &t) {
            move(t.path(signature), t.path("outside"));
            t.link(signature, t.path("outside"));
        });
        row("seal folder is a link", "cannot read", [](auto &t) {
            move(t.path(app + "Contents/_CodeSignature"), t.path("outside"));
            t.link(app + "Contents/_CodeSignature", t.path("outside"));
        });
    }

    void tampering()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        const TemporaryTree tree;
        writeSealedBundle(tree);
        change(tree);
        const ZELError error = zel::verifySeal(tree.path("App.app"));
        ::unlink(strangeLink(tree).constData());
        QCOMPARE(bool(error), !message.isEmpty());
        QVERIFY2(error.message.contains(message), qPrintable(error.message));
        QVERIFY(!error.message.contains('\n'));
    }

    // The outer seal is made anew by hand over a broken inner one: only the check of nested bundles can find it.
    void brokenNestedBundles_data()
    {
        QTest::addColumn<Change>("change");

        const QString seal = nested + "/_CodeSignature";
        QTest::newRow("file changed") << Change([](auto &t) { t.write(nested + "/Lib", "changed"); });
        QTest::newRow("file added") << Change([](auto &t) { t.write(nested + "/new", ""); });
        QTest::newRow("half a seal") << Change([seal](auto &t) { remove(t.path(seal + "/CodeSignature")); });
        QTest::newRow("seal folder is a link") << Change([seal](auto &t) {
            move(t.path(seal), t.path(nested + "/moved"));
            t.link(seal, "moved");
        });
        QTest::newRow("bundle in it, in Contents") << Change(
            [](auto &t) { t.write(app + "Inner.app/Contents/_CodeSignature/CodeSignature", "garbage"); });
    }

    void brokenNestedBundles()
    {
        QFETCH(Change, change);
        const TemporaryTree tree;
        writeSealedBundle(tree);
        change(tree);
        const auto before = identity(tree.path(list));
        QVERIFY(seal(tree.path("App.app")).message.contains("the nested bundle"));
        QCOMPARE(identity(tree.path(list)), before);

        QByteArray resources = listOfWhatIsIn(tree);
        tree.write(list, resources);
        tree.write(signature, signedBy(m_signer, resources));
        const QString message = zel::verifySeal(tree.path("App.app")).message;
        QVERIFY2(message.contains("the nested bundle"), qPrintable(message));
    }

    void refusedSeals_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("message");

        const Change nothing = [](auto &) {};
        const QString encrypted = m_keys.write("encrypted.key",
                                               "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n"
                                               "-----END ENCRYPTED PRIVATE KEY-----\n");
        const auto row = [this](const char *name, const QString &message, const Change &change) {
            QTest::newRow(name) << change << m_signer.keyFile << m_signer.certificateFile << message;
        };
        QTest::newRow("key of another")
            << nothing << m_other.keyFile << m_signer.certificateFile << "is not the certificate of the key";
        QTest::newRow("no key") << nothing << "/missing" << m_signer.certificateFile
                                << "cannot read /missing";
        QTest::newRow("key with a passphrase")
            << nothing << encrypted << m_signer.certificateFile << "passphrase";
        QTest::newRow("certificate for a key")
            << nothing << m_signer.certificateFile << m_signer.certificateFile << "no private key";
        QTest::newRow("key for a certificate")
            << nothing << m_signer.keyFile << m_signer.keyFile << "no certificate";
        row("control character", "cannot be sealed", [](auto &t) { t.write(app + "a\x01", ""); });
        row("control character in a target", "cannot be sealed", [](auto &t) { t.link(app + "a", "b\x1b"); });
        row("not UTF-8", "cannot be sealed", makeStrangeLink);
        row("pipe", "neither a file", [](auto &t) { pipe(t.path(app + "pipe")); });
        row("absolute link", "leads out", [](auto &t) { t.link(app + "a", "/etc/passwd"); });
        row("climbing link", "leads out", [](auto &t) { t.link(app + "Contents/a", "../../other"); });
        row("deep folders", "too deeply", [](auto &t) { t.directory(app + QString("d/").repeated(200)); });
        row("list is a link", "CodeResources is a link", [](auto &t) {
            move(t.path(list), t.path(app + "Contents/moved"));
            t.link(list, "../moved");
        });
        row("signature is a folder", "CodeSignature", [](auto &t) {
            remove(t.path(signature));
            t.directory(signature);
        });
    }

    void refusedSeals()
    {
        QFETCH(Change, change);
        QFETCH(QString, key);
        QFETCH(QString, certificate);
        QFETCH(QString, message);
        const TemporaryTree tree;
        writeSealedBundle(tree);
        change(tree);
        const auto before = identity(tree.path(list));
        const QStringList files = QDir(tree.path(app + "Contents/_CodeSignature")).entryList();
        const ZELError error = zel::sealBundle(tree.path("App.app"), key, certificate);
        ::unlink(strangeLink(tree).constData());
        QVERIFY2(error.message.contains(message) && error, qPrintable(error.message));
        QCOMPARE(identity(tree.path(list)), before);
        QCOMPARE(QDir(tree.path(app + "Contents/_CodeSignature")).entryList(), files);
    }

    void hostileLists_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // part of it; empty where the list is valid

        const QByteArray good = entry("a", digestOf("a"));
        QTest::newRow("good") << listOf(good) << "";
        QTest::newRow("absolute path")
            << listOf(good + entry("/etc/passwd", digestOf("x"))) << "/etc/passwd is missing";
        QTest::newRow("path that climbs")
            << listOf(good + entry("../outside", digestOf("outside"))) << "../outside is missing";
        QTest::newRow("path by another way") << listOf(entry("./a", digestOf("a"))) << "./a is missing";
        QTest::newRow("key twice") << listOf(entry("a", digestOf("x")) + good) << "malformed";
        QTest::newRow("dictionary twice")
            << listOf(good + "</dict><key>files</key><dict>" + good) << "malformed";
        QTest::newRow("other version") << listOf(good).replace("<integer>1", "<integer>2") << "malformed";
        QTest::newRow("unknown key") << listOf(good + "</dict><key>rules</key><dict>") << "malformed";
        QTest::newRow("no links") << listOf(good).replace("<key>links</key><dict></dict>", "") << "malformed";
        QTest::newRow("array for a dictionary")
            << listOf(good).replace("<dict></dict>", "<array></array>") << "malformed";
        QTest::newRow("string for a digest") << listOf(entry("a", "<string>a</string>")) << "malformed";
        QTest::newRow("short digest") << listOf(entry("a", "<data>AAEC</data>")) << "malformed";
        QTest::newRow("data for a target") << listOf(good, entry("b", digestOf("x"))) << "malformed";
        QTest::newRow("array for a target") << listOf(good, entry("b", "<array/>")) << "malformed";
        QTest::newRow("nested to exhaust the stack")
            << listOf(entry("a", QByteArray("<array>").repeated(1'000'000))) << "malformed";
        QTest::newRow("not XML") << QByteArray("bplist00") << "malformed";
        QTest::newRow("empty") << QByteArray() << "malformed";
    }

    void hostileLists()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const TemporaryTree tree;
        tree.write("outside", "outside");
        tree.write("App.app/a", "a");
        tree.write("App.app/_CodeSignature/CodeResources", bytes);
        tree.write("App.app/_CodeSignature/CodeSignature", signedBy(m_signer, bytes));
        const ZELError error = zel::verifySeal(tree.path("App.app"));
        QCOMPARE(bool(error), !message.isEmpty());
        QVERIFY2(error.message.contains(message), qPrintable(error.message));
    }

    void sealedLinkThatLeadsOut()
    {
        const TemporaryTree tree;
        const QByteArray bytes = listOf({}, entry("up", "<string>../outside</string>"));
        tree.link("App.app/up", "../outside");
        tree.write("App.app/_CodeSignature/CodeResources", bytes);
        tree.write("App.app/_CodeSignature/CodeSignature", signedBy(m_signer, bytes));
        QVERIFY(zel::verifySeal(tree.path("App.app")).message.contains("up is a link that leads out"));
    }

    void signatures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // part of it; empty where the signature is valid

        const QByteArray content = "content";
        const Party signer(m_signer);
        const Party other(m_other);
        const QByteArray own = signedBy(m_signer, content);
        QByteArray twoWithOneBroken = cmsOver(content, {&signer, &other}, CMS_DETACHED);
        twoWithOneBroken.data()[twoWithOneBroken.size() - 1] ^=
            1; // the signature value of one ends the structure

        QTest::newRow("own") << own << "";
        QTest::newRow("two signers") << cmsOver(content, {&signer, &other}, CMS_DETACHED) << "";
        QTest::newRow("without signed attributes")
            << cmsOver(content, {&signer}, CMS_DETACHED | CMS_NOATTR) << "";
        QTest::newRow("two signers, one broken") << twoWithOneBroken << "does not verify";
        QTest::newRow("over other content")
            << cmsOver("contenT", {&signer}, CMS_DETACHED) << "does not verify";
        QTest::newRow("content inside") << cmsOver(content, {&signer}, 0) << "not detached";
        QTest::newRow("other content inside") << cmsOver("contenT", {&signer}, 0) << "not detached";
        QTest::newRow("no signer") << cmsOver(content, {}, CMS_DETACHED) << "no signer";
        QTest::newRow("no certificate")
            << cmsOver(content, {&signer}, CMS_DETACHED | CMS_NOCERTS) << "does not verify";
        QTest::newRow("SHA-1") << cmsOver(content, {&signer}, CMS_DETACHED, EVP_sha1()) << "not SHA-2";
        QTest::newRow("digest alone") << digestOnlyCms(content) << "no signer";
        QTest::newRow("PEM") << TemporaryTree::contents(m_signer.certificateFile) << "malformed";
    }

    void signatures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const ZELError error = zel::verifySignature("content", bytes);
        QCOMPARE(bool(error), !message.isEmpty());
        QVERIFY2(error.message.contains(message), qPrintable(error.message));
    }

    void damagedSignatures()
    {
        const QByteArray good = signedBy(m_signer, "content");
        for (qsizetype i = 0; i < good.size(); ++i) {
            QVERIFY(zel::verifySignature("content", good.left(i)));
            QByteArray damaged = good;
            damaged[i] = char(damaged[i] ^ 0x55);
            zel::verifySignature("content",
                                 damaged); // some bytes do not count, such as the certificate's dates
        }
    }

    void pinnedSigners_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<bool>("valid");

        QString bare = m_signer.fingerprint.toLower();
        bare.remove(':');
        QTest::newRow("anyone") << QStringList() << true;
        QTest::newRow("as printed") << QStringList{m_signer.fingerprint} << true;
        QTest::newRow("bare, lower case") << QStringList{bare} << true;
        QTest::newRow("one of two") << QStringList{m_other.fingerprint, m_signer.fingerprint} << true;
        QTest::newRow("other") << QStringList{m_other.fingerprint} << false;
        QTest::newRow("half a fingerprint") << QStringList{bare.left(32)} << false;
        QTest::newRow("empty pin") << QStringList{QString()} << false;
    }

    void pinnedSigners()
    {
        QFETCH(QStringList, pins);
        QFETCH(bool, valid);
        const TemporaryTree tree;
        writeSealedBundle(tree); // the nested bundle is signed by the other
        QCOMPARE(!zel::verifySeal(tree.path("App.app"), pins), valid);
    }

    void links_data()
    {
        QTest::addColumn<QString>("links"); // "path>target", with blanks between
        QTest::addColumn<bool>("accepted");

        QTest::newRow("beside") << "a>b" << true;
        QTest::newRow("up and down") << "d/e/a>../../b" << true;
        QTest::newRow("the bundle itself") << "d/a>.." << true;
        QTest::newRow("empty names") << "d/a>.//b/./" << true;
        QTest::newRow("absolute") << "a>/" << false;
        QTest::newRow("one up") << "a>.." << false;
        QTest::newRow("up and back in") << "d/a>../../App.app/b" << false;
        QTest::newRow("down and up") << "a>d/../.." << false;
        QTest::newRow("through a link that goes up") << "d/e/up>../.. a>d/e/up/.." << false;
        QTest::newRow("through a link that goes down") << "x>d/e a>x/../.." << true;
        QTest::newRow("through a link that goes down, out") << "x>d/e a>x/../../.." << false;
        QTest::newRow("itself") << "a>a" << false;
        QTest::newRow("in a circle") << "a>b/c b>a" << false;
    }

    void links()
    {
        QFETCH(QString, links);
        QFETCH(bool, accepted);
        zel::SealedItems items;
        for (const QString &link : links.split(' '))
            items.links.insert(link.section('>', 0, 0).toUtf8(), link.section('>', 1).toUtf8());
        QCOMPARE(!zel::checkLinks(items), accepted);
    }

    void listedItemsAreTheSameWhenReadBack()
    {
        zel::SealedItems items;
        for (int c = 1; c < 256; ++c)
            items.files.insert("a" + QString(QChar(c)).toUtf8() + 'b', QByteArray(32, char(c)));
        items.links.insert("a", "");
        items.links.insert("b", " \r\n&#13; ");
        const QByteArray xml = zel::toPropertyList(items);
        QVERIFY(!xml.contains('\r'));
        const auto read = zel::fromPropertyList(xml);
        QVERIFY(read);
        QCOMPARE(read->files, items.files);
        QCOMPARE(read->links, items.links);
    }

    void replacedFilesArePutBack()
    {
        const TemporaryTree tree;
        tree.write("was", "old");
        for (const QString &name : {QString("was"), QString("was not")}) {
            zel::SealFile file(tree.path(name), 100);
            QVERIFY(!file.writeAside("new"));
            QVERIFY(!file.moveIntoPlace());
            QCOMPARE(tree.read(name), QByteArray("new"));
            file.putBack();
        }
        QCOMPARE(tree.read("was"), QByteArray("old"));
        QCOMPARE(QDir(tree.path()).entryList(QDir::Files), QStringList{"was"});
    }

private:
    // The list as the outer seal would have it, with no regard to what is nested.
    static QByteArray listOfWhatIsIn(const TemporaryTree &tree)
    {
        zel::SealedItems items;
        const std::filesystem::path bundle = tree.path("App.app").toStdString();
        for (const auto &item : std::filesystem::recursive_directory_iterator(bundle)) {
            const QByteArray name =
                QByteArray::fromStdString(item.path().lexically_relative(bundle).string());
            const QString path = tree.path(app + name);
            if (item.is_symlink())
                items.links.insert(name, TemporaryTree::linkTarget(path));
            else if (item.is_regular_file() && path != tree.path(list) && path != tree.path(signature))
                items.files.insert(
                    name,
                    QCryptographicHash::hash(TemporaryTree::contents(path), QCryptographicHash::Sha256));
        }
        return zel::toPropertyList(items);
    }
};

QTEST_GUILESS_MAIN(tst_BundleSeal)
#include "tst_BundleSeal.moc"
