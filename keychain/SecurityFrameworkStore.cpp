// The store on Apple platforms: the user's keychain through the Security framework's SecItem
// calls, each given exactly the attributes of the item that it needs.
#include "Store.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <utility>

namespace velkora::keychain {
namespace {

// Owns one Core Foundation reference and releases it.
template <typename Ref> class Owned
{
  public:
    explicit Owned(Ref ref = nullptr) : ref_(ref) {}
    Owned(Owned &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned &operator=(Owned &&) = delete;
    ~Owned()
    {
        if (ref_) {
            CFRelease(ref_);
        }
    }

    Ref get() const { return ref_; }

  private:
    Ref ref_;
};

Owned<CFStringRef> stringOf(const char *text)
{
    return Owned<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

// The bytes as CFData without a copy: the caller's buffer outlives the call, and is wiped.
Owned<CFDataRef> dataOf(std::span<const unsigned char> data)
{
    return Owned<CFDataRef>(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, data.data(), static_cast<CFIndex>(data.size()), kCFAllocatorNull));
}

Owned<CFMutableDictionaryRef> emptyDictionary()
{
    return Owned<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Class, service and account: the attributes that find the item, in every call.
Owned<CFMutableDictionaryRef> baseQuery(const std::string &account)
{
    Owned<CFMutableDictionaryRef> query = emptyDictionary();
    const Owned<CFStringRef> service = stringOf(itemService);
    const Owned<CFStringRef> accountName = stringOf(account.c_str());
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, accountName.get());
    return query;
}

class SecurityFrameworkStore final : public Store
{
  public:
    Status copyMatching(const std::string &account, std::optional<SecretBytes> &data) override
    {
        const Owned<CFMutableDictionaryRef> query = baseQuery(account);
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef result = nullptr;
        const OSStatus status = SecItemCopyMatching(query.get(), &result);
        const Owned<CFTypeRef> owned(result);
        if (status == errSecSuccess && result && CFGetTypeID(result) == CFDataGetTypeID()) {
            const auto bytes = static_cast<CFDataRef>(result);
            data.emplace(CFDataGetBytePtr(bytes), static_cast<std::size_t>(CFDataGetLength(bytes)));
        }
        return status;
    }

    Status update(const std::string &account, std::span<const unsigned char> data) override
    {
        const Owned<CFMutableDictionaryRef> query = baseQuery(account);
        const Owned<CFMutableDictionaryRef> changes = emptyDictionary();
        const Owned<CFDataRef> bytes = dataOf(data);
        CFDictionarySetValue(changes.get(), kSecValueData, bytes.get());
        return SecItemUpdate(query.get(), changes.get());
    }

    Status add(const std::string &account, std::span<const unsigned char> data) override
    {
        const Owned<CFMutableDictionaryRef> attributes = baseQuery(account);
        const Owned<CFDataRef> bytes = dataOf(data);
        const Owned<CFStringRef> label = stringOf(itemLabel);
        CFDictionarySetValue(attributes.get(), kSecValueData, bytes.get());
        // Readable once the user has unlocked the Mac after a restart; never synchronised to,
        // or restored on, another device.
        CFDictionarySetValue(attributes.get(), kSecAttrAccessible,
                             kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
        CFDictionarySetValue(attributes.get(), kSecAttrLabel, label.get());
        return SecItemAdd(attributes.get(), nullptr);
    }

    Status remove(const std::string &account) override
    {
        const Owned<CFMutableDictionaryRef> query = baseQuery(account);
        return SecItemDelete(query.get());
    }
};

} // namespace

std::unique_ptr<Store> makePlatformStore()
{
    return std::make_unique<SecurityFrameworkStore>();
}

} // namespace velkora::keychain
