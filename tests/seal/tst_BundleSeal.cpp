#include "platform/BundleInfo.h"
#include "seal/BundleSeal.h"
#include "seal/SealedBundle.h"
#include "seal/SealedItems.h"
#include "seal/SealSignature.h"
#include "support/TemporaryTree.h"
#include "support/TestCertificate.h"

#include <filesystem>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char *nameThatStays = nullptr; // no file is moved to it

}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to) noexcept
{
    if (nameThatStays && std::strcmp(to, nameThatStays) == 0) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

namespace {

const QString app = "App.app/";
const QString list = "App.app/Contents/_CodeSignature/CodeResources";
const QString signature = "App.app/Contents/_CodeSignature/CodeSignature";
const QString nested = "App.app/Contents/Frameworks/Lib.framework/Versions/A";

using Change = std::function<void(const TemporaryTree &)>;

void remove(const QString &path)
{
    if (!QFile::remove(path))
        qFatal("cannot remove %s", qPrintable(path));
}

Change removed(const QString &path)
{
    return [=](const TemporaryTree &tree) { remove(tree.path(path)); };
}

Change written(const QString &path, const QByteArray &bytes)
{
    return [=](const TemporaryTree &tree) { tree.write(path, bytes); };
}

Change madePipe(const QString &path)
{
    return [=](const TemporaryTree &tree) {
        QFile::remove(tree.path(path));
        if (::mkfifo(QFile::encodeName(tree.path(path)).constData(), 0600) != 0)
            qFatal("cannot make %s", qPrintable(path));
    };
}

// What stood at the path is behind a link then.
Change madeLink(const QString &path, const QString &place = "outside")
{
    return [=](const TemporaryTree &tree) {
        if (!QFile::rename(tree.path(path), tree.path(place)))
            qFatal("cannot move %s", qPrintable(path));
        tree.link(path, QDir(QFileInfo(tree.path(path)).path()).relativeFilePath(tree.path(place)));
    };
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

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio opened(const QString &file)
{
    return {BIO_new_file(qPrintable(file), "r"), BIO_free};
}

/// Keys and certificates straight from their files, to make signatures of every shape.
struct Party {
    explicit Party(const TestCertificate &files)
        : key(PEM_read_bio_PrivateKey(opened(files.keyFile).get(), nullptr, nullptr, nullptr), EVP_PKEY_free)
        , certificate(PEM_read_bio_X509(opened(files.certificateFile).get(), nullptr, nullptr, nullptr),
                      X509_free)
    {
    }

    /// A new key with a certificate of its own.
    explicit Party(EVP_PKEY *newKey)
        : key(newKey, EVP_PKEY_free)
        , certificate(X509_new(), X509_free)
    {
        X509_set_pubkey(certificate.get(), newKey);
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 1000);
        if (!newKey || !X509_sign(certificate.get(), newKey, EVP_sha256()))
            qFatal("cannot make a key");
    }

    TestCertificate write(const TemporaryTree &tree) const
    {
        TestCertificate files{tree.write("made.key", {}), tree.write("made.crt", {}), {}};
        const Bio keyFile(BIO_new_file(qPrintable(files.keyFile), "w"), BIO_free);
        const Bio certificateFile(BIO_new_file(qPrintable(files.certificateFile), "w"), BIO_free);
        PEM_write_bio_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_X509(certificateFile.get(), certificate.get());
        return files;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
    std::unique_ptr<X509, decltype(&X509_free)> certificate;
};

EVP_PKEY *rsaKey(int bits, quint64 exponent, int primes = 2)
{
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> maker(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_new(), BN_free);
    BN_set_word(number.get(), exponent);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_keygen_init(maker.get());
    EVP_PKEY_CTX_set_rsa_keygen_bits(maker.get(), bits);
    EVP_PKEY_CTX_set_rsa_keygen_primes(maker.get(), primes);
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(maker.get(), number.get());
    EVP_PKEY_generate(maker.get(), &key);
    return key;
}

// The first digest in the structure is the one that it announces for its signers.
QByteArray announcingUnknownDigest(QByteArray cms)
{
    const QByteArray sha256 = QByteArray::fromHex("0609608648016503040201");
    const qsizetype at = cms.indexOf(sha256);
    if (at < 0)
        qFatal("no digest is announced");
    cms[at + sha256.size() - 1] = 0x7f;
    return cms;
}

QByteArray cmsOver(const QByteArray &content, const std::vector<const Party *> &parties, unsigned int flags,
                   const EVP_MD *digest = EVP_sha256())
{
    const Bio data(BIO_new_mem_buf(content.constData(), content.size()), BIO_free);
    flags |= CMS_BINARY | CMS_PARTIAL;
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
    for (const Party *party : parties)
        CMS_add1_signer(cms.get(), party->certificate.get(), party->key.get(), digest, flags);
    if (CMS_final(cms.get(), data.get(), nullptr, flags) != 1
        && !parties.empty()) // it takes offence at nobody
        qFatal("cannot sign");
    unsigned char *bytes = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &bytes);
    const QByteArray result(reinterpret_cast<const char *>(bytes), size);
    OPENSSL_free(bytes);
    return result;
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

    // A seal around any list, whatever it says.
    void writeSeal(const TemporaryTree &tree, const QString &folder, const QByteArray &bytes) const
    {
        tree.write(folder + "CodeResources", bytes);
        tree.write(folder + "CodeSignature", signedBy(m_signer, bytes));
    }

private slots:
    void namesAreSealed_data()
    {
        QTest::addColumn<QString>("name");

        QTest::newRow("markup") << "a<key>&amp;\"'>]]>.txt";
        QTest::newRow("white space") << "\ta\nb\r";
        QTest::newRow("blanks around") << "  a  ";
        QTest::newRow("beyond ASCII") << QString::fromUtf8("Grüße u\u0308 🎉");
        QTest::newRow("beside the seal") << "Contents/_CodeSignature/notes";
        QTest::newRow("seal's name elsewhere") << "Contents/Resources/CodeResources";
        QTest::newRow("beside Contents") << "_CodeSignature/CodeResources";
    }

    void namesAreSealed()
    {
        QFETCH(QString, name);
        const TemporaryTree tree;
        writeBundle(tree);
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
        tree.write("App.app/program", "b");
        QVERIFY(zel::verifySeal(tree.path("App.app")));
    }

    void onlyARealFolderIsABundle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("real");

        for (const char *path : {"App.app", "App.app/", "App.app/././/", "above/App.app", "."})
            QTest::newRow(path) << path << true;
        for (const char *path : {"link.app", "link.app/", "link.app//./", "link.app/.", "dangling", "missing",
                                 "App.app/Contents/Info.plist", "above/link.app/"})
            QTest::newRow(path) << path << false;
        QTest::newRow("NUL") << QString("App.app") + QChar::Null << false;
    }

    void onlyARealFolderIsABundle()
    {
        QFETCH(QString, path);
        QFETCH(bool, real);
        const TemporaryTree tree;
        writeSealedBundle(tree);
        tree.link("link.app", "App.app");
        tree.link("above", ".");
        tree.link("dangling", "nowhere");
        const QString bundle = tree.path() + '/' + path;
        QCOMPARE(zel::isRealBundle(bundle), real);
        if (path == ".") // real, but not sealed
            return;
        QCOMPARE(zel::verifySeal(bundle).message.isEmpty(), real);
        QCOMPARE(!zel::verifySeal(bundle, QStringList{m_signer.fingerprint}), real);
        QCOMPARE(seal(bundle).message.isEmpty(), real);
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
            written(app + "Contents/MacOS/app", QByteArray(999'999, 'a') + 'b'));
        row("file beside Contents", "new is not sealed", written(app + "new", ""));
        row("file beside the seal", "_CodeSignature/new is not sealed",
            written(app + "Contents/_CodeSignature/new", ""));
        row("name not UTF-8", "is not sealed", makeStrangeLink);
        row("line break in a message", QString::fromUtf8("a\ufffdb is not sealed"),
            written(app + "a\nb", ""));
        row("file removed", "Contents/Resources/empty is missing", removed(app + "Contents/Resources/empty"));
        row("pipe added", "neither a file", madePipe(app + "pipe"));
        row("link retargeted", "Contents/Resources/program points elsewhere", [link](auto &t) {
            remove(t.path(link));
            t.link(link, "../MacOS/other");
        });
        row("link removed", "Contents/Resources/program is missing", removed(link));
        row("link made the file that it points at", "is not sealed", [link](auto &t) {
            remove(t.path(link));
            t.write(link, t.read(app + "Contents/MacOS/app"));
        });
        row("file made a link to its equal", "Contents/Info.plist is missing",
            madeLink(app + "Contents/Info.plist"));
        row("folder made a link to its equal", "Contents/MacOS/app is missing",
            madeLink(app + "Contents/MacOS"));
        row("Contents made a link", "cannot read", madeLink(app + "Contents"));
        row("no list", "cannot read", removed(list));
        row("list a byte longer", "does not verify", [](auto &t) { t.write(list, t.read(list) + ' '); });
        row("list of huge size", "too large", [](auto &t) { QFile::resize(t.path(list), 1ll << 40); });
        row("longer signature", "malformed", [](auto &t) { t.write(signature, t.read(signature) + '\0'); });
        row("signature is a pipe", "is no file", madePipe(signature));
        row("signature is a link", "cannot read", madeLink(signature));
        row("seal folder is a link", "cannot read", madeLink(app + "Contents/_CodeSignature"));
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

    // The outer seal is made anew by hand over a broken inner one: only the check of nested bundles can find
    // it.
    void brokenNestedBundles_data()
    {
        QTest::addColumn<Change>("change");

        const QString seal = nested + "/_CodeSignature";
        QTest::newRow("file added") << written(nested + "/new", "");
        QTest::newRow("half a seal") << removed(seal + "/CodeSignature");
        QTest::newRow("seal folder is a link") << madeLink(seal, nested + "/moved");
        QTest::newRow("bundle in it, in Contents")
            << written(app + "Inner.app/Contents/_CodeSignature/CodeSignature", "garbage");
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

        writeSeal(tree, app + "Contents/_CodeSignature/", listOfWhatIsIn(tree));
        const QString message = zel::verifySeal(tree.path("App.app")).message;
        QVERIFY2(message.contains("the nested bundle"), qPrintable(message));
    }

    void boundsOfNestedBundles()
    {
        const TemporaryTree tree;
        writeSealedBundle(tree);
        zel::BundleFolder folder;
        QVERIFY(!folder.open(tree.path("App.app")));
        zel::SealedItems items;
        QVERIFY(!folder.scan(items));
        zel::SealBudget budget;
        QVERIFY(!zel::verifyNested(folder, items, budget));

        zel::SealBudget spent;
        spent.listBytes = tree.read(nested + "/_CodeSignature/CodeResources").size() - 1;
        QVERIFY(zel::verifyNested(folder, items, spent).message.contains("too large"));
        zel::SealBudget spentOnSignatures;
        spentOnSignatures.signatureBytes = tree.read(nested + "/_CodeSignature/CodeSignature").size() - 1;
        QVERIFY(zel::verifyNested(folder, items, spentOnSignatures).message.contains("too large"));
        zel::SealBudget spentOnSigners;
        spentOnSigners.signers = 0;
        QVERIFY(zel::verifyNested(folder, items, spentOnSigners).message.contains("too many signers"));
        for (int i = 0; i < zel::MaxNestedBundles; ++i)
            items.links.insert(QByteArray::number(i) + "/_CodeSignature", "x");
        QVERIFY(zel::verifyNested(folder, items, budget).message.contains("too many nested"));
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
        const auto withKey = [&](const char *name, const QString &message, const QString &key) {
            QTest::newRow(name) << nothing << key << m_signer.certificateFile << message;
        };
        withKey("key of another", "is not the certificate of the key", m_other.keyFile);
        withKey("no key", "cannot read /missing", "/missing");
        withKey("key with a passphrase", "passphrase", encrypted);
        const TestCertificate weak = Party(EVP_RSA_gen(1024)).write(m_keys);
        QTest::newRow("weak key") << nothing << weak.keyFile << weak.certificateFile << "cannot seal";
        QTest::newRow("key for a certificate")
            << nothing << m_signer.keyFile << m_signer.keyFile << "no certificate";
        row("control character", "cannot be sealed", written(app + "a\x01", ""));
        row("control character in a target", "cannot be sealed", [](auto &t) { t.link(app + "a", "b\x1b"); });
        row("not UTF-8", "cannot be sealed", makeStrangeLink);
        row("absolute link", "leads out", [](auto &t) { t.link(app + "a", "/etc/passwd"); });
        row("deep folders", "too deeply", [](auto &t) { t.directory(app + QString("d/").repeated(200)); });
        row("list is a link", "CodeResources is a link", madeLink(list, app + "Contents/moved"));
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

        const auto malformed = [](const char *name, const QByteArray &bytes) {
            QTest::newRow(name) << bytes << "malformed";
        };
        const QByteArray good = entry("a", digestOf("a"));
        QTest::newRow("good") << listOf(good) << "";
        QTest::newRow("path that climbs")
            << listOf(good + entry("../outside", digestOf("outside"))) << "../outside is missing";
        QTest::newRow("path by another way") << listOf(entry("./a", digestOf("a"))) << "./a is missing";
        QTest::newRow("characters by number") << listOf(entry("&#x61;", digestOf("a"))) << "";
        QTest::newRow("a name of a megabyte")
            << listOf(good + entry(QByteArray(1 << 20, 'b'), digestOf("b"))) << "is missing";
        malformed("key twice", listOf(entry("a", digestOf("x")) + good));
        malformed("dictionary twice", listOf(good + "</dict><key>files</key><dict>" + good));
        malformed("other version", listOf(good).replace("<integer>1", "<integer>2"));
        malformed("unknown key", listOf(good + "</dict><key>rules</key><dict>"));
        malformed("no links", listOf(good).replace("<key>links</key><dict></dict>", ""));
        malformed("array for a dictionary", listOf(good).replace("<dict></dict>", "<array></array>"));
        malformed("string for a digest", listOf(entry("a", "<string>a</string>")));
        malformed("short digest", listOf(entry("a", "<data>AAEC</data>")));
        malformed("data for a target", listOf(good, entry("b", digestOf("x"))));
        malformed("nested to exhaust the stack",
                  listOf(entry("a", QByteArray("<array>").repeated(1'000'000))));
        malformed("attribute", listOf(good).replace("<key>a", "<key id=\"1\">a"));
        malformed("unknown reference", listOf(good + entry("&nbsp;", digestOf("a"))));
        malformed("no such character", listOf(good + entry("&#0;", digestOf("a"))));
        malformed("more behind the end", listOf(good) + "<dict/>");
        malformed("cut", listOf(good).chopped(20));
        malformed("not XML", "bplist00");
    }

    void hostileLists()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const TemporaryTree tree;
        tree.write("outside", "outside");
        tree.write("App.app/a", "a");
        writeSeal(tree, app + "_CodeSignature/", bytes);
        const ZELError error = zel::verifySeal(tree.path("App.app"));
        QCOMPARE(bool(error), !message.isEmpty());
        QVERIFY2(error.message.contains(message), qPrintable(error.message));
        QVERIFY(error.message.size() < 10'000); // it goes into logs
    }

    void sealedLinkThatLeadsOut()
    {
        const TemporaryTree tree;
        tree.link("App.app/up", "../outside");
        writeSeal(tree, app + "_CodeSignature/", listOf({}, entry("up", "<string>../outside</string>")));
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
        twoWithOneBroken.back() ^= 1; // the signature value of one ends the structure

        QTest::newRow("own") << own << "";
        QTest::newRow("two signers") << cmsOver(content, {&signer, &other}, CMS_DETACHED) << "";
        QTest::newRow("without signed attributes")
            << cmsOver(content, {&signer}, CMS_DETACHED | CMS_NOATTR) << "";
        QTest::newRow("two signers, one broken") << twoWithOneBroken << "does not verify";
        QTest::newRow("content inside") << cmsOver(content, {&signer}, 0) << "not detached";
        QTest::newRow("no signer") << cmsOver(content, {}, CMS_DETACHED) << "no signer";
        QTest::newRow("no certificate")
            << cmsOver(content, {&signer}, CMS_DETACHED | CMS_NOCERTS) << "does not verify";
        const auto madeKey = [&](const char *name, EVP_PKEY *key, const QString &message) {
            const Party party(key);
            QTest::newRow(name) << cmsOver(content, {&party}, CMS_DETACHED) << message;
        };
        madeKey("RSA, 2048 bits", EVP_RSA_gen(2048), "");
        madeKey("RSA, 1024 bits", EVP_RSA_gen(1024), "too weak");
        madeKey("RSA, long exponent", rsaKey(2048, (quint64(1) << 32) + 15), "too long");
        madeKey("RSA, more than 8192 bits", rsaKey(8200, 65537, 5), "too long");
        madeKey("curve of 570 bits", EVP_EC_gen("sect571r1"), "too long");
        madeKey("curve of 384 bits", EVP_EC_gen("P-384"), "");
        madeKey("curve of 192 bits", EVP_EC_gen("P-192"), "too weak");
        std::vector<std::unique_ptr<Party>> parties;
        std::vector<const Party *> nine;
        for (int i = 0; i < 9; ++i)
            nine.push_back(parties.emplace_back(std::make_unique<Party>(EVP_EC_gen("P-256"))).get());
        QTest::newRow("nine signers") << cmsOver(content, nine, CMS_DETACHED) << "too many signers";
        QTest::newRow("unknown digest announced") << announcingUnknownDigest(own) << "not SHA-2";
        QTest::newRow("SHA-1") << cmsOver(content, {&signer}, CMS_DETACHED, EVP_sha1()) << "not SHA-2";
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
            zel::verifySignature("content", damaged); // some bytes do not count, as the certificate's dates
        }
    }

    void pinnedSigners_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<bool>("valid");

        QString bare = m_signer.fingerprint.toLower();
        bare.remove(':');
        QTest::newRow("as printed") << QStringList{m_signer.fingerprint} << true;
        QTest::newRow("one of two") << QStringList{m_other.fingerprint, m_signer.fingerprint} << true;
        QTest::newRow("other") << QStringList{m_other.fingerprint} << false;
        QTest::newRow("one cannot be read") << QStringList{"x", bare} << true;
        QTest::newRow("nobody") << QStringList{} << false;
        QTest::newRow("a list in one text") << QStringList{bare + ',' + bare} << false;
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

        QTest::newRow("up and down") << "d/e/a>../../b" << true;
        QTest::newRow("the bundle itself") << "d/a>.." << true;
        QTest::newRow("empty names") << "d/a>.//b/./" << true;
        QTest::newRow("absolute") << "a>/" << false;
        QTest::newRow("one up") << "a>.." << false;
        QTest::newRow("through a link that goes up") << "d/e/up>../.. a>d/e/up/.." << false;
        QTest::newRow("through a link that goes down") << "x>d/e a>x/../.." << true;
        QTest::newRow("through a link that goes down, out") << "x>d/e a>x/../../.." << false;
        QTest::newRow("itself") << "a>a" << false;
        QTest::newRow("in a circle") << "a>b/c b>a" << false;
        QTest::newRow("back into another link's folder") << "a!/b>../d/x a/c>../a!/b/.. d/x>y/z" << true;
        const auto chain = [](int links) {
            QString text = "l0>x";
            for (int i = 1; i < links; ++i)
                text += QString(" l%1>l%2").arg(i).arg(i - 1);
            return text;
        };
        QTest::newRow("forty links") << chain(40) << true;
        QTest::newRow("forty-one links") << chain(41) << false;
        const auto around = [](const QString &name, int times) {
            return QString(name + "/../").repeated(times);
        };
        QTest::newRow("many names") << "a>" + around("d", 2000) << true;
        QTest::newRow("too many names") << "a>" + around("d", 2048) << false;
        QTest::newRow("too many names of several links")
            << "l>" + around("d", 300) + " a>" + around("l", 8) << false;
        QTest::newRow("too many names of all links")
            << "a>" + around("d", 2000) + " b>" + around("d", 2000) << false;
    }

    void links()
    {
        QFETCH(QString, links);
        QFETCH(bool, accepted);
        zel::SealedItems items;
        for (const QString &link : links.split(' '))
            items.links.insert(link.section('>', 0, 0).toUtf8(), link.section('>', 1).toUtf8());
        qint64 names = 6000;
        QCOMPARE(!zel::checkLinks(items, {}, names), accepted);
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

    // The list has been replaced already when the signature cannot be.
    void putsBackWhatItReplaced()
    {
        TemporaryTree tree;
        writeBundle(tree);
        for (const bool wasSealed : {false, true}) {
            if (wasSealed)
                QVERIFY(!seal(tree.path("App.app")));
            const QByteArray before = QFileInfo::exists(tree.path(list)) ? tree.read(list) : QByteArray();
            nameThatStays = "CodeSignature";
            tree.write(app + "Contents/More", wasSealed ? "more" : "");
            const ZELError failed = seal(tree.path("App.app"));
            nameThatStays = nullptr;
            QVERIFY(failed.message.contains("cannot write"));
            QCOMPARE(QFileInfo::exists(tree.path(app + "Contents/_CodeSignature")), wasSealed);
            if (wasSealed)
                QCOMPARE(tree.read(list), before);
        }
        QVERIFY(!QFileInfo::exists(tree.path(app + "Contents/_CodeSignature/.CodeSignature.new")));
    }

    // A run that is killed between writing aside and moving leaves files that must not be sealed in.
    void leftoversAreNotSealed()
    {
        TemporaryTree tree;
        writeSealedBundle(tree);
        tree.write(app + "Contents/_CodeSignature/.CodeResources.new", "half");
        tree.write(app + "Contents/_CodeSignature/.CodeSignature.new", "");
        QVERIFY(zel::verifySeal(tree.path("App.app")));
        QVERIFY(!seal(tree.path("App.app")));
        QVERIFY(!zel::verifySeal(tree.path("App.app")));
        QVERIFY(!QFileInfo::exists(tree.path(app + "Contents/_CodeSignature/.CodeResources.new")));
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
