/*
 * Builds the widgets and dialog parts that forms share. scrollPanel wraps content in a frameless,
 * widget-resizable scroll area. Both dialog helpers put such a panel around a new "dialogContent"
 * widget from newDialogContent: makeDialogScrollable moves the items of a finished dialog into it,
 * while scrollingDialogContent adds it empty for content built afterwards. dialogButtons wires a
 * button box's accept and reject roles to the dialog.
 */
#include "ui/kit/Factories.h"

#include "ui/kit/Combo.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace vn {

QHBoxLayout* horizontal(QWidget* parent)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

QPushButton* button(const QString& text, const QString& objectName)
{
    auto* result = new QPushButton(text);
    result->setObjectName(objectName);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

QLabel* label(const QString& text, const QString& objectName)
{
    // Captions show what they are given, literally, also a file or port name.
    return plainLabel(text, objectName);
}

Combo* combo(const QList<QString>& items, const QString& current, bool editable)
{
    auto* result = new Combo;
    result->addItems(items);
    result->setEditable(editable);
    // An empty current leaves the first item selected, as addItems leaves it. Otherwise an
    // editable combo takes the text as its edit text, and a non-editable one selects a matching
    // item if there is one.
    if (!current.isEmpty()) {
        result->setCurrentText(current);
    }
    if (editable && result->lineEdit()) {
        result->lineEdit()->setTextMargins(0, 0, 0, 0);
    }
    return result;
}

QScrollArea* scrollPanel(QWidget* content, const QString& objectName)
{
    auto* area = new QScrollArea;
    area->setObjectName(objectName);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The Ignored vertical policy keeps the area's own size hint from deciding its height, so the
    // enclosing layout gives it whatever height is left.
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    area->setMinimumSize(0, 0);
    area->setWidget(content);
    content->setAutoFillBackground(false); // setWidget switched it on

    return area;
}

namespace {

QVBoxLayout* newDialogContent(const QBoxLayout* dialogLayout)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dialogContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The content keeps the dialog layout's spacing, so moved items stay as far apart as they
    // were.
    contentLayout->setSpacing(dialogLayout->spacing());
    return contentLayout;
}

} // namespace

QDialogButtonBox* dialogButtons(QDialog* dialog, QDialogButtonBox::StandardButton accept,
                                const QString& acceptText, QDialogButtonBox::StandardButtons more)
{
    auto* buttons = new QDialogButtonBox(accept | QDialogButtonBox::Cancel | more);
    buttons->button(accept)->setText(acceptText);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void makeDialogScrollable(QDialog* dialog, const QSize& minimumSize)
{
    auto* layout = dialog ? qobject_cast<QBoxLayout*>(dialog->layout()) : nullptr;
    if (!layout) {
        return;
    }
    // The size is measured before any item moves. It is the dialog's current size if it has been
    // resized, otherwise the layout's total hint, margins included.
    const QSize natural = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : layout->totalSizeHint();

    QVBoxLayout* contentLayout = newDialogContent(layout);
    // Every item except the last, the button row, moves. The stretch is read before takeAt,
    // because taking the item shifts the next one to index 0.
    while (layout->count() > 1) {
        const int stretch = layout->stretch(0);
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            contentLayout->addWidget(widget, stretch, item->alignment());
            // addWidget makes a new item for the widget, so the old wrapper is deleted. Nested
            // layouts and spacers are the item itself and move as they are.
            delete item;
        } else if (QLayout* nested = item->layout()) {
            contentLayout->addLayout(nested, stretch);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            contentLayout->addSpacerItem(spacer);
            contentLayout->setStretch(contentLayout->count() - 1, stretch);
        } else {
            delete item;
        }
    }

    // The panel is inserted at index 0, above the button row, with stretch 1 so it takes any extra
    // height.
    layout->insertWidget(0, scrollPanel(contentLayout->parentWidget(), QStringLiteral("dialogContentScroll")), 1);
    dialog->setMinimumSize(minimumSize);
    dialog->setSizeGripEnabled(true);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMaximizeButtonHint);
    // For example, a natural size of 400x700 with a 480x360 minimum becomes 480x700.
    dialog->resize(std::max(natural.width(), minimumSize.width()),
                   std::max(natural.height(), minimumSize.height()));
}

QVBoxLayout* scrollingDialogContent(QBoxLayout* layout)
{
    QVBoxLayout* contentLayout = newDialogContent(layout);
    // The panel is added at the current end of the layout with stretch 1, so anything added later
    // lands below it and stays in view.
    layout->addWidget(scrollPanel(contentLayout->parentWidget(), QStringLiteral("dialogContentScroll")), 1);
    return contentLayout;
}

} // namespace vn
