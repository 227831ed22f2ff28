// The keychain item that velkora-keychain keeps for one account, and the keychain result codes
// that every store answers in.
#pragma once

#include <cstdint>

namespace velkora::keychain {

// The keychain's result code: 32 bits, signed (OSStatus on Apple platforms). Every store answers
// in these codes, whatever the secret store underneath, so the tool's messages mean the same
// everywhere.
using Status = std::int32_t;

namespace status {
inline constexpr Status success = 0;                    // errSecSuccess
inline constexpr Status userCanceled = -128;            // errSecUserCanceled
inline constexpr Status internalComponent = -2070;      // errSecInternalComponent
inline constexpr Status notAvailable = -25291;          // errSecNotAvailable
inline constexpr Status authFailed = -25293;            // errSecAuthFailed
inline constexpr Status duplicateItem = -25299;         // errSecDuplicateItem
inline constexpr Status itemNotFound = -25300;          // errSecItemNotFound
inline constexpr Status interactionNotAllowed = -25308; // errSecInteractionNotAllowed
} // namespace status

// The service attribute of every item: the maker's domain reversed, then "velkora.internet".
// The same in every run; the account attribute tells the items apart.
inline constexpr char itemService[] = "nl.ostrandhaus.velkora.internet";

// Written when an item is created, and kept by later updates.
inline constexpr char itemLabel[] = "Velkora internetverbinding";

} // namespace velkora::keychain
