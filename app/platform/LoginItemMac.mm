// Start at login on macOS: the application registered as a login item.
#include "LoginItem.h"

#import <ServiceManagement/ServiceManagement.h>

namespace LoginItem {

bool isEnabled()
{
    if (@available(macOS 13.0, *))
        return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
    return false;
}

Outcome setEnabled(bool enabled)
{
    if (@available(macOS 13.0, *)) {
        NSError *error = nil;
        const BOOL done = enabled ? [SMAppService.mainAppService registerAndReturnError:&error]
                                  : [SMAppService.mainAppService unregisterAndReturnError:&error];
        if (done)
            return {};
        return {Failure::System, QString::fromNSString(error.localizedDescription)};
    }
    // Older systems have no login item service for the application itself.
    return {Failure::System, QStringLiteral("macOS 13")};
}

} // namespace LoginItem
