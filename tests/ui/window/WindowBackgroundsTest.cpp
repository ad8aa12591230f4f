/*
 * Tests that a background picture chosen in one window's settings dialog is imported once into the
 * workspace's backgrounds folder and then reaches every open window, each settings page and the
 * saved workspace file. It also checks what a reset and an unreadable picture show, and what
 * installing a downloaded update package does: it hands the package to an installer found on the
 * search path and hides the window, shows the command to run when there is no installer, or
 * reports an installer that cannot start. Helpers build test pictures, package and program files,
 * narrow PATH for one scope, and answer the next file dialog from a zero-delay timer. openTwo and
 * choose drive the settings dialogs, and m_torn follows the torn-off window through a test.
 */
#include "WorkspaceFixture.h"

#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/Combo.h"
#include "ui/window/WindowLook.h"
#include "tests/support/FileDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

// Builds a 48×32 picture of one colour with an 8×8 black corner, so it is not uniform; the tests
// check that 48×32 size after the import.
QImage picture(const QColor& colour)
{
    QImage image(48, 32, QImage::Format_RGBA8888);
    image.fill(colour);
    // The temporary QPainter is destroyed at the semicolon, which ends the painting before the
    // image is returned.
    QPainter(&image).fillRect(0, 0, 8, 8, Qt::black);
    return image;
}

// A downloaded package in `folder`; what it holds does not matter here.
QString writePackage(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("varnelle_0.15.33_amd64.deb"));
    QFile file(path);
    // Returns an empty path when the file cannot be opened or fewer than the eight bytes are
    // written, so a caller can tell that setup failed.
    if (!file.open(QIODevice::WriteOnly) || file.write("!<arch>\n") != 8)
        return {};
    return path;
}

// An executable file of the user's with these bytes.
QString writeProgram(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Returns an empty path when opening fails or the write is short.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    // Closed first so the bytes are on disk before the file is made runnable and found on PATH.
    file.close();
    // Read, write and execute for the owner only, which is enough for the search path lookup to
    // find it runnable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The search path holds only `folder` while the object lives.
class SearchPath {
public:
    // Saves the current PATH and replaces it with this one folder, so only programs written there
    // can be found; the destructor puts the saved value back when the scope ends.
    explicit SearchPath(const QString& folder)
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(folder));
    }
    ~SearchPath() { qputenv("PATH", m_old); }
    // Copying is deleted so that the saved PATH is restored exactly once.
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    // PATH as it was before construction, including a null value when it was unset.
    QByteArray m_old;
};

// Answers the next file dialog with `path`.
void answerFileDialog(QObject* context, const QString& path)
{
    // The zero-delay timer runs on the next event loop turn, which is inside the modal file dialog
    // that the caller's click opens, so this must be called before that click; `context` ends the
    // timer with the test object.
    QTimer::singleShot(0, context, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A failed QVERIFY here returns only from the lambda, but the failure is still recorded
        // for the running test.
        QVERIFY(dialog);
        test::typeFileName(dialog, path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

} // namespace

// Each test builds its own WorkspaceFixture, so no test depends on another's files or windows;
// only m_torn is kept in the object, and openTwo sets it again.
class WindowBackgroundsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyWindowFollowsAChange();
    void samePictureTwiceIsOneFile();
    void resetReturnsToThePlainLook();
    void unreadablePictureIsNamedSo();
    void packageGoesToTheInstallerAndTheProgramCloses();
    void withoutAnInstallerTheCommandIsShown();
    void installerThatCannotStartIsReported_data();
    void installerThatCannotStartIsReported();

private:
    // The root window, a torn-off window, and the root's settings dialog open.
    void openTwo(WorkspaceFixture& workspace);
    // Arranges the file dialog's answer, then clicks the button named `prefix` + "Choose" in
    // `settings`, which imports the picture at `path` for that background.
    void choose(QDialog* settings, const QString& prefix, const QString& path);

    // A QPointer, so it reads null once the torn-off window is deleted together with the root that
    // owns it.
    QPointer<Window> m_torn;
};

void WindowBackgroundsTest::openTwo(WorkspaceFixture& workspace)
{
    Window* root = workspace.open();
    root->show();
    // The torn-off window shares the engine, server and settings path, and has the root as its
    // parent.
    m_torn = new Window(&workspace.engine, &workspace.server, workspace.path, root);
    m_torn->show();
    // Both dialogs are opened so that a change made in one can be checked in the other.
    root->openSettings();
    m_torn->openSettings();
    QVERIFY(root->settingsDialog());
    QVERIFY(m_torn->settingsDialog());
}

void WindowBackgroundsTest::choose(QDialog* settings, const QString& prefix, const QString& path)
{
    // This must come before the click, because the click blocks in the modal dialog and the queued
    // answer runs inside that dialog's loop.
    answerFileDialog(this, path);
    auto* button = settings->findChild<QPushButton*>(prefix + QStringLiteral("Choose"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowBackgroundsTest::everyWindowFollowsAChange()
{
    WorkspaceFixture workspace;
    openTwo(workspace);
    Window* root = workspace.window.get();
    // The side bar shows the side colour until a picture shows through it.
    const auto sidebarCentre = [](Window* window) {
        auto* sidebar = window->findChild<QFrame*>(QStringLiteral("sidebar"));
        // Samples the middle column 4 px above the bottom edge; with no sidebar it returns an
        // invalid colour, so the comparison fails instead of crashing.
        return sidebar ? sidebar->grab().toImage().pixelColor(sidebar->width() / 2, sidebar->height() - 4) : QColor();
    };
    QCOMPARE(sidebarCentre(root), root->look().theme.side);
    QTemporaryDir pictures;
    // A non-ASCII file name checks that the shown name keeps the text as chosen, while the stored
    // copy lives under backgrounds/.
    const QString source = pictures.filePath(QStringLiteral("森林.webp"));
    QVERIFY(picture(Qt::darkGreen).save(source, "WEBP", 100));

    // The picture is chosen in the torn-off window and checked in both windows, so the change has
    // to spread from any window.
    choose(m_torn->settingsDialog(), QStringLiteral("windowBackground"), source);
    for (Window* window : {root, m_torn.data()}) {
        QVERIFY(window->look().windowBackground.file.startsWith(QStringLiteral("backgrounds/")));
        QCOMPARE(window->look().windowBackground.name, QStringLiteral("森林.webp"));
        QCOMPARE(window->look().windowBackgroundImage.size(), QSize(48, 32));
        auto* surface = window->findChild<BackgroundSurface*>(QStringLiteral("root"));
        QVERIFY(surface);
        QVERIFY(surface->background.hasImage());
        QVERIFY(window->styleSheet().isEmpty());
        QVERIFY(surface->property("windowPicture").toBool());
        // With a window picture the sidebar no longer paints its own opaque side colour, so the
        // sampled pixel differs from it.
        QVERIFY(sidebarCentre(window) != window->look().theme.side);
        QCOMPARE(window->settingsDialog()->findChild<QLabel*>("windowBackgroundFile")->text(),
                 QStringLiteral("森林.webp"));
    }
    // The saved appearance names the same relative file as the look.
    QCOMPARE(workspace.fileAppearance().value("window_background").toObject().value("file").toString(),
             root->look().windowBackground.file);

    // Tuning in one window's page shows in every window and in the file.
    auto* opacity = root->settingsDialog()->findChild<QSlider*>("windowBackgroundOpacity");
    // The slider needs focus to take the key; Page Up moves it by one page step, and the only
    // requirement here is a value above the default of 25.
    opacity->setFocus();
    QTest::keyClick(opacity, Qt::Key_PageUp);
    const int tuned = opacity->value();
    QVERIFY(tuned > 25);
    QCOMPARE(m_torn->look().windowBackground.opacity, tuned);
    QCOMPARE(m_torn->findChild<BackgroundSurface*>("root")->background.current.opacity, tuned);
    QCOMPARE(m_torn->settingsDialog()->findChild<QSlider*>("windowBackgroundOpacity")->value(), tuned);
    QCOMPARE(m_torn->settingsDialog()->findChild<QLabel*>("windowBackgroundPercent")->text(),
             QString::number(tuned) + u'%');
    QCOMPARE(workspace.fileAppearance().value("window_background").toObject().value("opacity").toInt(), tuned);

    // Index 2 of the mode box is read back as "tile" in the root, and the opacity tuned before is
    // kept.
    m_torn->settingsDialog()->findChild<Combo*>("windowBackgroundMode")->setCurrentIndex(2);
    QCOMPARE(root->look().windowBackground.fit, QStringLiteral("tile"));
    QCOMPARE(root->settingsDialog()->findChild<Combo*>("windowBackgroundMode")->currentIndex(), 2);
    QCOMPARE(root->look().windowBackground.opacity, tuned);
}

void WindowBackgroundsTest::samePictureTwiceIsOneFile()
{
    WorkspaceFixture workspace;
    openTwo(workspace);
    Window* root = workspace.window.get();
    QTemporaryDir pictures;
    const QString first = pictures.filePath(QStringLiteral("a.png"));
    const QString second = pictures.filePath(QStringLiteral("b.bmp"));
    QVERIFY(picture(Qt::blue).save(first, "PNG"));
    QVERIFY(picture(Qt::blue).save(second, "BMP"));

    // Tunes the receive background's opacity to 80 before any picture is imported, to show that
    // importing replaces only the file.
    BackgroundSpec tuning = root->look().receiveBackground;
    tuning.opacity = 80;
    // Here `true` selects the receive background, matching the spec read from receiveBackground
    // above.
    root->windowLook()->setBackground(true, tuning);
    choose(root->settingsDialog(), QStringLiteral("windowBackground"), first);
    // The same pixels are saved under another name and format, and the import stores one file that
    // both backgrounds share while each keeps its own shown name.
    choose(root->settingsDialog(), QStringLiteral("receiveBackground"), second);
    QCOMPARE(root->look().receiveBackground.file, root->look().windowBackground.file);
    QCOMPARE(root->look().receiveBackground.name, QStringLiteral("b.bmp"));
    QCOMPARE(root->look().receiveBackground.opacity, 80); // importing keeps the tuning
    QCOMPARE(m_torn->look().receiveBackgroundImage.size(), QSize(48, 32));
    const QDir folder(workspace.folder.filePath(QStringLiteral("backgrounds")));
    // Exactly one file in the backgrounds folder shows that the second import reused the first
    // copy.
    QCOMPARE(folder.entryList(QDir::Files).size(), 1);
    const QJsonObject appearance = workspace.fileAppearance();
    QCOMPARE(appearance.value("receive_background").toObject().value("file"),
             appearance.value("window_background").toObject().value("file"));
}

void WindowBackgroundsTest::resetReturnsToThePlainLook()
{
    WorkspaceFixture workspace;
    openTwo(workspace);
    Window* root = workspace.window.get();
    QTemporaryDir pictures;
    const QString source = pictures.filePath(QStringLiteral("x.png"));
    QVERIFY(picture(Qt::red).save(source));
    choose(root->settingsDialog(), QStringLiteral("windowBackground"), source);
    // Changes the position and the mode before the reset, so the reset has settings to undo.
    QTest::mouseClick(root->settingsDialog()->findChild<QPushButton*>("windowBackgroundPositionReset"),
                      Qt::LeftButton);
    root->settingsDialog()->findChild<Combo*>("windowBackgroundMode")->setCurrentIndex(1);
    QVERIFY(m_torn->findChild<BackgroundSurface*>("root")->property("windowPicture").toBool());

    // The reset is pressed in the torn-off window, and the root must follow it too.
    QTest::mouseClick(m_torn->settingsDialog()->findChild<QPushButton*>("windowBackgroundReset"), Qt::LeftButton);
    for (Window* window : {root, m_torn.data()}) {
        QVERIFY(window->look().windowBackground == BackgroundSpec());
        QVERIFY(window->look().windowBackgroundImage.isNull());
        QVERIFY(!window->findChild<BackgroundSurface*>("root")->property("windowPicture").toBool());
        QVERIFY(!window->findChild<BackgroundSurface*>("root")->background.hasImage());
        QDialog* settings = window->settingsDialog();
        // After a reset every page shows the defaults: cover mode, opacity 25, position 50/50 and
        // the label for no picture.
        QCOMPARE(settings->findChild<Combo*>("windowBackgroundMode")->currentText(),
                 QStringLiteral("填满（保持比例裁剪）"));
        QCOMPARE(settings->findChild<QSlider*>("windowBackgroundOpacity")->value(), 25);
        QCOMPARE(settings->findChild<QSlider*>("windowBackgroundPositionX")->value(), 50);
        QCOMPARE(settings->findChild<QSlider*>("windowBackgroundPositionY")->value(), 50);
        QCOMPARE(settings->findChild<QLabel*>("windowBackgroundFile")->text(), QStringLiteral("未设置图片"));
    }
    const QJsonObject saved = workspace.fileAppearance().value("window_background").toObject();
    QCOMPARE(saved.value("fit").toString(), QStringLiteral("cover"));
    QCOMPARE(saved.value("file").toString(), QString());
    // The imported picture stays on disk.
    QCOMPARE(QDir(workspace.folder.filePath("backgrounds")).entryList(QDir::Files).size(), 1);
}

void WindowBackgroundsTest::unreadablePictureIsNamedSo()
{
    WorkspaceFixture workspace;
    // The workspace file names a picture that was never written, with opacity 40.
    workspace.writeFile(QJsonObject{
        {"appearance", QJsonObject{{"receive_background",
                                    QJsonObject{{"file", "backgrounds/gone.png"}, {"opacity", 40}}}}}});
    Window* root = workspace.open();
    root->openSettings();
    QVERIFY(root->look().receiveBackgroundImage.isNull());
    // The label marks the name as unavailable, its tool tip gives the path resolved against the
    // workspace folder, and the opacity from the file still shows.
    root->applyBackgrounds();
    auto* file = root->settingsDialog()->findChild<QLabel*>("receiveBackgroundFile");
    QCOMPARE(file->text(), QStringLiteral("gone.png（图片不可用）"));
    QCOMPARE(file->toolTip(), QDir(workspace.folder.path()).filePath("backgrounds/gone.png"));
    QCOMPARE(root->settingsDialog()->findChild<QSlider*>("receiveBackgroundOpacity")->value(), 40);
}

void WindowBackgroundsTest::packageGoesToTheInstallerAndTheProgramCloses()
{
    WorkspaceFixture workspace;
    Window* root = workspace.open();
    root->show();
    QTemporaryDir downloads;
    const QString package = writePackage(downloads);
    QTemporaryDir bin;
    // The script records its argument count, working directory and arguments in a temporary file,
    // then renames it, so the test only ever reads a complete record; it sets its own PATH because
    // the test narrows it.
    const QString software = writeProgram(bin.filePath(QStringLiteral("gnome-software")),
                                          "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$#\" \"$PWD\" \"$@\" > \"$0.ran.tmp\" "
                                          "&& mv \"$0.ran.tmp\" \"$0.ran\"\n");
    {
        // PATH is narrowed only for the call, so the installer is looked up while installUpdate
        // runs.
        const SearchPath search(bin.path());
        root->installUpdate(package);
    }
    // The installer runs on its own, so the test waits for its record.
    QTRY_VERIFY(QFile::exists(software + QStringLiteral(".ran")));
    QFile record(software + QStringLiteral(".ran"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The record shows two arguments, the package's folder as working directory, and the option
    // followed by the package path.
    QCOMPARE(QString::fromLocal8Bit(record.readAll()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("2"), downloads.path(), QStringLiteral("--local-filename"), package}));
    // After handing over to the installer, the window goes away.
    QTRY_VERIFY(!root->isVisible());
}

void WindowBackgroundsTest::withoutAnInstallerTheCommandIsShown()
{
    WorkspaceFixture workspace;
    Window* root = workspace.open();
    root->show();
    QTemporaryDir downloads;
    const QString package = writePackage(downloads);
    // An empty folder, so no installer is on the search path.
    QTemporaryDir bin;
    {
        const SearchPath search(bin.path());
        root->installUpdate(package);
    }
    auto* box = root->findChild<QMessageBox*>(QStringLiteral("updateInstallCommand"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->informativeText(), QStringLiteral("sudo apt install ") + package);
    // "qt_msgbox_informativelabel" is QMessageBox's own object name for the label that shows the
    // informative text.
    auto* command = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(command);
    QVERIFY(command->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The user installs from a terminal while the program goes on.
    QVERIFY(root->isVisible());
    QVERIFY(root->statusBar()->currentMessage().isEmpty());
    box->accept();
    // The box may be deleted only on a later event loop turn after being accepted, hence the
    // retry.
    QTRY_VERIFY(!root->findChild<QMessageBox*>(QStringLiteral("updateInstallCommand")));
}

void WindowBackgroundsTest::installerThatCannotStartIsReported_data()
{
    QTest::addColumn<bool>("packageThere");
    QTest::addColumn<QByteArray>("installer"); // the content of "gnome-software" on the search path
    // Rows cover a missing package with a working installer, and a present package with an
    // installer file that starts like an executable image but cannot be run.
    QTest::newRow("package gone") << false << QByteArray("#!/bin/sh\nexit 0\n");
    QTest::newRow("installer that cannot run") << true << QByteArray("\x7f" "ELF but not a program");
}

void WindowBackgroundsTest::installerThatCannotStartIsReported()
{
    QFETCH(bool, packageThere);
    QFETCH(QByteArray, installer);
    WorkspaceFixture workspace;
    Window* root = workspace.open();
    root->show();
    QTemporaryDir downloads;
    // When the package is not there, the path names a file that is never written.
    const QString package = packageThere ? writePackage(downloads) : downloads.filePath(QStringLiteral("missing.deb"));
    QTemporaryDir bin;
    writeProgram(bin.filePath(QStringLiteral("gnome-software")), installer);
    {
        const SearchPath search(bin.path());
        root->installUpdate(package);
    }
    // Both cases show the same status message and leave the window open.
    QCOMPARE(root->statusBar()->currentMessage(), QStringLiteral("无法启动更新安装程序"));
    QVERIFY(root->isVisible());
}

QTEST_MAIN(WindowBackgroundsTest)
#include "WindowBackgroundsTest.moc"
