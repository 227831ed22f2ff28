// The record check: strict JSON, top level an object, with a nesting limit.
#include "KeychainRecord.h"

#include <nlohmann/json.hpp>

namespace velkora::keychain {
namespace {

using nlohmann::json;

// A SAX handler that builds nothing: it accepts an object at the top and counts the nesting.
// nlohmann's SAX parser keeps its own stack instead of recursing, and asks us before every new
// level, so refusing there bounds the work and the memory of any input.
class RecordShape
{
  public:
    bool null() { return inside(); }
    bool boolean(bool) { return inside(); }
    bool number_integer(json::number_integer_t) { return inside(); }
    bool number_unsigned(json::number_unsigned_t) { return inside(); }
    bool number_float(json::number_float_t, const json::string_t &) { return inside(); }
    bool string(json::string_t &) { return inside(); }
    bool binary(json::binary_t &) { return false; }
    bool start_object(std::size_t) { return enter(); }
    bool key(json::string_t &) { return true; }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return inside() && enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string &, const json::exception &) { return false; }

  private:
    // Any value but an object is refused at the top level.
    bool inside() const { return depth_ > 0; }
    bool enter() { return ++depth_ <= maxRecordDepth; }
    bool leave()
    {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

} // namespace

bool isRecord(std::string_view bytes)
{
    // nlohmann skips a UTF-8 byte order mark; JSON text may not start with one (RFC 8259 8.1),
    // and a reader such as JavaScript's JSON.parse would choke on it when the record comes back.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return false;
    }
    // No JSON text holds a NUL byte (inside strings it must be escaped), but nlohmann takes one
    // for the end of the input and would accept "{}\0anything".
    if (bytes.find('\0') != std::string_view::npos) {
        return false;
    }
    RecordShape shape;
    return json::sax_parse(bytes.begin(), bytes.end(), &shape, json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
}

} // namespace velkora::keychain
