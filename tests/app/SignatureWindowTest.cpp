// The window with trusted keys in its language file: signed packages made by
// Debian's minisign at test time, opened, refused and run against the
// in-process virtual instrument in virtual time.

#include "app/TavroUpdateDlg.h"
#include "package/PackageWriter.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/Files.h"
#include "support/SigningKeys.h"
#include "support/UsbIdsGuard.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

using namespace tavro;

namespace {

namespace fs = std::filesystem;

// One message box as the window asked for it, kept in order of appearance for the tests to
// compare.
struct Shown {
    QString text;
    QString caption;
};

// A language file with a few texts, the given [Config] keys, and a virtual
// instrument that is plugged in.
class Bench {
public:
    // The language file has to exist before the dialog is made, since the dialog is given its
    // path. `texts` goes at the very end and so falls into [StringTable]. The texts in angle
    // brackets are easy to recognise in a box, which tells a text of this file from a built-in
    // one.
    explicit Bench(const std::string& keys, const std::string& texts = "")
    {
        dir.WriteFile("Eng.ini", "[Config]\nIDC_VID=1209\nIDC_PID=7A70\nIDC_PUBKEY=" + keys +
                                     "\n[StringTable]\nIDS_ERR_OPEN_FILE_FAILED=<cannot open>\n"
                                     "IDS_UPDATE_SUCCESSFUL=<done>\nIDS_UPDATE_FAILED=<failed>\n"
                                     "IDS_COMMENT_5=<ready>\nIDS_ERR_DATA_FILE1_CHECKSUM=<data 1 changed>\n" +
                                     texts);
        sim::AddStandardFamilies(backend.AddInstrument({kDefaultVendorId, kDefaultProductId, "", 0}));
        dialog = std::make_unique<CTavroUpdateDlg>(backend, clock, dir.Path("Eng.ini"));
        // Stands in for real message boxes, which would wait for somebody to close them. It is set
        // before show(), so that a box raised at start-up is recorded too.
        dialog->SetMessagePresenter([this](const QString& text, const QString& caption, MessageIcon, bool) {
            shown.push_back({text, caption});
            return false;
        });
        dialog->show();
        QCoreApplication::processEvents();  // the start-up box, if any
    }
    // Members are destroyed in reverse order, so `shown` would go before the dialog whose
    // presenter writes to it. Resetting the dialog first keeps everything it refers to alive until
    // it is gone.
    ~Bench() { dialog.reset(); }

    // A one-part A1 package; `seed` changes its data.
    std::string WritePackage(const std::string& name, uint8_t seed = 1)
    {
        PackageContents contents;
        contents.model = "TV-100";
        contents.version = "2.1.7";
        contents.keyNames = {"A0", "B0", ""};
        PackagePart part;
        part.chipTag = "A1";
        const std::string config = "[Chip Info]\nChip Name=virtual block writer\nChip Type=161\nChip Size=512K\n"
                                   "[Transmission Info]\nChip Name=0x0\nData Length=4096\nTime Over=1000\n";
        part.config.assign(config.begin(), config.end());
        // Three times the Data Length of the config above. Another seed gives other data of the
        // same size.
        part.data = test::Pattern(3 * 4096, seed);
        contents.parts.push_back(part);
        std::string error;
        // The QVERIFY macros return without a value and cannot be used in a function that returns
        // one, so a failure here ends the test program.
        if (!tavro::WritePackage(dir.Path(name), contents, &error))
            qFatal("cannot write a test package: %s", error.c_str());
        return dir.Path(name).string();
    }

    int RunToEnd()
    {
        // The spy must be there before OnUpdate, or a run that ends at once would go unnoticed.
        QSignalSpy finished(dialog.get(), &CTavroUpdateDlg::RunFinished);
        dialog->OnUpdate();
        // -1 means that no run was started; otherwise the result is the RunOutcome carried by the
        // signal, as an int.
        if (!dialog->IsUpdating())
            return -1;
        // The limit is a minute of real time, while the instrument's own waits pass on the virtual
        // clock.
        if (!finished.wait(60000))
            qFatal("the run did not end");
        return finished.front().front().toInt();
    }

    test::UsbIdsGuard usbIds;
    test::ScratchDir dir{"tavro-signed-window"};
    VirtualClock clock;
    // Built from `clock`, which must therefore stay declared above it.
    sim::InProcessBackend backend{clock};
    std::unique_ptr<CTavroUpdateDlg> dialog;
    std::vector<Shown> shown;
};

} // namespace

class SignatureWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_keys.reset(); }
    void openingFollowsThePolicy_data();
    void openingFollowsThePolicy();
    void aSignedPackageUpdatesAndItsCommentIsShown();
    void aPackageSwappedAfterOpeningFailsItsPart();
    void aMalformedKeyIsNamedAtStartAndTrustsNothing();

private:
    // Made once for the whole run and shared by the tests; null until initTestCase has passed its
    // check for the signing program.
    std::unique_ptr<test::SigningKeys> m_keys;
};

void SignatureWindowTest::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so none of them gets to use m_keys
    // while it is null.
    if (test::MinisignProgram().empty())
        QSKIP(test::kNoMinisign);
    m_keys = std::make_unique<test::SigningKeys>();
}

// MakerThenChanged is signed with the maker's key and altered afterwards. The data table stores
// the values as int, which needs no type registration.
enum class Signer { None, Maker, Other, MakerThenChanged };

void SignatureWindowTest::openingFollowsThePolicy_data()
{
    QTest::addColumn<bool>("keyConfigured");
    QTest::addColumn<int>("signer");
    QTest::addColumn<QString>("texts");     // language texts beyond the bench's own
    QTest::addColumn<QString>("refusal");   // the start of the box's text; empty: opened
    QTest::addColumn<QString>("guidance");  // the line the guidance ends with when opened

    // The keys and the package's path differ from run to run, so the expected texts hold %MAKER%,
    // %OTHER% and %PACKAGE%, which the test replaces.
    const QString none;
    QTest::newRow("no key, unsigned") << false << int(Signer::None) << none << none << "<ready>";
    QTest::newRow("no key, signed") << false << int(Signer::Other) << none << none
                                    << "Signed with key %OTHER%, not checked: no trusted key is configured.";
    // Without a configured key no signature is checked, so even one that no longer fits its
    // package does not keep it from opening. The window only names the key.
    QTest::newRow("no key, bad signature") << false << int(Signer::MakerThenChanged) << none << none
                                           << "Signed with key %MAKER%, not checked: no trusted key is configured.";
    QTest::newRow("verified") << true << int(Signer::Maker) << none << none
                              << "Signed by a trusted maker (key %MAKER%): Release 2.1";
    // A translation may use the values in its own order: %1 is the key id and %2 the signed
    // comment.
    QTest::newRow("verified, translated") << true << int(Signer::Maker)
                                          << "IDS_SIGNATURE_VERIFIED=<%2 by %1>\n" << none
                                          << "<Release 2.1 by %MAKER%>";
    QTest::newRow("missing") << true << int(Signer::None) << none
                             << "\nThe update package is not signed, and only packages signed by a trusted maker "
                                "are accepted here. Its signature file is missing:\n%PACKAGE%.minisig"
                             << none;
    // The translated text replaces the built-in line break as well, so the path follows directly.
    // The blank at its end is not kept.
    QTest::newRow("missing, translated") << true << int(Signer::None) << "IDS_ERR_SIGNATURE_MISSING=<unsigned> \n"
                                         << "\n<unsigned>%PACKAGE%.minisig" << none;
    QTest::newRow("other key") << true << int(Signer::Other) << none
                               << "\nThe update package is signed with a key that is not trusted here. The key id "
                                  "of its signature:\n%OTHER%"
                               << none;
    QTest::newRow("bad") << true << int(Signer::MakerThenChanged) << none
                         << "\nThe signature of the update package does not match it: the package or its signature "
                            "was changed after it was signed.\n%PACKAGE%.minisig"
                         << none;
}

void SignatureWindowTest::openingFollowsThePolicy()
{
    QFETCH(bool, keyConfigured);
    QFETCH(int, signer);
    QFETCH(QString, texts);
    QFETCH(QString, refusal);
    QFETCH(QString, guidance);

    // With a key configured it is the maker's alone, so a signature by `other` is sound but not
    // trusted.
    Bench bench(keyConfigured ? m_keys->maker.publicKey : "", texts.toStdString());
    const std::string package = bench.WritePackage("update.DAT");
    if (signer != int(Signer::None))
        test::MinisignSign(signer == int(Signer::Other) ? m_keys->other : m_keys->maker, package, "Release 2.1");
    if (signer == int(Signer::MakerThenChanged)) {
        // Two bytes swapped: the package's sums still hold, its signature does not.
        std::vector<uint8_t> bytes = test::ReadFileBytes(package);
        std::swap(bytes[bytes.size() - 1], bytes[bytes.size() - 2]);
        test::WriteFileBytes(package, bytes);
    }
    auto expand = [&](QString text) {
        return text.replace("%MAKER%", QString::fromStdString(m_keys->maker.keyId))
            .replace("%OTHER%", QString::fromStdString(m_keys->other.keyId))
            .replace("%PACKAGE%", QString::fromStdString(package));
    };

    // Kept to show that a refused package leaves the guidance as it was.
    const std::string before = bench.dialog->Guidance();
    const bool opened = bench.dialog->OpenPackage(package);
    // One column decides both: an empty refusal means that the package must open.
    QCOMPARE(opened, refusal.isEmpty());
    if (!opened) {
        QCOMPARE(bench.shown.size(), size_t{1});
        QCOMPARE(bench.shown[0].caption, QString("Error"));
        QCOMPARE(bench.shown[0].text, expand(refusal));
        QVERIFY(bench.dialog->Package().m_strPackagePath.empty());
        QCOMPARE(bench.dialog->Guidance(), before);
        QCOMPARE(bench.RunToEnd(), -1);  // Update does nothing without a package
        return;
    }
    QVERIFY(bench.shown.empty());
    const QString shown = QString::fromStdString(bench.dialog->Guidance());
    // Only the end is compared, as the signature's line comes after other guidance.
    QVERIFY2(shown.endsWith(expand(guidance)), qPrintable(shown));
}

void SignatureWindowTest::aSignedPackageUpdatesAndItsCommentIsShown()
{
    // Two trusted keys separated by a blank, with the signer's second: the search must not stop at
    // the first key that does not fit.
    Bench bench(m_keys->other.publicKey + " " + m_keys->maker.publicKey);
    const std::string package = bench.WritePackage("update.DAT");
    test::MinisignSign(m_keys->maker, package, "Release 2.1", true);
    QVERIFY(bench.dialog->OpenPackage(package));
    // The comment must come right after the bracket that closes the key id, with nothing behind
    // it.
    QVERIFY(QString::fromStdString(bench.dialog->Guidance()).endsWith("): Release 2.1"));
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown[0].text, QString("<done>"));
    // The instrument got a single status, 0x00 for success; the failed run in the next test sends
    // 0x01.
    QCOMPARE(bench.backend.Get().StatusesReceived(), std::vector<uint8_t>{0x00});
    // Still open after the run: the comment stays in view.
    QVERIFY(QString::fromStdString(bench.dialog->Guidance()).endsWith("): Release 2.1"));
}

void SignatureWindowTest::aPackageSwappedAfterOpeningFailsItsPart()
{
    Bench bench(m_keys->maker.publicKey);
    // The seeds differ, so the two packages carry different data under the same model and version.
    const std::string package = bench.WritePackage("update.DAT", 1);
    test::MinisignSign(m_keys->maker, package, "Release 2.1");
    const std::string other = bench.WritePackage("other.DAT", 2);
    test::MinisignSign(m_keys->maker, other, "Release 2.2");
    QVERIFY(bench.dialog->OpenPackage(package));

    // Signed by the same maker, and its sums hold: only what was verified
    // when the package was opened tells it apart.
    test::OverwriteFile(other, package);
    // Failed, not -1: the run does start, and the change is noticed when it comes to the part.
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Failed));
    // One box names the part's fault and a second one gives the result of the run, in that order.
    QCOMPARE(bench.shown.size(), size_t{2});
    QCOMPARE(bench.shown[0].text, QString("<data 1 changed>"));
    QCOMPARE(bench.shown[1].text, QString("<failed>"));
    // Nothing of the part was sent: only the failed status.
    QVERIFY(bench.backend.Get().LogOf("a1.packet_header").empty());
    QCOMPARE(bench.backend.Get().StatusesReceived(), std::vector<uint8_t>{0x01});
}

void SignatureWindowTest::aMalformedKeyIsNamedAtStartAndTrustsNothing()
{
    Bench bench("RWQnot-a-key");
    // The box is already there before any package is opened, since the bench lets start-up events
    // run.
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown[0].caption, QString("Error"));
    QVERIFY2(bench.shown[0].text.contains("IDC_PUBKEY") && bench.shown[0].text.contains("RWQnot-a-key"),
             qPrintable(bench.shown[0].text));
    // Keys were asked for: an unsigned package does not open.
    const std::string package = bench.WritePackage("update.DAT");
    // A key that cannot be read must not count as no key at all; in that case the unsigned package
    // would open, as in the first row of openingFollowsThePolicy.
    QVERIFY(!bench.dialog->OpenPackage(package));
    // The start-up box is still the first entry, so the newest one is looked at.
    QVERIFY(bench.shown.back().text.contains("not signed"));
    // Now a good signature is present, so the refusal changes from a missing signature to an
    // untrusted key: the malformed entry matches no signer.
    test::MinisignSign(m_keys->maker, package, "Release 2.1");
    QVERIFY(!bench.dialog->OpenPackage(package));
    QVERIFY(bench.shown.back().text.contains("not trusted here"));
}

QTEST_MAIN(SignatureWindowTest)
#include "SignatureWindowTest.moc"
