/*
 * Tests the askpass question dialog by driving it like a user on a fresh themed window per test.
 * Each test builds a prompt with makePrompt, whose callback records into a Reply what the dialog
 * sent back. It opens the prompt through showSshAuthPrompt (or the SshPromptDialog constructor),
 * types, clicks or closes, then checks the Reply and the widgets. init creates the window and a
 * plain owner object for the prompts, and cleanup destroys the owner before the window. main gives
 * the offscreen platform a 1366x768 screen before QApplication is constructed, because the
 * platform reads its configuration then.
 */
#include "ui/ssh/SshDialogs.h"
#include "ui/ssh/SshPromptDialog.h"

#include "core/ssh/SshAuthSession.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Theme.h"

#include "tests/ui/ssh/DialogDriver.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace vn;
using vn::test::DialogDriver;

namespace {

// The host carries markup tags so the host label can show whether it was rendered as plain text:
// the label must keep the tags literally.
const QString Host = QStringLiteral("<b>lab</b>-box");
// A tag is also embedded in the fingerprint, and the challenge box must give back this text
// character for character.
const QString HostKeyQuestion = QStringLiteral(
    "The authenticity of host '[127.0.0.1]:2222' can't be established.\n"
    "ED25519 key fingerprint is SHA256:<i>x</i>Yz0123456789abcdef.\n"
    "Are you sure you want to continue connecting (yes/no/[fingerprint])?");
const QString PasswordQuestion = QStringLiteral("pi@lab-box's password: ");
// Same flags as the password question; only this wording separates the passphrase layout row,
// which expects its own placeholder.
const QString PassphraseQuestion = QStringLiteral("Enter PassPhrase for key '/home/pi/.ssh/id_ed25519': ");

// What reached the prompt's reply.
struct Reply {
    // Counts callback invocations: one per answered question, and zero when the prompt was deleted
    // before anything answered it.
    int calls = 0;
    bool accepted = false;
    QString answer;
    bool remember = false;
};

// A question as the askpass session hands it over; `rememberError`, when set,
// is what the session reports when it could not save the secret.
SshAuthPrompt* makePrompt(QObject* owner, Reply* reply, const QString& question, bool yesNo,
                          bool secret, bool retry = false, const QString& rememberError = QString())
{
    // Parented to the owner, so deleting m_connection in cleanup also deletes any prompt a test
    // left unanswered.
    auto* prompt = new SshAuthPrompt(owner);
    prompt->host = Host;
    prompt->prompt = question;
    prompt->yesNo = yesNo;
    prompt->secret = secret;
    prompt->retry = retry;
    // The callback copies each argument into the Reply so tests can check how many times and with
    // what the dialog answered.
    prompt->callback = [reply, prompt, rememberError](bool accepted, const QString& answer, bool remember) {
        ++reply->calls;
        reply->accepted = accepted;
        reply->answer = answer;
        reply->remember = remember;
        // The error is set only when saving was asked and an error text was given, which imitates
        // a session that failed to store the secret.
        if (remember && !rememberError.isEmpty())
            prompt->error = rememberError;
    };
    return prompt;
}

// Returns the first label whose text starts with start, in findChildren order, or nullptr when
// none does.
QLabel* labelStartingWith(QWidget* dialog, const QString& start)
{
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->text().startsWith(start))
            return label;
    }
    return nullptr;
}

// Keys go where the user's keys would: to the focused widget of the dialog.
QWidget* keyTarget(QWidget* dialog)
{
    // With no focus, or focus outside the dialog, keys go to the dialog itself so Return and
    // Escape still reach QDialog's key handling.
    QWidget* focus = QApplication::focusWidget();
    return focus && dialog->isAncestorOf(focus) ? focus : dialog;
}

} // namespace

// The theme is built once and used both to style the application and as the expected background
// colour in pixel checks.
class SshPromptDialogTest : public QObject {
    Q_OBJECT
    const Theme m_theme = Theme::make(false);
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QObject> m_connection;

    // Opens the dialog through the entry point the main window uses and finds it by object name
    // under the window; returns nullptr when none was made or it never became exposed, which
    // callers turn into a failed QVERIFY.
    QDialog* show(SshAuthPrompt* prompt)
    {
        showSshAuthPrompt(prompt, m_window.get(), m_theme);
        auto* dialog = m_window->findChild<QDialog*>(QStringLiteral("sshAuthenticationDialog"));
        if (dialog && !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }

private Q_SLOTS:
    void init()
    {
        // The style is applied before the window is created, so the window and every dialog opened
        // on it meet the program's style.
        applyKitTheme(m_theme);
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Stands for the askpass connection that owns each question.
        m_connection = std::make_unique<QObject>();
    }
    void cleanup()
    {
        // The prompts go first, so no prompt outlives the window its dialog hangs from.
        m_connection.reset();
        m_window.reset();
    }

    // Rows differ in flags and question text. Example: "password again" differs from "password"
    // only by retry=true, which changes only the explanation. "passphrase" has the same flags as
    // "password", so its different placeholder can come only from the question text.
    void layoutFollowsTheQuestion_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("yesNo");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("okText");
        const QString password = QStringLiteral("输入登录密码或认证响应");
        QTest::newRow("host key") << HostKeyQuestion << true << false << false
                                  << "确认 SSH 主机指纹"
                                  << "请核对服务器指纹，确认这是要连接的设备。信任后，OpenSSH 会保存这台主机的指纹。"
                                  << password << "信任并继续";
        QTest::newRow("password") << PasswordQuestion << false << true << false << "SSH 身份验证"
                                  << "输入密码以继续连接。也支持私钥口令和交互式认证。" << password << "连接";
        QTest::newRow("password again") << PasswordQuestion << false << true << true << "SSH 身份验证"
                                        << "上次认证未通过，请重新输入。已失效的密码缓存已清除。" << password
                                        << "连接";
        QTest::newRow("passphrase") << PassphraseQuestion << false << true << false << "SSH 身份验证"
                                    << "输入密码以继续连接。也支持私钥口令和交互式认证。"
                                    << "输入私钥口令" << "连接";
        QTest::newRow("challenge") << "Verification code: " << false << false << false << "SSH 身份验证"
                                   << "输入密码以继续连接。也支持私钥口令和交互式认证。" << password << "连接";
    }
    void layoutFollowsTheQuestion()
    {
        QFETCH(QString, question);
        QFETCH(bool, yesNo);
        QFETCH(bool, secret);
        QFETCH(bool, retry);
        QFETCH(QString, title);
        QFETCH(QString, explanation);
        QFETCH(QString, placeholder);
        QFETCH(QString, okText);
        Reply reply;
        QDialog* dialog = show(makePrompt(m_connection.get(), &reply, question, yesNo, secret, retry));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        // Window-modal with delete-on-close: later tests watch a QPointer go null to know the
        // dialog is gone.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // The program's style draws the dialog in the theme; no sheet of its own.
        QVERIFY(dialog->styleSheet().isEmpty());
        // Pixel (1,1), just inside the edge, must be the theme background, which shows the style
        // paints the dialog without a sheet of its own.
        QCOMPARE(dialog->grab().toImage().pixelColor(1, 1), m_theme.bg);
        QCOMPARE(dialog->minimumSize(), QSize(440, 260));
        QVERIFY(dialog->width() >= 540 && dialog->height() >= 300);
        QVERIFY(dialog->findChild<QScrollArea*>(QStringLiteral("dialogContentScroll")));

        // The host and the question are shown as text, never as markup.
        QLabel* host = labelStartingWith(dialog, QStringLiteral("连接主机："));
        QVERIFY(host);
        QCOMPARE(host->text(), QStringLiteral("连接主机：") + Host);
        QCOMPARE(host->textFormat(), Qt::PlainText);
        QVERIFY(host->wordWrap());
        QLabel* said = labelStartingWith(dialog, explanation);
        QVERIFY(said);
        QVERIFY(said->wordWrap());
        auto* challenge = dialog->findChild<QPlainTextEdit*>(QStringLiteral("sshAuthenticationChallenge"));
        QVERIFY(challenge);
        QCOMPARE(challenge->toPlainText(), question);
        QVERIFY(challenge->isReadOnly());
        QCOMPARE(challenge->minimumHeight(), 80);
        QCOMPARE(challenge->maximumHeight(), 140);

        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword"));
        QVERIFY(edit);
        // The answer field exists for every question but is hidden for yes/no ones. It echoes as a
        // password even for the "challenge" row, whose secret flag is false.
        QCOMPARE(edit->isVisible(), !yesNo);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->placeholderText(), placeholder);
        // longPasteIsCut relies on this limit of 1023 characters.
        QCOMPARE(edit->maxLength(), 1023);
        auto* remember = dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword"));
        QVERIFY(remember);
        // The remember box shows only for secret questions, so the "challenge" row hides it while
        // still showing the field.
        QCOMPARE(remember->isVisible(), secret);
        QVERIFY(!remember->isChecked());
        QCOMPARE(remember->text(), QStringLiteral("记住密码（使用本机用户密钥加密保存）"));

        QPushButton* ok = DialogDriver::button(dialog, QDialogButtonBox::Ok);
        QPushButton* cancel = DialogDriver::button(dialog, QDialogButtonBox::Cancel);
        QCOMPARE(ok->text(), okText);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        // For yes/no questions Cancel is the default and Ok is not auto-default, so Return
        // refuses; hostKeyQuestion's "enter" row expects exactly that.
        if (yesNo) {
            QVERIFY(cancel->isDefault());
            QVERIFY(!ok->isDefault());
            QVERIFY(!ok->autoDefault());
        } else {
            // Otherwise the field takes focus. QTRY is used because focus can arrive only after
            // pending events run.
            QTRY_COMPARE(QApplication::focusWidget(), edit);
        }
        // Showing the dialog alone must not answer the question.
        QCOMPARE(reply.calls, 0);
    }

    void startSizeShowsTheAnswer_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("yesNo");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("retry");
        // Four questions at two text sizes give eight rows; an empty size leaves the font as the
        // theme sets it.
        QTest::addColumn<QString>("fontSize"); // empty: the interface font as the theme sets it
        // 32 pt is the largest text size the settings offer.
        for (const QString& size : {QString(), QStringLiteral("32pt")}) {
            // Row names need distinct bytes, so an empty size is named "default font" rather than
            // left blank.
            const QByteArray font = size.isEmpty() ? QByteArray("default font") : size.toLatin1();
            QTest::newRow(("password, " + font).constData()) << PasswordQuestion << false << true << false << size;
            QTest::newRow(("password again, " + font).constData()) << PasswordQuestion << false << true << true << size;
            QTest::newRow(("passphrase, " + font).constData()) << PassphraseQuestion << false << true << false << size;
            QTest::newRow(("host key, " + font).constData()) << HostKeyQuestion << true << false << false << size;
        }
    }

    // At its start size the dialog shows the question box, the answer field
    // and the remember box whole, inside the scroll area and unscrolled.
    void startSizeShowsTheAnswer()
    {
        QFETCH(QString, question);
        QFETCH(bool, yesNo);
        QFETCH(bool, secret);
        QFETCH(bool, retry);
        QFETCH(QString, fontSize);
        Reply reply;
        // Built directly rather than through showSshAuthPrompt, so the font rule can be added to
        // its own style sheet before it is opened.
        auto* dialog = new SshPromptDialog(makePrompt(m_connection.get(), &reply, question, yesNo, secret, retry),
                                           m_window.get(), m_theme);
        if (!fontSize.isEmpty())
            dialog->setStyleSheet(dialog->styleSheet() + QStringLiteral("\nQWidget { font-size: %1; }").arg(fontSize));
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->width() >= 540 && dialog->height() >= 300);
        auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("dialogContentScroll"));
        QVERIFY(scroll);
        QWidget* viewport = scroll->viewport();
        // Both scroll bars must sit at 0: the widgets must fit without the view having moved.
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        QCOMPARE(scroll->horizontalScrollBar()->value(), 0);

        // The challenge box is always checked. The field is added for non yes/no questions and the
        // box for secret ones, so the host key rows check only the challenge.
        QList<QWidget*> shown{dialog->findChild<QPlainTextEdit*>(QStringLiteral("sshAuthenticationChallenge"))};
        if (!yesNo)
            shown.append(dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword")));
        if (secret)
            shown.append(dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword")));
        for (QWidget* widget : std::as_const(shown)) {
            QVERIFY(widget && widget->isVisible());
            // Maps the widget's origin into viewport coordinates; the whole rectangle must lie
            // inside the viewport, not just its corner.
            const QRect placed(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            QVERIFY2(viewport->rect().contains(placed),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the viewport's %6x%7")
                                    .arg(widget->objectName())
                                    .arg(placed.x())
                                    .arg(placed.y())
                                    .arg(placed.width())
                                    .arg(placed.height())
                                    .arg(viewport->width())
                                    .arg(viewport->height())));
            // A visible region whose bounding box equals the widget's rect means no sibling or
            // edge clips any part of it.
            QCOMPARE(widget->visibleRegion().boundingRect(), widget->rect());
        }
        // The remember box shows its whole text.
        if (secret) {
            auto* remember = dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword"));
            // Width at least the size hint, so the label beside the check mark is not cut short.
            QVERIFY(remember->width() >= remember->sizeHint().width());
        }
        dialog->close();
    }

    // Five ways to end the host key question. Only "trust" accepts; "enter" refuses because Cancel
    // is the default button.
    void hostKeyQuestion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trust") << "trust" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("enter") << "enter" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("close button") << "close" << false;
    }
    void hostKeyQuestion()
    {
        QFETCH(QString, how);
        QFETCH(bool, accepted);
        Reply reply;
        QPointer<QDialog> dialog = show(makePrompt(m_connection.get(), &reply, HostKeyQuestion, true, false));
        QVERIFY(dialog);
        if (how == QLatin1String("trust"))
            QTest::mouseClick(DialogDriver::button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(DialogDriver::button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        else
            dialog->close();
        // Exactly one callback however the dialog ends. The answer is "yes" only on trust and
        // empty otherwise, and remember is never set for a yes/no question.
        QCOMPARE(reply.calls, 1);
        QCOMPARE(reply.accepted, accepted);
        QCOMPARE(reply.answer, accepted ? QStringLiteral("yes") : QString());
        QVERIFY(!reply.remember);
        // Delete-on-close removes the dialog later, so QTRY waits for the pointer to clear.
        QTRY_VERIFY(!dialog);
    }

    // Both secret questions, with and without remember, sent by Return or by Ok. The empty row
    // shows an empty answer is still accepted, with an empty string.
    void secretAnswer_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("password") << PasswordQuestion << "s3cret pass" << false << true;
        QTest::newRow("password remembered") << PasswordQuestion << "s3cret pass" << true << false;
        QTest::newRow("passphrase remembered") << PassphraseQuestion << "open sesame" << true << true;
        QTest::newRow("passphrase") << PassphraseQuestion << "open sesame" << false << false;
        QTest::newRow("empty answer") << PasswordQuestion << "" << false << true;
    }
    void secretAnswer()
    {
        QFETCH(QString, question);
        QFETCH(QString, typed);
        QFETCH(bool, remember);
        QFETCH(bool, byEnter);
        Reply reply;
        QPointer<QDialog> dialog = show(makePrompt(m_connection.get(), &reply, question, false, true));
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword"));
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);
        if (remember) {
            auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword"));
            QTest::mouseClick(box, Qt::LeftButton);
            QVERIFY(box->isChecked());
        }
        // The typed secret is gone from the widget by the time it closes.
        QString leftInEdit = QStringLiteral("unset");
        // Reads the field when accepted is emitted. The initial "unset" tells a missing signal
        // apart from a field that was emptied before it.
        connect(dialog, &QDialog::accepted, this, [&] { leftInEdit = edit->text(); });
        if (byEnter)
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        else
            QTest::mouseClick(DialogDriver::button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(reply.calls, 1);
        QVERIFY(reply.accepted);
        QCOMPARE(reply.answer, typed);
        QCOMPARE(reply.remember, remember);
        QCOMPARE(leftInEdit, QString());
        QTRY_VERIFY(!dialog);
    }

    void longPasteIsCut()
    {
        Reply reply;
        QPointer<QDialog> dialog = show(makePrompt(m_connection.get(), &reply, PasswordQuestion, false, true));
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword"));
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        // 1500 characters are pasted into a field limited to 1023, so 1023 are kept and become the
        // whole answer.
        QGuiApplication::clipboard()->setText(QString(1500, QLatin1Char('k')));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text().size(), 1023);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(reply.answer, QString(1023, QLatin1Char('k')));
        QTRY_VERIFY(!dialog);
    }

    // The question ends without the dialog: answered or refused elsewhere,
    // or its askpass connection went away and took the question with it.
    void questionEndsWhileOpen_data()
    {
        // answer and cancel go through the prompt and cause one callback; deleting it causes none.
        // The later user action must never add another.
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("thenUser");
        QTest::addColumn<int>("calls");
        QTest::newRow("answered elsewhere") << "answer" << "" << 1;
        QTest::newRow("refused elsewhere") << "cancel" << "" << 1;
        QTest::newRow("deleted") << "delete" << "" << 0;
        QTest::newRow("deleted, then escape") << "delete" << "escape" << 0;
        QTest::newRow("deleted, then connect") << "delete" << "ok" << 0;
        QTest::newRow("deleted, then close button") << "delete" << "close" << 0;
    }
    void questionEndsWhileOpen()
    {
        QFETCH(QString, end);
        QFETCH(QString, thenUser);
        QFETCH(int, calls);
        Reply reply;
        // rememberError is set and the remember box gets ticked, so any callback made with
        // remember=true would set an error and show the not-saved box this test says never
        // appears.
        QPointer<SshAuthPrompt> prompt =
            makePrompt(m_connection.get(), &reply, PasswordQuestion, false, true, false, QStringLiteral("不应出现"));
        QPointer<QDialog> dialog = show(prompt);
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword"));
        QTest::keyClicks(edit, QStringLiteral("typed"));
        QTest::mouseClick(dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword")), Qt::LeftButton);

        // The answer is sent with remember=false, so the callback sets no error here.
        if (end == QLatin1String("answer"))
            prompt->answer(QStringLiteral("from the cache"), false);
        else if (end == QLatin1String("cancel"))
            prompt->cancel();
        else
            delete prompt.data();
        // The user acts before the dialog's own close comes round.
        if (thenUser == QLatin1String("escape"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        else if (thenUser == QLatin1String("ok"))
            QTest::mouseClick(DialogDriver::button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        else if (thenUser == QLatin1String("close"))
            dialog->close();
        // In every row the dialog must close by itself, and the user's late Escape, Ok or close
        // must not call back a second time.
        QTRY_VERIFY(!dialog);
        QCOMPARE(reply.calls, calls);
        if (end == QLatin1String("answer"))
            QCOMPARE(reply.answer, QStringLiteral("from the cache"));
        // Nothing is left to report: no "not saved" box follows.
        QCoreApplication::processEvents();
        QCOMPARE(m_window->findChild<QWidget*>(QStringLiteral("sshPasswordNotSaved")), nullptr);
    }

    void rememberFailureIsReportedAndTheAnswerStands()
    {
        // The driver catches the box by object name, records its title and parent, then dismisses
        // it.
        DialogDriver driver;
        QString title;
        QWidget* boxParent = nullptr;
        driver.on(QStringLiteral("sshPasswordNotSaved"), [&](QWidget* box) {
            title = box->windowTitle();
            boxParent = box->parentWidget();
            DialogDriver::acknowledge(box);
        });
        Reply reply;
        QPointer<QDialog> dialog = show(makePrompt(m_connection.get(), &reply, PasswordQuestion, false, true,
                                                   false, QStringLiteral("无法保存密码：<密钥>不可用")));
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("sshPassword")), QStringLiteral("pw"));
        QTest::mouseClick(dialog->findChild<QCheckBox*>(QStringLiteral("sshRememberPassword")), Qt::LeftButton);
        QTest::mouseClick(DialogDriver::button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        // The failure to save does not change the answer: it arrives once, with remember still
        // true.
        QCOMPARE(reply.calls, 1);
        QCOMPARE(reply.answer, QStringLiteral("pw"));
        QVERIFY(reply.remember);
        // The box appears only after the answer, so QTRY waits for the driver to have seen it.
        QTRY_COMPARE(driver.seen, QStringList{QStringLiteral("sshPasswordNotSaved")});
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("sshPasswordNotSaved")) == nullptr);
        QCOMPARE(title, QStringLiteral("密码未保存"));
        // The box hangs from the main window, not from the dialog that is being deleted, so it
        // outlives that dialog.
        QCOMPARE(boxParent, m_window.get());
        QCOMPARE(driver.texts, QStringList{QStringLiteral("无法保存密码：<密钥>不可用\n本次连接仍会继续。")});
    }

    void noQuestionNoDialog()
    {
        // A null prompt must create no dialog at all.
        showSshAuthPrompt(nullptr, m_window.get(), m_theme);
        QCOMPARE(m_window->findChild<QDialog*>(), nullptr);
    }
};

// The dialogs open on a screen of a small laptop's size, 1366 x 768, rather
// than the offscreen platform's square of 800: the largest font needs the
// width such a screen has.
int main(int argc, char** argv)
{
    // The folder lives until main returns, so the screens file still exists when QApplication and
    // the test read it.
    QTemporaryDir folder;
    // Only the offscreen platform takes this file, and only if the temporary folder could be made;
    // otherwise the run keeps its usual screen.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && folder.isValid()) {
        const QString path = folder.filePath(QStringLiteral("screens.json"));
        QFile config(path);
        // The variable changes only when opening, writing and flushing all succeed, so a broken
        // file never reaches the platform.
        if (config.open(QIODevice::WriteOnly)
            && config.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,)"
                            R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   > 0
            && config.flush()) {
            config.close();
            // The path is encoded with the file system's encoding so non-ASCII folder names
            // survive in the variable.
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
        }
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    SshPromptDialogTest test;
    // Records this source's location for lookups of test data relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SshPromptDialogTest.moc"
