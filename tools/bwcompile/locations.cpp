// The location tables. Names come from what the migration tools write for
// legacy rules, plus the engine's own names for locations that have no
// legacy counterpart (UNPARSED_URI, UPLOAD_FILES, the response locations).
#include "tools/bwcompile/locations.h"

#include "engine/config/config_model.h"

namespace bw::compiler {
namespace {

struct Entry {
  const char* name;
  int id;               // -1: not inspected
  const char* qualifier;  // location name the engine needs, or null
};

constexpr int kNotInspected = -1;

// Header names are patterns to the engine (unanchored, case-insensitive):
// anchor them so "User-Agent" cannot pick a header like "X-User-Agent".
constexpr const char* kUserAgentHeader = "^User-Agent$";
constexpr const char* kCookieHeader = "^Cookie$";

constexpr Entry kRequestAliases[] = {
    {"URI", TEXT_UNPARSED_URI, nullptr},
    {"USER_AGENT", TEXT_REQUEST_HEADER_VALUE, kUserAgentHeader},
    {"REMOTE_ADDR", TEXT_ENVVAR_VALUE, "REMOTE_ADDR"},
    {"SERVER_PROTOCOL", TEXT_SERVER_PROTOCOL, nullptr},
    {"REMOTE_HOST", kNotInspected, nullptr},
    {"REMOTE_USER", kNotInspected, nullptr},
    {"PATH_INFO", kNotInspected, nullptr},
    {"AUTH_TYPE", kNotInspected, nullptr},
    {"SERVER_NAME", kNotInspected, nullptr},
};

constexpr Entry kRequestFixed[] = {
    {"REQUEST_METHOD", TEXT_REQUEST_METHOD, nullptr},
    {"SCRIPT_NAME", TEXT_SCRIPT_NAME, nullptr},
    {"SERVER_PROTOCOL", TEXT_SERVER_PROTOCOL, nullptr},
    {"PARAMETERS", TEXT_PARAMETERS, nullptr},
    {"REQUEST_HEADERS", TEXT_REQUEST_HEADERS, nullptr},
    {"FIRST_REQUEST_LINE", TEXT_FIRST_REQUEST_LINE, nullptr},
    {"UNPARSED_URI", TEXT_UNPARSED_URI, nullptr},
    {"URI", TEXT_UNPARSED_URI, nullptr},
    {"PARAMETERS_VALUES", TEXT_PARAMETERS_VALUES, nullptr},
    {"REQUEST_XML_VALUES", TEXT_REQUEST_XML_VALUES, nullptr},
    {"UPLOAD_FILENAMES", TEXT_UPLOAD_FILENAMES, nullptr},
    {"UPLOAD_FILES", TEXT_UPLOAD_FILES, nullptr},
    // The engine has no cookie-list location: the Cookie header carries
    // every cookie name and value.
    {"COOKIES_NAMES", TEXT_REQUEST_HEADER_VALUE, kCookieHeader},
    {"COOKIES_VALUES", TEXT_REQUEST_HEADER_VALUE, kCookieHeader},
    {"REMOTE_IDENT", kNotInspected, nullptr},
    {"DOCUMENT_ROOT", kNotInspected, nullptr},
    {"SERVER_ADMIN", kNotInspected, nullptr},
    {"SERVER_ADDR", kNotInspected, nullptr},
    {"SERVER_SOFTWARE", kNotInspected, nullptr},
    {"TIME_YEAR", kNotInspected, nullptr},
    {"TIME_MON", kNotInspected, nullptr},
    {"TIME_DAY", kNotInspected, nullptr},
    {"TIME_HOUR", kNotInspected, nullptr},
    {"TIME_MIN", kNotInspected, nullptr},
    {"TIME_SEC", kNotInspected, nullptr},
    {"TIME_WDAY", kNotInspected, nullptr},
    {"TIME", kNotInspected, nullptr},
    {"API_VERSION", kNotInspected, nullptr},
    {"SCRIPT_UID", kNotInspected, nullptr},
    {"SCRIPT_GID", kNotInspected, nullptr},
    {"SCRIPT_USERNAME", kNotInspected, nullptr},
    {"SCRIPT_GROUPNAME", kNotInspected, nullptr},
    {"SCRIPT_MODE", kNotInspected, nullptr},
    {"ARGS_COUNT", kNotInspected, nullptr},
    {"COOKIES_COUNT", kNotInspected, nullptr},
    {"FILES_COUNT", kNotInspected, nullptr},
    {"FILES_SIZES", kNotInspected, nullptr},
};

// Dynamic types: the value becomes the engine location's name. The empty
// type is what the migration tools write for upload field names and sizes,
// which the engine does not inspect per field.
constexpr Entry kRequestDynamic[] = {
    {"REQUEST_HEADER_VALUE", TEXT_REQUEST_HEADER_VALUE, nullptr},
    {"ENVVAR_VALUE", TEXT_ENVVAR_VALUE, nullptr},
    {"PARAMETER_VALUE", TEXT_PARAMETER_VALUE, nullptr},
    {"COOKIE_VALUE", TEXT_COOKIE_VALUE, nullptr},
    {"REQUEST_XML_VALUE", TEXT_REQUEST_XML_VALUE, nullptr},
    {"", kNotInspected, nullptr},
};

constexpr Entry kResponseFixed[] = {
    {"RESPONSE_HEADERS", TEXT_RESPONSE_HEADERS, nullptr},
    {"FIRST_RESPONSE_LINE", TEXT_FIRST_RESPONSE_LINE, nullptr},
    {"RESPONSE_STATUS", TEXT_FIRST_RESPONSE_LINE, nullptr},
    {"RESPONSE_XML_VALUES", TEXT_RESPONSE_XML_VALUES, nullptr},
    {"RESPONSE_HTML", TEXT_RESPONSE_HTML, nullptr},
    {"RESPONSE_BODY", TEXT_RESPONSE_HTML, nullptr},
};

constexpr Entry kResponseDynamic[] = {
    {"RESPONSE_HEADER_VALUE", TEXT_RESPONSE_HEADER_VALUE, nullptr},
    {"RESPONSE_XML_VALUE", TEXT_RESPONSE_XML_VALUE, nullptr},
};

template <size_t N>
const Entry* find(const Entry (&table)[N], std::string_view name) {
  for (const Entry& e : table)
    if (name == e.name) return &e;
  return nullptr;
}

LocationResult from_entry(const Entry* e, std::string_view value) {
  LocationResult r;
  if (e == nullptr) return r;
  if (e->id == kNotInspected) {
    r.status = LocationResult::not_inspected;
    return r;
  }
  r.status = LocationResult::ok;
  r.targets.push_back({e->id, e->qualifier != nullptr ? e->qualifier : std::string(value)});
  return r;
}

LocationResult resolve_request(LocationKind kind, std::string_view name, std::string_view value) {
  switch (kind) {
    case LocationKind::alias:
      if (name == "RECOMMENDED") {
        // The request line (decoded) and the argument text: the query
        // string in the header phase, the body in the body phase.
        LocationResult r;
        r.status = LocationResult::ok;
        r.targets = {{TEXT_FIRST_REQUEST_LINE, ""}, {TEXT_PARAMETERS, ""}};
        return r;
      }
      return from_entry(find(kRequestAliases, name), {});
    case LocationKind::fixed:
      if (find(kResponseFixed, name) != nullptr) {
        LocationResult r;
        r.status = LocationResult::response_only;
        return r;
      }
      return from_entry(find(kRequestFixed, name), {});
    case LocationKind::dynamic:
      if (find(kResponseDynamic, name) != nullptr) {
        LocationResult r;
        r.status = LocationResult::response_only;
        return r;
      }
      return from_entry(find(kRequestDynamic, name), value);
  }
  return {};
}

LocationResult resolve_response(LocationKind kind, std::string_view name, std::string_view value) {
  switch (kind) {
    case LocationKind::alias:
      return {};
    case LocationKind::fixed:
      return from_entry(find(kResponseFixed, name), {});
    case LocationKind::dynamic:
      return from_entry(find(kResponseDynamic, name), value);
  }
  return {};
}

}  // namespace

LocationResult resolve_location(RuleSide side, LocationKind kind, std::string_view name, std::string_view value) {
  return side == RuleSide::request ? resolve_request(kind, name, value) : resolve_response(kind, name, value);
}

}  // namespace bw::compiler
