// Reference IDs: the short identifier an error page shows a user and the
// attack log stores, so an administrator can find the event a user reports.
// An ID is the first 8 bytes of the MD5 of a fresh UUID's text, written as
// four dash-joined groups of four lower-case hex digits (19 characters).
#pragma once

#include <cstddef>

extern "C" {

// Writes a new reference ID into new_uuid (at most len bytes, NUL included).
void get_uuid(char* new_uuid, size_t len);

// Logs a skip-category decision of rule evaluation for the site host host1
// when the current rule asks for logging (logfilter).
void write_skip_to_log(const char* host1);

}  // extern "C"

namespace bw {

// The marker a filter message carries where the event's reference ID goes.
inline constexpr char kReferencePlaceholder[] = "uuid-uuid-uuid-uuid";

// Overwrites the first placeholder in message with the 19 characters of id,
// in place; the rest of the message is unchanged. No placeholder: no change.
void substitute_reference_id(char* message, const char* id);

// Fills the event for a skip-category decision of the site host host1 (new
// reference ID, time, verdict words, placeholder). False, with nothing
// changed, when the current rule does not ask for logging.
bool prepare_skip_event(const char* host1);

}  // namespace bw
