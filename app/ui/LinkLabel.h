// A selectable, read-only text for links: a URL has no spaces, so it wraps at any character,
// over at most three lines.
#pragma once

#include <QPlainTextEdit>

#include <optional>

class LinkLabel : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return toPlainText(); }

    static constexpr int maximumLines = 3;
    int lineCount() const;

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void fitHeight();

    std::optional<QString> shown;
};
