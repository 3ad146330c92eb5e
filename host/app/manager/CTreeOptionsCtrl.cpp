#include "CTreeOptionsCtrl.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>

#include <array>

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kBytesRole = Qt::UserRole + 2;
constexpr int kFolderRole = Qt::UserRole + 3;

// Suspends painting while several images change, so the user never sees two chosen items.
class UpdatesOff {
public:
    explicit UpdatesOff(QWidget* widget) : m_widget(widget), m_was(widget->updatesEnabled()) {
        m_widget->setUpdatesEnabled(false);
    }
    ~UpdatesOff() { m_widget->setUpdatesEnabled(m_was); }

private:
    QWidget* m_widget;
    bool m_was;
};

// Expand buttons and dotted lines between the items, as the classic tree control draws them
// (the platform style shows bare arrows); everything else comes from the program's style.
class BranchLinesStyle : public QProxyStyle {
public:
    BranchLinesStyle() : m_lines(QStyleFactory::create(QStringLiteral("Windows"))) {
        if (m_lines) m_lines->setParent(this);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorBranch || !m_lines)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The lines and the button's box take the palette's dark colour and its sign the
        // painter's pen: on a selected row both take the selection's text colour, which every
        // look keeps legible on the selection (dark grey on a deep selection would not be).
        QStyleOption drawn(*option);
        const bool selected = option->state & State_Selected;
        const QColor ink = option->palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        if (selected) drawn.palette.setColor(QPalette::Dark, ink);
        painter->save();
        painter->setPen(ink);
        m_lines->drawPrimitive(element, &drawn, painter, widget);
        painter->restore();
    }

private:
    QStyle* m_lines;
};

bool IsRadioImage(int image) {
    return image == CTreeOptionsCtrl::kRadioOff || image == CTreeOptionsCtrl::kRadioOn;
}

} // namespace

CTreeOptionsCtrl::CTreeOptionsCtrl(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("1017");
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(kImageSize, kImageSize));
    setUniformRowHeights(true);
    auto* style = new BranchLinesStyle;
    style->setParent(this); // a widget does not own the style it is given
    setStyle(style);
}

const QPixmap& CTreeOptionsCtrl::ImageStrip() {
    static const QPixmap strip = [] {
        QPixmap pixmap(":/tavi/tree_images.xpm");
        if (!pixmap.isNull()) pixmap.setMask(pixmap.createMaskFromColor(QColor(255, 0, 255)));
        return pixmap;
    }();
    return strip;
}

QIcon CTreeOptionsCtrl::ImageIcon(int image) {
    static const std::array<QIcon, kImageCount> icons = [] {
        std::array<QIcon, kImageCount> all;
        for (int i = 0; i < kImageCount; ++i) {
            QPixmap picture = ImageStrip().copy(i * kImageSize, 0, kImageSize, kImageSize);
            // The same picture whatever the item's state: the image is the item's value.
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected, QIcon::Active, QIcon::Disabled})
                all[static_cast<std::size_t>(i)].addPixmap(picture, mode);
        }
        return all;
    }();
    if (image < 0 || image >= kImageCount) return QIcon();
    return icons[static_cast<std::size_t>(image)];
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertItem(const std::string& text, int image, QTreeWidgetItem* parent,
                                              qintptr data) {
    auto* item = new QTreeWidgetItem();
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    item->setText(0, QString::fromUtf8(bytes));
    item->setData(0, kBytesRole, bytes);
    item->setData(0, kDataRole, QVariant::fromValue<qlonglong>(data));
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    SetItemImage(item, image);
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertFolder(const std::string& text, QTreeWidgetItem* parent, qintptr data) {
    QTreeWidgetItem* folder = InsertItem(text, -1, parent, data);
    folder->setData(0, kFolderRole, true);
    QFont bold = folder->font(0);
    bold.setBold(true);
    folder->setFont(0, bold);
    return folder;
}

bool CTreeOptionsCtrl::IsFolder(const QTreeWidgetItem* item) {
    return item && item->data(0, kFolderRole).toBool();
}

std::vector<QTreeWidgetItem*> CTreeOptionsCtrl::Choices(const QTreeWidgetItem* parent) {
    std::vector<QTreeWidgetItem*> items;
    if (!parent) return items;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        if (!IsFolder(child)) {
            items.push_back(child);
            continue;
        }
        const std::vector<QTreeWidgetItem*> inner = Choices(child);
        items.insert(items.end(), inner.begin(), inner.end());
    }
    return items;
}

qintptr CTreeOptionsCtrl::ItemData(const QTreeWidgetItem* item) {
    return item ? static_cast<qintptr>(item->data(0, kDataRole).toLongLong()) : 0;
}

int CTreeOptionsCtrl::GetItemImage(const QTreeWidgetItem* item) {
    if (!item) return -1;
    QVariant image = item->data(0, kImageRole);
    return image.isValid() ? image.toInt() : -1;
}

void CTreeOptionsCtrl::SetItemImage(QTreeWidgetItem* item, int image) {
    if (!item) return;
    item->setData(0, kImageRole, image);
    item->setIcon(0, ImageIcon(image));
}

std::string CTreeOptionsCtrl::ItemText(const QTreeWidgetItem* item) {
    if (!item) return {};
    QVariant bytes = item->data(0, kBytesRole);
    QByteArray text = bytes.isValid() ? bytes.toByteArray() : item->text(0).toUtf8();
    return std::string(text.constData(), static_cast<std::size_t>(text.size()));
}

void CTreeOptionsCtrl::ChooseRadio(QTreeWidgetItem* item) {
    if (!item) return;
    UpdatesOff quiet(this);
    QTreeWidgetItem* parent = item->parent();
    while (IsFolder(parent)) parent = parent->parent();
    std::vector<QTreeWidgetItem*> siblings;
    if (parent) {
        siblings = Choices(parent);
    } else {
        for (int i = 0; i < topLevelItemCount(); ++i) siblings.push_back(topLevelItem(i));
    }
    for (QTreeWidgetItem* sibling : siblings) {
        if (sibling == item) continue;
        SetItemImage(sibling, IsRadioImage(GetItemImage(sibling)) ? kRadioOff : kRadioOffDisabled);
    }
    SetItemImage(item, kRadioOn);
}

void CTreeOptionsCtrl::ChooseFirstChild(QTreeWidgetItem* group) {
    if (!group || group->childCount() == 0) return;
    UpdatesOff quiet(this);
    SetItemImage(group->child(0), kRadioOn);
    for (int i = 1; i < group->childCount(); ++i) {
        QTreeWidgetItem* child = group->child(i);
        SetItemImage(child, IsRadioImage(GetItemImage(child)) ? kRadioOff : kCheckOffDisabled);
    }
}

std::pair<int, QTreeWidgetItem*> CTreeOptionsCtrl::FindChosen(const QTreeWidgetItem* parent) {
    const std::vector<QTreeWidgetItem*> choices = Choices(parent);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const int image = GetItemImage(choices[i]);
        if (image == kRadioOn || image == kRadioOnDisabled) return {static_cast<int>(i), choices[i]};
    }
    return {-1, nullptr};
}

QTreeWidgetItem* CTreeOptionsCtrl::FindChildByText(const QTreeWidgetItem* parent, const std::string& text) {
    for (QTreeWidgetItem* item : Choices(parent))
        if (ItemText(item) == text) return item;
    return nullptr;
}

int CTreeOptionsCtrl::IndexOf(const QTreeWidgetItem* item) const {
    if (!item) return -1;
    QTreeWidgetItem* parent = item->parent();
    auto* mutableItem = const_cast<QTreeWidgetItem*>(item);
    return parent ? parent->indexOfChild(mutableItem) : indexOfTopLevelItem(mutableItem);
}

void CTreeOptionsCtrl::ToggleItem(QTreeWidgetItem* item) {
    if (IsFolder(item)) {
        item->setExpanded(!item->isExpanded()); // a folder is a heading: a click opens or folds it
        return;
    }
    switch (GetItemImage(item)) {
    case kCheckOff:
        SetItemImage(item, kCheckOn);
        break;
    case kCheckOn:
        SetItemImage(item, kCheckOff);
        break;
    case kRadioOff:
        ChooseRadio(item);
        break;
    default:
        break; // chosen radios, disabled items, groups and fields keep their image
    }
}

void CTreeOptionsCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem* item = itemAt(pos);
        if (item) {
            // The expand/collapse button sits in the last indentation step before the item;
            // a click there only folds. Elsewhere on the row (indent, icon, label, right of
            // it) it acts on the item.
            const QRect rect = visualItemRect(item);
            const bool onButton =
                item->childCount() > 0 && pos.x() < rect.left() && pos.x() >= rect.left() - indentation();
            if (!onButton) ToggleItem(item);
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void CTreeOptionsCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press before it already opened or folded a folder; the view would undo that.
    if (IsFolder(itemAt(event->position().toPoint()))) return;
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CTreeOptionsCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentItem())
        ToggleItem(currentItem());
    QTreeWidget::keyPressEvent(event);
}
