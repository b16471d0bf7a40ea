#include "platform/BundleInfo.h"
#include "seal/BundleSeal.h"
#include "seal/SealedBundle.h"
#include "seal/SealedItems.h"
#include "seal/SealSignature.h"
#include "support/Case.h"
#include "support/Signing.h"
#include "support/TemporaryTree.h"

#include <sys/syscall.h>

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

const QString App = "App.app/";
const QString Contents = "App.app/Contents/";
const QString SealFolder = "App.app/Contents/_CodeSignature/";
const QString List = SealFolder + "CodeResources";
const QString Signature = SealFolder + "CodeSignature";
const QString Nested = Contents + "Frameworks/Lib.framework/Versions/A";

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
    return [=](const TemporaryTree &tree) {
        QFile::remove(tree.path(path));
        tree.write(path, bytes);
    };
}

Change linked(const QString &path, const QString &target)
{
    return [=](const TemporaryTree &tree) {
        QFile::remove(tree.path(path));
        tree.link(path, target);
    };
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

} // namespace

class tst_BundleSeal : public QObject
{
    Q_OBJECT

    TemporaryTree m_keys;
    TestCertificate m_signer = makeTestCertificate(m_keys.path(), "signer");
    TestCertificate m_other = makeTestCertificate(m_keys.path(), "other");

    ZELError seal(const QString &bundle) const { return sealWith(bundle, m_signer); }

    void writeBundle(const TemporaryTree &tree) const
    {
        tree.write(Contents + "Info.plist", "<plist/>");
        tree.write(Contents + "MacOS/app", QByteArray(1'000'000, 'a'), 0755);
        tree.write(Contents + "Resources/empty", "");
        tree.link(Contents + "Resources/program", "../MacOS/app");
        tree.write(Nested + "/Lib", "library");
        tree.link(Nested + "/../Current", "A");
        tree.link(Nested + "/../../Lib", "Versions/Current/Lib");
        if (const ZELError error = sealWith(tree.path(Nested), m_other))
            qFatal("%s", qPrintable(error.message));
    }

    void writeSealedBundle(const TemporaryTree &tree) const
    {
        writeBundle(tree);
        if (const ZELError error = seal(tree.path("App.app")))
            qFatal("%s", qPrintable(error.message));
    }

    // A seal around any list, whatever it says.
    void writeSeal(const TemporaryTree &tree, const QString &folder, const QByteArray &bytes) const
    {
        QByteArray made;
        if (zel::signWith(signersOf({m_signer}), bytes, zel::SignatureKind::Detached, made))
            qFatal("cannot sign");
        tree.write(folder + "CodeResources", bytes);
        tree.write(folder + "CodeSignature", made);
    }

private slots:
    void namesAreSealed()
    {
        const TemporaryTree tree;
        writeBundle(tree);
        const QStringList names{"a<key>&amp;\"'>]]>.txt",
                                "\ta\nb\r",
                                "  a  ",
                                QString::fromUtf8("Grüße u\u0308 🎉"),
                                "Contents/_CodeSignature/notes",
                                "Contents/Resources/CodeResources",
                                "_CodeSignature/CodeResources"};
        for (const QString &name : names) {
            tree.write(App + name, "content");
            tree.link(App + "links/" + name + " link", "x/" + name);
        }
        QCOMPARE(seal(tree.path("App.app")).message, QString());
        QCOMPARE(zel::verifySeal(tree.path("App.app")).message, QString());
        for (const QString &name : names) {
            const Case context(name);
            tree.write(App + name, "changed");
            QVERIFY(zel::verifySeal(tree.path("App.app")).message.endsWith(" was changed"));
            tree.write(App + name, "content");
        }
    }

    void onlyARealFolderIsABundle()
    {
        const TemporaryTree tree;
        writeSealedBundle(tree);
        tree.link("link.app", "App.app");
        tree.link("above", ".");
        tree.link("dangling", "nowhere");
        QVERIFY(zel::isRealBundle(tree.path() + "/."));
        const QStringList real{"App.app", "App.app/", "App.app/././/", "above/App.app"};
        const QStringList unreal{"link.app",
                                 "link.app/",
                                 "link.app//./",
                                 "link.app/.",
                                 "dangling",
                                 "missing",
                                 "above/link.app/",
                                 "App.app/Contents/Info.plist",
                                 QString("App.app") + QChar::Null};
        for (const QString &path : real + unreal) {
            const Case context(path);
            const QString bundle = tree.path() + '/' + path;
            const bool isReal = real.contains(path);
            QCOMPARE(zel::isRealBundle(bundle), isReal);
            QCOMPARE(!zel::verifySeal(bundle), isReal);
            QCOMPARE(!zel::verifySeal(bundle, QStringList{m_signer.fingerprint}), isReal);
            QCOMPARE(!seal(bundle), isReal);
        }
        // The nested bundle's signer is not the bundle's.
        QVERIFY(zel::verifySeal(tree.path("App.app"), QStringList{m_other.fingerprint}));
    }

    void tampering()
    {
        const QString link = Contents + "Resources/program";
        // What is said in part; nothing where the seal stays valid.
        const std::vector<std::pair<QString, Change>> rows{
            {"", [](auto &) {}},
            {"", [](auto &t) { ::chmod(qPrintable(t.path(Contents + "Info.plist")), 0755); }},
            {"", [](auto &t) { t.directory(Contents + "PlugIns"); }},
            {"MacOS/app was changed", written(Contents + "MacOS/app", QByteArray(999'999, 'a') + 'b')},
            {" new is not sealed", written(App + "new", "")},
            {"_CodeSignature/new is not sealed", written(SealFolder + "new", "")},
            {"is not sealed", makeStrangeLink},
            {QString::fromUtf8("a\ufffdb is not sealed"), written(App + "a\nb", "")},
            {"Contents/Resources/empty is missing", removed(Contents + "Resources/empty")},
            {"pipe is neither a file", madePipe(App + "pipe")},
            {"Contents/Resources/program points elsewhere", linked(link, "../MacOS/other")},
            {"Contents/Resources/program is missing", removed(link)},
            {"Contents/Resources/program is not sealed", written(link, QByteArray(1'000'000, 'a'))},
            {"Contents/Info.plist is missing", madeLink(Contents + "Info.plist")},
            {"Contents/MacOS/app is missing", madeLink(Contents + "MacOS")},
            {"cannot read", madeLink(App + "Contents")},
            {"cannot read", removed(List)},
            {"does not verify", [](auto &t) { t.write(List, t.read(List) + ' '); }},
            {"too large", [](auto &t) { QFile::resize(t.path(List), 1ll << 40); }},
            {"malformed", [](auto &t) { t.write(Signature, t.read(Signature) + '\0'); }},
            {"CodeSignature is no file", madePipe(Signature)},
            {"cannot read", madeLink(Signature)},
            {"cannot read", madeLink(Contents + "_CodeSignature")},
        };
        for (const auto &[message, change] : rows) {
            const Case context(message);
            const TemporaryTree tree;
            writeSealedBundle(tree);
            change(tree);
            const ZELError error = zel::verifySeal(tree.path("App.app"));
            ::unlink(strangeLink(tree).constData());
            QCOMPARE(bool(error), !message.isEmpty());
            QVERIFY2(error.message.contains(message), qPrintable(error.message));
            QVERIFY(!error.message.contains('\n'));
        }
    }

    // The outer seal is made anew by hand over a broken inner one: only the check of nested bundles can find
    // it.
    void brokenNestedBundles()
    {
        for (const Change &change :
             {written(Nested + "/new", ""), removed(Nested + "/_CodeSignature/CodeSignature"),
              madeLink(Nested + "/_CodeSignature", Nested + "/moved"),
              written(App + "Inner.app/Contents/_CodeSignature/CodeSignature", "x")}) {
            const TemporaryTree tree;
            writeSealedBundle(tree);
            change(tree);
            const auto before = identity(tree.path(List));
            QVERIFY(seal(tree.path("App.app")).message.contains("the nested bundle"));
            QCOMPARE(identity(tree.path(List)), before);

            writeSeal(tree, SealFolder, listOfWhatIsIn(tree));
            const QString message = zel::verifySeal(tree.path("App.app")).message;
            QVERIFY2(message.contains("the nested bundle"), qPrintable(message));
        }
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

        const auto sizeIn = [&](const char *name) { return tree.read(Nested + name).size(); };
        const qint64 lists = sizeIn("/_CodeSignature/CodeResources");
        const qint64 signatures = sizeIn("/_CodeSignature/CodeSignature");
        for (const auto &[spent, message] : {std::pair(zel::SealBudget{.listBytes = lists - 1}, "too large"),
                                             {zel::SealBudget{.signatureBytes = signatures - 1}, "too large"},
                                             {zel::SealBudget{.signers = 0}, "too many signers"}}) {
            zel::SealBudget left = spent;
            QVERIFY(zel::verifyNested(folder, items, left).message.contains(message));
        }
        for (int i = 0; i < zel::MaxNestedBundles; ++i)
            items.links.insert(QByteArray::number(i) + "/_CodeSignature", "x");
        QVERIFY(zel::verifyNested(folder, items, budget).message.contains("too many nested"));
    }

    void refusedSeals()
    {
        struct Row {
            QString message; // part of it
            Change change;
            QString key = {};
            QString certificate = {};
        };
        const QString encrypted = m_keys.write("encrypted.key",
                                               "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n"
                                               "-----END ENCRYPTED PRIVATE KEY-----\n");
        const Change nothing = [](auto &) {};
        const TestCertificate weak = makeTestCertificate(m_keys.path(), "weak", {"rsa:1024"});
        const std::vector<Row> rows{
            {"is not the certificate of the key", nothing, m_other.keyFile},
            {"cannot read /missing", nothing, "/missing"},
            {"without a passphrase", nothing, encrypted},
            {"cannot seal: it takes", nothing, weak.keyFile, weak.certificateFile},
            {"holds no certificate", nothing, m_signer.keyFile, m_signer.keyFile},
            {"has a name that cannot be sealed", written(App + "a\x01", "")},
            {"has a target that cannot be sealed", linked(App + "a", "b\x1b")},
            {"has a name that cannot be sealed", makeStrangeLink},
            {"leads out", linked(App + "a", "/etc/passwd")},
            {"too deeply", [](auto &t) { t.directory(App + QString("d/").repeated(200)); }},
            {"CodeResources is a link", madeLink(List, Contents + "moved")},
            {"CodeSignature",
             [](auto &t) {
                 remove(t.path(Signature));
                 t.directory(Signature);
             }},
        };
        for (const auto &[message, change, key, certificate] : rows) {
            const Case context(message);
            const TemporaryTree tree;
            writeSealedBundle(tree);
            change(tree);
            const auto before = identity(tree.path(List));
            const QStringList files = QDir(tree.path(SealFolder)).entryList();
            const ZELError error = sealWith(tree.path("App.app"), key.isNull() ? m_signer.keyFile : key,
                                            certificate.isNull() ? m_signer.certificateFile : certificate);
            ::unlink(strangeLink(tree).constData());
            QVERIFY2(error.message.contains(message) && error, qPrintable(error.message));
            QCOMPARE(identity(tree.path(List)), before);
            QCOMPARE(QDir(tree.path(SealFolder)).entryList(), files);
        }
    }

    // Lists that a signer has signed.
    void hostileLists()
    {
        const TemporaryTree tree;
        tree.write("outside", "outside");
        tree.link("App.app/up", "../outside");
        const QByteArray digest = QCryptographicHash::hash("outside", QCryptographicHash::Sha256);
        for (const auto &[bytes, message] :
             {std::pair(zel::toPropertyList({{}, {{"up", "../outside"}}}), "up is a link that leads out"),
              {zel::toPropertyList({{{"../outside", digest}}, {}}), "../outside is missing"},
              {zel::toPropertyList({{{QByteArray(1 << 20, 'b'), digest}}, {}}), "is missing"},
              {QByteArray("bplist00"), "CodeResources is malformed"}}) {
            writeSeal(tree, App + "_CodeSignature/", bytes);
            const ZELError error = zel::verifySeal(tree.path("App.app"));
            QVERIFY2(error.message.contains(message), qPrintable(error.message));
            QVERIFY(error.message.size() < 10'000); // it goes into logs
        }
    }

    // The list has been replaced already when the signature cannot be.
    void putsBackWhatItReplaced()
    {
        TemporaryTree tree;
        writeBundle(tree);
        for (const bool wasSealed : {false, true}) {
            if (wasSealed)
                QVERIFY(!seal(tree.path("App.app")));
            const QByteArray before = QFileInfo::exists(tree.path(List)) ? tree.read(List) : QByteArray();
            nameThatStays = "CodeSignature";
            tree.write(Contents + "More", wasSealed ? "more" : "");
            const ZELError failed = seal(tree.path("App.app"));
            nameThatStays = nullptr;
            QVERIFY(failed.message.contains("cannot write"));
            QCOMPARE(QFileInfo::exists(tree.path(SealFolder)), wasSealed);
            if (wasSealed)
                QCOMPARE(tree.read(List), before);
        }
        QVERIFY(!QFileInfo::exists(tree.path(SealFolder + ".CodeSignature.new")));
    }

    // A run that is killed between writing aside and moving leaves files that must not be sealed in.
    void leftoversAreNotSealed()
    {
        TemporaryTree tree;
        writeSealedBundle(tree);
        tree.write(SealFolder + ".CodeResources.new", "half");
        tree.write(SealFolder + ".CodeSignature.new", "");
        QVERIFY(zel::verifySeal(tree.path("App.app")));
        QVERIFY(!seal(tree.path("App.app")));
        QVERIFY(!zel::verifySeal(tree.path("App.app")));
        QVERIFY(!QFileInfo::exists(tree.path(SealFolder + ".CodeResources.new")));
    }

private:
    // The list as the outer seal would have it, with no regard to what is nested.
    static QByteArray listOfWhatIsIn(const TemporaryTree &tree)
    {
        zel::BundleFolder folder;
        zel::SealedItems items;
        if (folder.open(tree.path("App.app")) || folder.scan(items))
            qFatal("cannot list what is in the bundle");
        for (const QByteArray &file : zel::SealedBundle(folder).sealFiles())
            items.files.remove(file);
        return zel::toPropertyList(items);
    }
};

QTEST_GUILESS_MAIN(tst_BundleSeal)
#include "tst_BundleSeal.moc"
