// A picker that says when its list is about to open, so the list can be brought up to date first.
#pragma once

#include <QComboBox>

#include <functional>

class OpeningPicker : public QComboBox
{
  public:
    using QComboBox::QComboBox;

    std::function<void()> aboutToOpen;

    void showPopup() override
    {
        if (aboutToOpen)
            aboutToOpen();
        QComboBox::showPopup();
    }
};
