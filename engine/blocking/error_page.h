// Error pages and the verdict-to-response rules that need no server.
//
// A blocked request gets an HTML page built from a template with four
// markers: <%RID%> (the event's reference ID), <%DATE_TIME%>, <%EMAIL%> (a
// mailto link to the site's administrator) and <%IP%> (the request's Host).
// The Host value is chosen by the client, so it is inserted HTML-escaped, and
// percent-encoded inside the mailto URL; nothing else of the template is
// interpreted ('%' and "%s" reach the client as written).
#pragma once

#include <cstddef>
#include <ctime>

#include <apr_pools.h>
#include <httpd.h>

extern "C" {

// `status` when it is a legal HTTP status for a block (or 0), else 600.
int check_legal_status(int status);

// The template with its markers replaced, in the request pool. Sets the
// event's time.
const char* expand_error_page(request_rec* r, const char* custom_error_page, const char* host1, const char* ref_id);

}  // extern "C"

namespace bw::blocking {

constexpr int kBlockWithoutStatus = 600;
constexpr size_t kMaxMailLink = 4095;

struct PageFields {
  const char* ref_id = "";
  const char* date = "";         // "%d-%b-%Y %I:%M%p", local time
  const char* host = "";         // raw Host value; escaped on insertion
  const char* admin_email = "";  // empty or null: <%EMAIL%> inserts nothing
};

// Date text of an error page.
void format_page_date(time_t now, char* out, size_t size);

// Expands `tmpl` into the pool.
const char* expand_template(apr_pool_t* pool, const char* tmpl, const PageFields& fields);

// What a verdict becomes, apart from the response itself.
enum class Outcome { kDeclined, kErrorPage, kRedirect };
struct VerdictPlan {
  Outcome outcome;
  const char* policy;     // event policy, or null when the verdict sets none
  const char* block_msg;  // event block message
};
VerdictPlan plan_verdict(int filter_rc, bool test_mode, bool redirect_on_block);

}  // namespace bw::blocking
