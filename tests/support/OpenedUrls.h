// Captures what the application asks the desktop to open (folders, files, web pages).
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace testing_support {

class OpenedUrls : public QObject
{
    Q_OBJECT

  public:
    OpenedUrls();
    ~OpenedUrls() override;

    QList<QUrl> urls;

  public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace testing_support
