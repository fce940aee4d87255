// Location names of the rules XML and the engine's location ids.
//
// The rules XML names a location three ways: an alias (location_alias), a
// fixed location (fixed_location) or a dynamic location (dynamic_location:
// a type and a value such as a header or parameter name). Each resolves to
// one or more engine locations; the compiler makes one search per engine
// location. Some legacy names denote something the engine never inspects
// (time of day, script owner, counts); they resolve to nothing, and the
// compiler leaves the search out with a warning, which is what the engine
// would do with them anyway (a location that yields no text never decides).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw::compiler {

enum class RuleSide { request, response };
enum class LocationKind { alias, fixed, dynamic };

struct EngineLocation {
  int id;
  std::string name;  // empty: none
};

struct LocationResult {
  enum Status {
    ok,               // `targets` holds the engine locations
    not_inspected,    // known name the engine has no text for
    response_only,    // a response location named in a request rule
    unknown,          // not a name of this kind
  } status = unknown;
  std::vector<EngineLocation> targets;
};

// `name` is the alias or fixed name, or the dynamic type; `value` the
// dynamic location's value.
LocationResult resolve_location(RuleSide side, LocationKind kind, std::string_view name, std::string_view value);

}  // namespace bw::compiler
