// A flat, link-like push button that shows when it has the keyboard focus: the style draws no
// frame around a flat button, focused or not.
#pragma once

#include <QPushButton>

class FlatButton : public QPushButton
{
    Q_OBJECT

  public:
    explicit FlatButton(const QString &text, QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
