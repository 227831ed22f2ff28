// Start at login on macOS: the application registered as a login item.
#include "LoginItem.h"

#import <ServiceManagement/ServiceManagement.h>

namespace LoginItem {

bool isEnabled()
{
    return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
}

Outcome setEnabled(bool enabled)
{
    NSError *error = nil;
    const BOOL done = enabled ? [SMAppService.mainAppService registerAndReturnError:&error]
                              : [SMAppService.mainAppService unregisterAndReturnError:&error];
    if (done)
        return {};
    return {Failure::System, QString::fromNSString(error.localizedDescription)};
}

} // namespace LoginItem
