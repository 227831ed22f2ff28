// What velkora-keychain accepts as a record: the bytes of one JSON object, within limits.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkora::keychain {

// Longer input is refused before it is parsed.
inline constexpr std::size_t maxRecordSize = 32768;

// Objects and arrays nested deeper than this are refused (RFC 8259 lets a parser limit nesting).
// A record of connection secrets is a few levels deep; the limit keeps a hostile input from
// costing more than a small, fixed amount of work.
inline constexpr std::size_t maxRecordDepth = 512;

// True when `bytes` are one strict JSON text (RFC 8259: UTF-8, no comments, no byte order mark,
// no NUL byte) whose top-level value is an object, nested at most maxRecordDepth deep, whose
// numbers all fit a double. The size limit is the caller's to check.
bool isRecord(std::string_view bytes);

} // namespace velkora::keychain
