/*
 * While an object lives, QDesktopServices::openUrl hands file, http and https URLs to its open
 * slot, which appends them to urls.
 */
#include "OpenedUrls.h"

#include <QDesktopServices>

namespace testing_support {

static const char *const schemes[] = {"file", "http", "https"};

OpenedUrls::OpenedUrls()
{
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

OpenedUrls::~OpenedUrls()
{
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace testing_support
