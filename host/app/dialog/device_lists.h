// The input and output drop-down lists: devices sorted as the classic sorted combo box sorts,
// filled again as devices come and go while keeping the user's choice, an absent one marked.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

// A device list that asks for fresh names before it opens (devices nobody tells of, such as
// ALSA cards, show up there).
class CDeviceList : public QComboBox {
public:
    CDeviceList(QWidget* parent, std::function<void()> opening) : QComboBox(parent), m_opening(std::move(opening)) {}
    void showPopup() override;

private:
    std::function<void()> m_opening;
};

// Follows a chosen device that is not connected now.
inline constexpr const char* kAbsentDeviceMark = "（未连接）";

// The names sorted without regard to case, the first one chosen.
void FillDeviceList(QComboBox* list, const std::vector<std::string>& names);
// The names as they are now; the choice stays, and a chosen device that is gone stays chosen
// with the mark, so that Start takes it again once it is back.
void RefillDeviceList(QComboBox* list, const std::vector<std::string>& names);
// The device chosen, without the mark.
QString ChosenDevice(const QComboBox* list);
bool ChosenDeviceIsAbsent(const QComboBox* list);
