/*
 * Fills and refills the device combo boxes. An entry with item data is the chosen device marked
 * absent; ChosenDevice and ChosenDeviceIsAbsent read that data to recover the bare name.
 * CDeviceList runs its callback before the popup opens, so the list can be refilled first.
 */
#include "device_lists.h"

#include <QAbstractItemView>

#include <algorithm>

void CDeviceList::showPopup() {
    if (m_opening) m_opening();
    QComboBox::showPopup();
}

void FillDeviceList(QComboBox* list, const std::vector<std::string>& names) {
    QStringList entries;
    for (const std::string& name : names) entries << QString::fromStdString(name);
    // A stable sort keeps names that differ only in case in the order they were given.
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    list->addItems(entries);
    if (list->count() > 0) list->setCurrentIndex(0);
    // Device names are long: the open list is as wide as they need.
    int widest = list->width();
    // The popup starts from the combo's own width, so it is never narrower, and each entry gets
    // four average character widths of room.
    for (const QString& entry : entries)
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(entry) +
                                      4 * list->fontMetrics().averageCharWidth());
    list->view()->setMinimumWidth(widest);
}

void RefillDeviceList(QComboBox* list, const std::vector<std::string>& names) {
    // Read before clear(), which drops the current entry and its data.
    const QString chosen = ChosenDevice(list);
    list->clear();
    FillDeviceList(list, names);
    if (chosen.isEmpty()) return;
    // The match is exact and case-sensitive, so a chosen "mic" is not kept by a new "Mic".
    const int at = list->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) {
        list->setCurrentIndex(at);
        return;
    }
    // The absent entry carries the device's own name as its data.
    list->addItem(chosen + QString::fromUtf8(kAbsentDeviceMark), chosen);
    list->setCurrentIndex(list->count() - 1);
}

QString ChosenDevice(const QComboBox* list) {
    return ChosenDeviceIsAbsent(list) ? list->currentData().toString() : list->currentText();
}

bool ChosenDeviceIsAbsent(const QComboBox* list) {
    // Only the absent entry is added with data; entries added by addItems carry none.
    return list->currentData().isValid();
}
