// NetworkWatch on macOS: the dynamic store's notifications for the IPv4 state of every interface
// and the primary service, delivered on the main run loop.
#include "NetworkWatch.h"

#include <SystemConfiguration/SystemConfiguration.h>

namespace {

class DynamicStoreSource final : public NetworkWatch::Source
{
  public:
    DynamicStoreSource(SCDynamicStoreRef store, CFRunLoopSourceRef loopSource)
        : store_(store), loopSource_(loopSource)
    {
    }

    // The run loop keeps its own reference to the source, so releasing alone would leave it
    // delivering to `watch`; it is removed first.
    ~DynamicStoreSource() override
    {
        CFRunLoopRemoveSource(CFRunLoopGetMain(), loopSource_, kCFRunLoopCommonModes);
        CFRelease(loopSource_);
        CFRelease(store_);
    }

  private:
    SCDynamicStoreRef store_;
    CFRunLoopSourceRef loopSource_;
};

void storeChanged(SCDynamicStoreRef, CFArrayRef, void *info)
{
    static_cast<NetworkWatch *>(info)->notice();
}

} // namespace

std::unique_ptr<NetworkWatch::Source> NetworkWatch::openSource(NetworkWatch *watch)
{
    // The null callbacks mean that the store does not retain `watch`, which must therefore outlive
    // the source.
    SCDynamicStoreContext context{0, watch, nullptr, nullptr, nullptr};
    SCDynamicStoreRef store =
        SCDynamicStoreCreate(nullptr, CFSTR("Velkora"), &storeChanged, &context);
    if (!store)
        return nullptr;
    const void *keys[] = {CFSTR("State:/Network/Global/IPv4")};
    // Patterns are regular expressions: `[^/]+` stands for one interface name, so
    // State:/Network/Interface/en0/IPv4 matches the first.
    const void *patterns[] = {CFSTR("State:/Network/Interface/[^/]+/IPv4"),
                              CFSTR("State:/Network/Interface/[^/]+/Link")};
    CFArrayRef keyList = CFArrayCreate(nullptr, keys, 1, &kCFTypeArrayCallBacks);
    CFArrayRef patternList = CFArrayCreate(nullptr, patterns, 2, &kCFTypeArrayCallBacks);
    const bool set = SCDynamicStoreSetNotificationKeys(store, keyList, patternList);
    CFRelease(keyList);
    CFRelease(patternList);
    // When the keys are refused no loop source is made, so both failures meet in the check below
    // and release the store once.
    CFRunLoopSourceRef loopSource =
        set ? SCDynamicStoreCreateRunLoopSource(nullptr, store, 0) : nullptr;
    if (!loopSource) {
        CFRelease(store);
        return nullptr;
    }
    // The common modes keep notifications coming while the main loop runs in another of them, such
    // as menu tracking.
    CFRunLoopAddSource(CFRunLoopGetMain(), loopSource, kCFRunLoopCommonModes);
    return std::make_unique<DynamicStoreSource>(store, loopSource);
}
