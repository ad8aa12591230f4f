/*
 * Tests the background settings panel by building it in a dialog from a fake `Backgrounds`, then
 * driving its widgets by object name. The fake's callbacks record every change and import and push
 * the result back into the controls. `init` rebuilds the fake and the dialog before each test. It
 * seeds the receive group (index 1) with tile, opacity 70 and vertical position 10, so its
 * controls differ from the window group's defaults. File dialogs and message boxes block inside
 * the click that opens them, so their answers are queued on timers before the click.
 */
#include "ui/kit/BackgroundSettingsPanel.h"
#include "ui/kit/Combo.h"
#include "tests/support/FileDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace vn;

namespace {

// Stands in for the windows: keeps both groups, counts changes and imports.
struct Backgrounds {
    // Indexed by the `receive` flag: 0 holds the window group, 1 the receive group.
    BackgroundSpec specs[2];
    // Whether each group's picture file is usable; passed to `syncBackgroundControls`, which adds
    // a suffix to the file label when it is false.
    bool pictures[2] = {false, false};
    // Counts calls to `change` only: a successful import does not increase it.
    int changes = 0;
    QStringList imported;
    // When non-empty, `import` fails with this text and leaves the specs untouched.
    QString importError;
    QDialog* parent = nullptr;
    // Owns the dialog that hosts the panel; the callbacks sync controls on it, so it must outlive
    // every signal the panel emits.
    std::unique_ptr<QDialog> settings;

    BackgroundActions actions()
    {
        BackgroundActions result;
        result.current = [this](bool receive) { return specs[receive]; };
        // `drop` clears the group's picture flag, which the full reset in `centreAndReset` relies
        // on.
        result.change = [this](bool receive, const BackgroundSpec& look, bool drop) {
            specs[receive] = look;
            if (drop)
                pictures[receive] = false;
            ++changes;
            // As the windows do after applying: the page shows what is in effect.
            syncBackgroundControls(settings.get(), receive, specs[receive], pictures[receive], "/profile");
        };
        // On failure, writes `importError` through `error` and returns false. On success, records
        // the path, points the group at a fixed file name, marks the picture usable and syncs the
        // controls.
        result.import = [this](bool receive, const QString& path, QString* error) {
            if (!importError.isEmpty()) {
                *error = importError;
                return false;
            }
            imported << path;
            specs[receive].file = "backgrounds/abc.png";
            specs[receive].name = "abc.png";
            pictures[receive] = true;
            syncBackgroundControls(settings.get(), receive, specs[receive], true, "/profile");
            return true;
        };
        // The settings dialog is what `chooseImportsOrWarns` expects as the warning box's parent.
        result.dialogParent = [this] { return static_cast<QWidget*>(settings.get()); };
        return result;
    }
};

} // namespace

class TestBackgroundSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsStartFromTheSpecs();
    void slidersAndFitApplyAtOnce_data();
    void slidersAndFitApplyAtOnce();
    void centreAndReset();
    void chooseCancelledChangesNothing();
    void chooseImportsOrWarns();
    void fileLabelStates_data();
    void fileLabelStates();

private:
    // Looks the widget up by object name inside the settings dialog; an unknown name yields null,
    // and the dereference that follows crashes the test.
    template <typename T>
    T* find(const QString& name) const { return m_state.settings->findChild<T*>(name); }
    // Answers the next file dialog with `path` (empty: cancel).
    void answerFileDialog(const QString& path);

    Backgrounds m_state;
};

void TestBackgroundSettings::init()
{
    // Assigning a fresh `Backgrounds` zeroes the counters, empties the lists and clears
    // `importError` between tests.
    m_state = {};
    // The receive group starts away from the defaults, so each check shows which spec a control
    // was filled from.
    m_state.specs[1].fit = "tile";
    m_state.specs[1].opacity = 70;
    m_state.specs[1].position_y = 10;
    m_state.settings = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(m_state.settings.get());
    // The callbacks capture a pointer to `m_state`; that works because it is a member that lives
    // as long as the test object.
    layout->addWidget(backgroundSettingsPanel(m_state.actions()));
    m_state.settings->show();
}

void TestBackgroundSettings::cleanup()
{
    m_state.settings.reset();
}

void TestBackgroundSettings::answerFileDialog(const QString& path)
{
    // Fires once the modal file dialog runs its own event loop, because the click that opens it
    // does not return until the dialog closes.
    QTimer::singleShot(0, this, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("选择背景图片"));
        QVERIFY(dialog->nameFilters().first().startsWith(QStringLiteral("常见图片 (*.jpg *.jpeg *.png")));
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // An empty path cancels; otherwise the name is typed in and the dialog accepted.
            test::typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        }
    });
}

void TestBackgroundSettings::controlsStartFromTheSpecs()
{
    QCOMPARE(find<QLabel>("windowBackgroundFile")->text(), QStringLiteral("未设置图片"));
    QCOMPARE(find<Combo>("windowBackgroundMode")->currentData().toString(), QStringLiteral("cover"));
    QCOMPARE(find<Combo>("receiveBackgroundMode")->currentData().toString(), QStringLiteral("tile"));
    // The fit combo offers exactly three choices.
    QCOMPARE(find<Combo>("receiveBackgroundMode")->count(), 3);
    QCOMPARE(find<QSlider>("receiveBackgroundOpacity")->value(), 70);
    QCOMPARE(find<QLabel>("receiveBackgroundPercent")->text(), QStringLiteral("70%"));
    QCOMPARE(find<QSlider>("receiveBackgroundPositionY")->value(), 10);
    QCOMPARE(find<QLabel>("receiveBackgroundPositionYValue")->text(), QStringLiteral("10%"));
    QCOMPARE(find<QSlider>("windowBackgroundOpacity")->accessibleName(), QStringLiteral("主界面背景不透明度"));
    QCOMPARE(find<QSlider>("receiveBackgroundPositionX")->accessibleName(), QStringLiteral("收发区背景水平位置"));
    QCOMPARE(find<QPushButton>("windowBackgroundChoose")->property("variant").toString(), QStringLiteral("outline"));
    // Building the panel and syncing its controls must not call `change`.
    QCOMPARE(m_state.changes, 0);
}

void TestBackgroundSettings::slidersAndFitApplyAtOnce_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QString>("label");
    // The rows cover both groups and all three kinds of slider.
    QTest::newRow("opacity") << "windowBackgroundOpacity" << "windowBackgroundPercent";
    QTest::newRow("horizontal") << "receiveBackgroundPositionX" << "receiveBackgroundPositionXValue";
    QTest::newRow("vertical") << "windowBackgroundPositionY" << "windowBackgroundPositionYValue";
}

void TestBackgroundSettings::slidersAndFitApplyAtOnce()
{
    QFETCH(QString, slider);
    QFETCH(QString, label);
    auto* control = find<QSlider>(slider);
    control->setFocus();
    const int before = control->value();
    // Each Right key moves the slider one step. For example, window opacity starts at 25, so two
    // presses give 27, the label "27%", `specs[0].opacity` 27 and two changes.
    QTest::keyClick(control, Qt::Key_Right);
    QTest::keyClick(control, Qt::Key_Right);
    // Each step is applied and saved.
    QCOMPARE(m_state.changes, 2);
    QCOMPARE(find<QLabel>(label)->text(), QString::number(before + 2) + u'%');
    // The group index comes from the slider name's prefix; the field checked comes from its
    // suffix.
    const bool receive = slider.startsWith("receive");
    const BackgroundSpec& look = m_state.specs[receive];
    QCOMPARE(slider.endsWith("Opacity") ? look.opacity : slider.endsWith("X") ? look.position_x : look.position_y,
             before + 2);

    auto* mode = find<Combo>(receive ? "receiveBackgroundMode" : "windowBackgroundMode");
    // Index 1 is "contain", different from both groups' starting fit (cover and tile), so this
    // makes the third change.
    mode->setCurrentIndex(1);
    QCOMPARE(m_state.specs[receive].fit, QStringLiteral("contain"));
    QCOMPARE(m_state.changes, 3);
}

void TestBackgroundSettings::centreAndReset()
{
    // Centring sets both axes to 50 in one change and keeps the fit.
    QTest::mouseClick(find<QPushButton>("receiveBackgroundPositionReset"), Qt::LeftButton);
    QCOMPARE(m_state.specs[1].position_x, 50);
    QCOMPARE(m_state.specs[1].position_y, 50);
    QCOMPARE(m_state.specs[1].fit, QStringLiteral("tile"));
    QCOMPARE(find<QSlider>("receiveBackgroundPositionY")->value(), 50);

    // Gives the group a picture to drop, so the full reset has something to clear.
    m_state.pictures[1] = true;
    m_state.specs[1].file = "backgrounds/x.png";
    QTest::mouseClick(find<QPushButton>("receiveBackgroundReset"), Qt::LeftButton);
    // The full reset restores a default-constructed spec and drops the picture. That makes two
    // changes in all, one per click.
    QVERIFY(m_state.specs[1] == BackgroundSpec());
    QVERIFY(!m_state.pictures[1]);
    QCOMPARE(find<Combo>("receiveBackgroundMode")->currentIndex(), 0);
    QCOMPARE(find<Combo>("receiveBackgroundMode")->currentText(), QStringLiteral("填满（保持比例裁剪）"));
    QCOMPARE(find<QSlider>("receiveBackgroundOpacity")->value(), 25);
    QCOMPARE(find<QSlider>("receiveBackgroundPositionX")->value(), 50);
    QCOMPARE(find<QLabel>("receiveBackgroundFile")->text(), QStringLiteral("未设置图片"));
    QCOMPARE(m_state.changes, 2);
}

void TestBackgroundSettings::chooseCancelledChangesNothing()
{
    // Queued before the click, because the click blocks until the dialog closes.
    answerFileDialog(QString());
    QTest::mouseClick(find<QPushButton>("windowBackgroundChoose"), Qt::LeftButton);
    QVERIFY(m_state.imported.isEmpty());
    QCOMPARE(m_state.changes, 0);
    // A cancelled choice shows no warning either.
    QVERIFY(m_state.settings->findChildren<QMessageBox*>().isEmpty());
}

void TestBackgroundSettings::chooseImportsOrWarns()
{
    // A real 4×4 PNG in a temporary directory gives the file dialog an existing file to select.
    QTemporaryDir dir;
    const QString picture = dir.filePath("sea.png");
    QImage(4, 4, QImage::Format_RGB32).save(picture);

    answerFileDialog(picture);
    QTest::mouseClick(find<QPushButton>("receiveBackgroundChoose"), Qt::LeftButton);
    QCOMPARE(m_state.imported, QStringList{picture});
    QCOMPARE(find<QLabel>("receiveBackgroundFile")->text(), QStringLiteral("abc.png"));
    QCOMPARE(m_state.specs[1].opacity, 70); // import keeps the tuning

    // Makes the fake import fail with this message.
    m_state.importError = QStringLiteral("图片无法识别或尺寸过大，请选择不超过 6400 万像素的图片。");
    answerFileDialog(picture);
    QString warning;
    // The warning comes up once the file dialog has closed.
    QTimer watcher;
    // Polls every 10 ms; ticks while the file dialog is still the active modal widget find no
    // message box and return.
    connect(&watcher, &QTimer::timeout, this, [this, &warning, &watcher] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        watcher.stop();
        // The box is parented to whatever `dialogParent` returns.
        QCOMPARE(box->parentWidget(), m_state.settings.get());
        warning = box->windowTitle() + u'|' + box->text();
        box->accept();
    });
    watcher.start(10);
    QTest::mouseClick(find<QPushButton>("windowBackgroundChoose"), Qt::LeftButton);
    QCOMPARE(warning, QStringLiteral("无法设置背景|") + m_state.importError);
    // The failed import adds nothing to `imported`, which still holds only the first path.
    QCOMPARE(m_state.imported.size(), 1);
}

void TestBackgroundSettings::fileLabelStates_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("text");
    // The rows are: no file; a usable file; and a file that is set but unusable, which gets a
    // suffix.
    QTest::newRow("none") << QString() << false << QStringLiteral("未设置图片");
    QTest::newRow("present") << QStringLiteral("backgrounds/a.png") << true << QStringLiteral("海.png");
    QTest::newRow("unreadable") << QStringLiteral("backgrounds/a.png") << false
                                << QStringLiteral("海.png（图片不可用）");
}

void TestBackgroundSettings::fileLabelStates()
{
    QFETCH(QString, file);
    QFETCH(bool, picture);
    QFETCH(QString, text);
    BackgroundSpec look;
    look.file = file;
    look.name = QStringLiteral("海.png");
    look.fit = QStringLiteral("Tile"); // not a known word: the first item
    // Syncs the window group directly. The tooltip shows the profile path alone when there is no
    // file, or the profile path joined with the file.
    syncBackgroundControls(m_state.settings.get(), false, look, picture, QStringLiteral("/profile"));
    QCOMPARE(find<QLabel>("windowBackgroundFile")->text(), text);
    QCOMPARE(find<QLabel>("windowBackgroundFile")->toolTip(),
             file.isEmpty() ? QStringLiteral("/profile") : QStringLiteral("/profile/") + file);
    QCOMPARE(find<Combo>("windowBackgroundMode")->currentIndex(), 0);
    // Syncing controls from outside never calls `change`.
    QCOMPARE(m_state.changes, 0);
}

QTEST_MAIN(TestBackgroundSettings)
#include "tst_BackgroundSettings.moc"
