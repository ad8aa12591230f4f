/*
 * Builds the filter field with four option toggles and keeps its SearchFilter in step with them.
 * Every edit or toggle runs rebuild, which copies the text and options in, compiles them, and
 * drops any agent trial when the criteria differ from before. An agent's criteria get a
 * FilterTrial once the lane has rows; a failed trial calls switchOff, which keeps the text but
 * clears the groups so every line passes. restore applies saved JSON with signals blocked and
 * emits criteriaChanged once.
 */
#include "ui/views/FilterBox.h"

#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"

#include <QStyle>
#include <QToolButton>

namespace vn {

namespace {

const QString kHelp = QStringLiteral(
    "按行筛选；Aa 区分大小写，ab 全词，.* 正则，&& 逻辑匹配。\n"
    "逻辑示例：温度 && 报警 || 故障；双引号内不拆分运算符，例如 \"A||B\"。\n"
    "正则和逻辑可组合；正则项内含 && 或 || 时请用双引号包住。");

bool readBool(const QJsonObject& json, const char* key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

} // namespace

FilterBox::FilterBox(QWidget* parent) : SearchBox(parent)
{
    setMinimumWidth(270);
    setMaximumWidth(480);
    setMaxLength(kMaxLength);
    // The right margin keeps typed text out of the strip where resizeEvent places the toggles
    // beside the clear button.
    setTextMargins(25, 0, 134, 0);

    m_caseButton = makeToggle("filterCase", QStringLiteral("Aa"), QStringLiteral("区分大小写"));
    m_wordButton = makeToggle("filterWord", QStringLiteral("ab"),
                            QStringLiteral("全词匹配（字母、数字、下划线为词内字符）"));
    QFont underlined = m_wordButton->font();
    underlined.setUnderline(true);
    m_wordButton->setFont(underlined);
    m_regexButton = makeToggle("filterRegex", QStringLiteral(".*"), QStringLiteral("使用正则表达式"));
    // The ampersand doubled: a single one would be a mnemonic.
    m_logicButton = makeToggle("filterLogic", QStringLiteral("&&&&"),
                             QStringLiteral("逻辑匹配：&& 同时包含，|| 任一包含；&& 优先"));

    connect(this, &QLineEdit::textChanged, this, &FilterBox::rebuild);
    // Runs once now so the filter is compiled and the tooltip set before any edit.
    rebuild();
}

QToolButton* FilterBox::makeToggle(const char* objectName, const QString& text, const QString& tip)
{
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(objectName));
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCheckable(true);
    button->setChecked(false);
    button->setFixedSize(25, 26);
    button->setProperty("searchOption", true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::toggled, this, &FilterBox::rebuild);
    // Creation order is the left-to-right order resizeEvent lays the toggles out in.
    m_optionButtons.append(button);
    return button;
}

void FilterBox::rebuild()
{
    // Taken before the fields are overwritten, so the comparison below sees whether the criteria
    // really changed.
    const QJsonObject before = m_filter.settings();
    m_filter.text = text();
    m_filter.case_sensitive = m_caseButton->isChecked();
    m_filter.whole_word = m_wordButton->isChecked();
    m_filter.regex = m_regexButton->isChecked();
    m_filter.logical = m_logicButton->isChecked();
    m_filter.compile();
    m_switchedOff = false;
    // New criteria are the user's until an agent says otherwise; the same
    // criteria given again stay on the trial they are on.
    if (m_filter.settings() != before) {
        endTrial();
        m_setByAgent = false;
    }
    showValidity();
    Q_EMIT criteriaChanged();
}

void FilterBox::showValidity()
{
    const bool invalid = !m_filter.error.isEmpty();
    // Repolishing only when the flag flips makes style rules that read invalidFilter apply again
    // without doing so on every keystroke.
    if (property("invalidFilter").toBool() != invalid) {
        setProperty("invalidFilter", invalid);
        style()->unpolish(this);
        style()->polish(this);
    }
    if (invalid) {
        setToolTip(plainToolTip(m_filter.error + u'\n' + kHelp));
        setAccessibleDescription(m_filter.error);
    } else {
        setToolTip(kHelp);
        setAccessibleDescription(kHelp);
    }
    update();
}

void FilterBox::setRows(FilterRows rows)
{
    m_lane.setRows(std::move(rows));
    // Covers an agent's criteria set before any rows came, when holdToTrial could make no trial.
    if (m_setByAgent && !m_trial)
        holdToTrial();
}

void FilterBox::holdToTrial()
{
    m_setByAgent = !m_filter.text.isEmpty() && m_filter.error.isEmpty();
    // Given again, criteria keep the trial that counts the rows since the
    // last one: a new trial would start counting afresh.
    if (m_setByAgent && m_trial && !m_trial->ended() && m_trial->filter().settings() == m_filter.settings())
        return;
    endTrial();
    if (!m_setByAgent || !m_lane.rows())
        return;
    m_trial = new FilterTrial(m_filter, &m_lane, this);
    connect(m_trial, &FilterTrial::failed, this, &FilterBox::switchOff);
}

void FilterBox::endTrial()
{
    // deleteLater rather than delete, since switchOff runs from the trial's own failed signal.
    if (m_trial)
        m_trial->deleteLater();
    m_trial = nullptr;
}

void FilterBox::switchOff(const QString& reason)
{
    endTrial();
    m_setByAgent = false;
    m_switchedOff = true;
    // An error lets every line through, as for criteria that do not compile.
    m_filter.groups.clear();
    m_filter.error = reason;
    showValidity();
    Q_EMIT criteriaChanged();
    Q_EMIT switchedOff();
}

QJsonObject FilterBox::savedSettings() const
{
    if (m_switchedOff)
        return SearchFilter().settings();
    QJsonObject settings = m_filter.settings();
    if (m_setByAgent)
        settings.insert(kSetByAgent, true);
    return settings;
}

void FilterBox::restore(const QJsonObject& json)
{
    // Blocked so setText and each setChecked do not each run rebuild; a single rebuild follows.
    const bool wasBlocked = blockSignals(true);
    for (QToolButton* button : std::as_const(m_optionButtons))
        button->blockSignals(true);
    const QJsonValue text = json.value(QLatin1String("text"));
    setText(text.isString() ? text.toString() : QString());   // cut to maxLength
    clearButton()->setVisible(!this->text().isEmpty());
    m_caseButton->setChecked(readBool(json, "case_sensitive"));
    m_wordButton->setChecked(readBool(json, "whole_word"));
    m_regexButton->setChecked(readBool(json, "regex"));
    m_logicButton->setChecked(readBool(json, "logical"));
    for (QToolButton* button : std::as_const(m_optionButtons))
        button->blockSignals(false);
    rebuild();
    // rebuild has just cleared the agent mark if the criteria changed. holdToTrial sets it again
    // when the text is nonempty and compiles.
    if (json.value(kSetByAgent).toBool())
        holdToTrial();
    blockSignals(wasBlocked);
    // The emission inside rebuild was blocked, so this is the only one.
    Q_EMIT criteriaChanged();
}

void FilterBox::resizeEvent(QResizeEvent* event)
{
    SearchBox::resizeEvent(event);
    const int count = static_cast<int>(m_optionButtons.size());
    // Toggles are 25 wide on a 26 pitch and end 3 px left of the clear button. With the clear
    // button at x = 400 and four toggles, they stand at 294, 320, 346 and 372.
    int x = clearButton()->x() - 26 * count - 2;
    for (QToolButton* button : std::as_const(m_optionButtons)) {
        button->move(x, (height() - button->height()) / 2);
        x += 26;
    }
}

} // namespace vn
