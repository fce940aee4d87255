// Reference ID generation and placeholder substitution.
#include "engine/logging/reference_id.h"

#include "engine/core/globals.h"
#include "engine/logging/event_record.h"

#include <uuid/uuid.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

void get_uuid(char* new_uuid, size_t len) {
  if (new_uuid == nullptr || len == 0) return;
  uuid_t uuid;
  uuid_generate(uuid);
  char text[37];
  // uuid_unparse_lower writes 36 characters and a NUL, hence text[37]; only the 36 characters, not
  // the NUL, are hashed below.
  uuid_unparse_lower(uuid, text);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(text, 36, digest, &digest_len, EVP_md5(), nullptr) != 1) {
    // Without a digest the UUID's own first bytes still make a unique ID.
    std::memcpy(digest, uuid, 8);
  }
  // Eight digest bytes give 16 hex digits in four dash-joined groups, 19 characters; with a
  // smaller len, snprintf cuts the ID short and still ends it with a NUL.
  std::snprintf(new_uuid, len, "%02x%02x-%02x%02x-%02x%02x-%02x%02x",
                digest[0], digest[1], digest[2], digest[3],
                digest[4], digest[5], digest[6], digest[7]);
}

namespace bw {

void substitute_reference_id(char* message, const char* id) {
  if (message == nullptr || id == nullptr) return;
  char* spot = std::strstr(message, kReferencePlaceholder);
  if (spot == nullptr) return;
  // n is 19, the placeholder without its NUL; copying exactly n bytes leaves the characters after
  // the placeholder where they are.
  const size_t n = sizeof kReferencePlaceholder - 1;
  if (std::strlen(id) < n) return;  // a short ID would leave a stray NUL
  std::memcpy(spot, id, n);
}

bool prepare_skip_event(const char* host1) {
  // With logging off nothing is filled, so the previous event's fields stay as they were.
  if (logfilter == 0) return false;
  event_log->site = host1;
  // One ID goes into both the event record and the filter message, so the page a user sees and the
  // stored event carry the same ID.
  get_uuid(reference_id, sizeof reference_id);
  event_log->event.time = time(nullptr);
  event_log->event.reference_id = reference_id;
  substitute_reference_id(filter_msg, reference_id);
  event_log->block_msg = "skipcategory";
  event_log->event.policy = "Skip";
  return true;
}

}  // namespace bw
