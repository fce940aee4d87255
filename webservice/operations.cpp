// The functions the generated dispatcher calls, one per operation. Each only
// names its row of the operation table and hands over its parameters and
// outputs; the work is the adapter's.
#include "webservice/operation_adapter.h"

#include "Brakewell.nsmap"

using s = struct soap;

// No inputs, matching the row's null argument format, so the Python function is called without
// arguments. The str it returns stays referenced, and r points into its UTF-8 text.
int ns1__get_USCOREsite_USCORElist(s* soap, char*& r) { return call_operation(soap, "get_site_list", {}, {value(r)}); }

int ns1__get_USCORExpath(s* soap, char* site, char* xpath, xsd__base64Binary& r) {
  // Two text inputs for format "ss". A null site or xpath reaches Python as None. The returned
  // value is converted into r by get_base64Binary.
  return call_operation(soap, "get_xpath", {value(site), value(xpath)}, {value(r)});
}

// xml arrives by value, and value(xml) takes the address of this local copy. That is enough,
// because call_operation converts it to Python before returning.
int ns1__set_USCORExpath(s* soap, char* site, char* xpath, xsd__base64Binary xml, char*& r) {
  return call_operation(soap, "set_xpath", {value(site), value(xpath), value(xml)}, {value(r)});
}

int ns1__add_USCORExpath(s* soap, char* site, char* xpath, xsd__base64Binary xml, char*& r) {
  return call_operation(soap, "add_xpath", {value(site), value(xpath), value(xml)}, {value(r)});
}

// Two inputs against format "ss". A third input would meet the end of the format and be refused
// with a SystemError.
int ns1__remove_USCORExpath(s* soap, char* site, char* xpath, char*& r) {
  return call_operation(soap, "remove_xpath", {value(site), value(xpath)}, {value(r)});
}

// The result must be a str. Returning None or bytes is refused with a TypeError, and the client
// gets the "start_session failed" fault.
int ns1__start_USCOREsession(s* soap, char* site, char*& r) {
  return call_operation(soap, "start_session", {value(site)}, {value(r)});
}

int ns1__discard_USCOREsession(s* soap, char* site, char*& r) {
  return call_operation(soap, "discard_session", {value(site)}, {value(r)});
}

// The boolean output is read through the "i" conversion. Python True or 1 gives true_, 0 gives
// false_, and any other int, such as 2, also gives true_.
int ns1__site_USCOREwas_USCOREchanged(s* soap, char* site, xsd__boolean& r) {
  return call_operation(soap, "site_was_changed", {value(site)}, {value(r)});
}

// The array pointer is handed over by reference, and create_list_from_ArrayOfString turns it into
// the list value that the "O&" format expects.
int ns1__commit(s* soap, ns1__ArrayOfString* sites, char*& r) {
  return call_operation(soap, "commit", {value(sites)}, {value(r)});
}

// Like get_site_list, this is called without arguments because its row has a null argument format.
int ns1__commit_USCOREbare_USCOREall(s* soap, char*& r) {
  return call_operation(soap, "commit_bare_all", {}, {value(r)});
}

// rollback shares the boolean mapping of site_was_changed. An int outside the 32-bit range is
// refused before any mapping takes place.
int ns1__rollback(s* soap, char* site, xsd__boolean& r) {
  return call_operation(soap, "rollback", {value(site)}, {value(r)});
}

int ns1__get_USCOREoperation_USCOREmode(s* soap, char* site, char*& r) {
  return call_operation(soap, "get_operation_mode", {value(site)}, {value(r)});
}

// The rule result is an int. A Python value beyond 32 bits, such as 2**40, is refused rather than
// truncated.
int ns1__add_USCORErequest_USCORErule(s* soap, char* site, xsd__base64Binary xml, int& r) {
  return call_operation(soap, "add_request_rule", {value(site), value(xml)}, {value(r)});
}

int ns1__add_USCOREresponse_USCORErule(s* soap, char* site, xsd__base64Binary xml, int& r) {
  return call_operation(soap, "add_response_rule", {value(site), value(xml)}, {value(r)});
}

int ns1__add_USCOREserver_USCOREmask_USCOREaction(s* soap, char* site, xsd__base64Binary xml, int& r) {
  return call_operation(soap, "add_server_mask_action", {value(site), value(xml)}, {value(r)});
}

int ns1__add_USCOREupload_USCORErule(s* soap, char* site, xsd__base64Binary xml, int& r) {
  return call_operation(soap, "add_upload_rule", {value(site), value(xml)}, {value(r)});
}

// Four outputs in the order of "ssii": two strings, then the two booleans. A non-tuple result is
// wrapped as a 1-tuple and then fails the count of four.
int ns1__get_USCOREupdate_USCOREconfiguration(s* soap, ns1__get_USCOREupdate_USCOREconfigurationResponse& r) {
  return call_operation(soap, "get_update_configuration", {},
                        {value(r.email), value(r.cred_USCOREhash), value(r.check_USCOREfor_USCOREupdates),
                         value(r.update_USCOREin_USCOREbackground)});
}

// The two booleans reach Python as the ints 0 and 1 through the "i" conversions of the row's
// "ssii" format.
int ns1__set_USCOREupdate_USCOREconfiguration(s* soap, char* email, char* cred_hash, xsd__boolean check,
                                              xsd__boolean background, xsd__boolean& r) {
  return call_operation(soap, "set_update_configuration",
                        {value(email), value(cred_hash), value(check), value(background)}, {value(r)});
}

// The list result is built into r by create_ArrayOfString_from_list, which is given the soap
// context.
int ns1__get_USCOREdb_USCORElist(s* soap, ns1__ArrayOfString*& r) {
  return call_operation(soap, "get_db_list", {}, {value(r)});
}

// Both counts are unsigned on the wire but reach Python as signed 32-bit ints. A start_date of
// 3000000000 arrives as -1294967296.
int ns1__get_USCOREattack_USCOREevents(s* soap, unsigned int start_date, unsigned int num_attacks,
                                       char* reference_id, char*& r) {
  return call_operation(soap, "get_attack_events", {value(start_date), value(num_attacks), value(reference_id)},
                        {value(r)});
}

int ns1__get_USCOREattack_USCOREevent(s* soap, char* db_name, char* reference_id, char*& r) {
  return call_operation(soap, "get_attack_event", {value(db_name), value(reference_id)}, {value(r)});
}

// Seven inputs in the order of "siiiO&sO&": db_name, then the two dates and use_tz as ints,
// site_ids as a list, category, and client_ips as a list.
int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREsite(s* soap, char* db_name, unsigned int start_date,
                                                           unsigned int end_date, xsd__boolean use_tz,
                                                           ns1__ArrayOfString* site_ids, char* category,
                                                           ns1__ArrayOfString* client_ips, char*& r) {
  return call_operation(soap, "get_attack_count_per_site",
                        {value(db_name), value(start_date), value(end_date), value(use_tz), value(site_ids),
                         value(category), value(client_ips)},
                        {value(r)});
}

// Same inputs and row shape as the per-site count; only the name in the table differs.
int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREcategory(s* soap, char* db_name, unsigned int start_date,
                                                               unsigned int end_date, xsd__boolean use_tz,
                                                               ns1__ArrayOfString* site_ids, char* category,
                                                               ns1__ArrayOfString* client_ips, char*& r) {
  return call_operation(soap, "get_attack_count_per_category",
                        {value(db_name), value(start_date), value(end_date), value(use_tz), value(site_ids),
                         value(category), value(client_ips)},
                        {value(r)});
}

int ns1__get_USCOREattack_USCOREcount_USCOREper_USCOREip(s* soap, char* db_name, unsigned int start_date,
                                                         unsigned int end_date, xsd__boolean use_tz,
                                                         ns1__ArrayOfString* site_ids, char* category,
                                                         ns1__ArrayOfString* client_ips, char*& r) {
  return call_operation(soap, "get_attack_count_per_ip",
                        {value(db_name), value(start_date), value(end_date), value(use_tz), value(site_ids),
                         value(category), value(client_ips)},
                        {value(r)});
}

// Six inputs for "siiisi": a single site_id string takes the place of the id list, and num_attacks
// comes last as an int.
int ns1__get_USCORErecent_USCOREattacks(s* soap, char* db_name, unsigned int start_date, unsigned int end_date,
                                        xsd__boolean use_tz, char* site_id, unsigned int num_attacks, char*& r) {
  return call_operation(soap, "get_recent_attacks",
                        {value(db_name), value(start_date), value(end_date), value(use_tz), value(site_id),
                         value(num_attacks)},
                        {value(r)});
}

// The per-site input order plus offset and num_attacks as trailing ints, nine inputs in all for
// "siiiO&sO&ii".
int ns1__search_USCOREattacks(s* soap, char* db_name, unsigned int start_date, unsigned int end_date,
                              xsd__boolean use_tz, ns1__ArrayOfString* site_ids, char* category,
                              ns1__ArrayOfString* client_ips, unsigned int offset, unsigned int num_attacks,
                              char*& r) {
  return call_operation(soap, "search_attacks",
                        {value(db_name), value(start_date), value(end_date), value(use_tz), value(site_ids),
                         value(category), value(client_ips), value(offset), value(num_attacks)},
                        {value(r)});
}

// Eight outputs in the order of "ssssissi": four strings, the engine flag as an int in fifth
// place, two more strings, then the installation flag.
int ns1__get_USCOREstatus(s* soap, ns1__get_USCOREstatusResponse& r) {
  return call_operation(soap, "get_status", {},
                        {value(r.bw_USCOREversion), value(r.web_USCOREserver_USCOREtype),
                         value(r.web_USCOREserver_USCOREversion), value(r.dsp_USCOREdescription),
                         value(r.bw_USCOREengine_USCOREon), value(r.dsp_USCOREmode), value(r.os),
                         value(r.installation_USCOREfailure)});
}

// The log content comes back from Python and is converted into the base64Binary r.
int ns1__get_USCOREinstallation_USCORElog(s* soap, xsd__base64Binary& r) {
  return call_operation(soap, "get_installation_log", {}, {value(r)});
}

int ns1__get_USCOREaudit_USCORElog(s* soap, xsd__base64Binary& r) {
  return call_operation(soap, "get_audit_log", {}, {value(r)});
}

// Four binary outputs, so the Python function must return a 4-tuple, in field order, of values
// that get_base64Binary accepts.
int ns1__get_USCOREdsp(s* soap, ns1__get_USCOREdspResponse& r) {
  return call_operation(soap, "get_dsp", {},
                        {value(r.site), value(r.categories_USCOREstatus), value(r.subcategories_USCOREstatus),
                         value(r.ud_USCORErules)});
}

// An empty output list matches the row's 0 outputs. Whatever Python returns is ignored, but an
// exception still produces the "put_dsp failed" fault. The response pointer goes unused.
int ns1__put_USCOREdsp(s* soap, xsd__base64Binary site, xsd__base64Binary categories_status,
                       xsd__base64Binary subcategories_status, xsd__base64Binary ud_rules,
                       ns1__put_USCOREdspResponse*) {
  return call_operation(soap, "put_dsp",
                        {value(site), value(categories_status), value(subcategories_status), value(ud_rules)}, {});
}

// need_summary is the only input. Of the eleven outputs, the first eight alternate between an
// error flag and a binary value; then come accr, invalid_cv and invalid_av as three ints.
int ns1__get_USCOREbest_USCOREpractice_USCOREinfo(s* soap, xsd__boolean need_summary,
                                                  ns1__get_USCOREbest_USCOREpractice_USCOREinfoResponse& r) {
  return call_operation(soap, "get_best_practice_info", {value(need_summary)},
                        {value(r.error_USCOREcv), value(r.current_USCOREversion), value(r.error_USCOREav),
                         value(r.available_USCOREversion), value(r.error_USCOREas), value(r.available_USCOREsummary),
                         value(r.error_USCOREm), value(r.more_USCOREinfo), value(r.accr), value(r.invalid_USCOREcv),
                         value(r.invalid_USCOREav)});
}

// A 2-tuple per "is": an int for error and a str for version.
int ns1__update_USCOREbest_USCOREpractice_USCORErules(s* soap,
                                                      ns1__update_USCOREbest_USCOREpractice_USCORErulesResponse& r) {
  return call_operation(soap, "update_best_practice_rules", {}, {value(r.error), value(r.version)});
}

// uptodate comes back as an int and log as binary, matching "iO&".
int ns1__is_USCOREbest_USCOREpractice_USCORErules_USCOREuptodate(
    s* soap, ns1__is_USCOREbest_USCOREpractice_USCORErules_USCOREuptodateResponse& r) {
  return call_operation(soap, "is_best_practice_rules_uptodate", {}, {value(r.uptodate), value(r.log)});
}

// Inputs follow "sO&ii". Outputs follow "si": the version string first, then the updated flag.
int ns1__push_USCOREbest_USCOREpractice_USCORErules(s* soap, char* version, xsd__base64Binary tgz,
                                                    xsd__boolean allow_downgrade, xsd__boolean allow_replace,
                                                    ns1__push_USCOREbest_USCOREpractice_USCORErulesResponse& r) {
  return call_operation(soap, "push_best_practice_rules",
                        {value(version), value(tgz), value(allow_downgrade), value(allow_replace)},
                        {value(r.version), value(r.updated)});
}

// period is an unsigned output. A Python -1 passes the 32-bit check and is stored as 4294967295,
// while 3000000000 is refused as out of range.
int ns1__get_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfiguration(
    s* soap, ns1__get_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfigurationResponse& r) {
  return call_operation(soap, "get_update_best_practice_rules_configuration", {},
                        {value(r.use_USCOREvelmont_USCOREbest_USCOREpractice_USCORErules),
                         value(r.custom_USCOREbest_USCOREpractice_USCORErules_USCOREuri), value(r.autoupdate),
                         value(r.period)});
}

// Like put_dsp, this has no outputs. period reaches Python through the signed cast that every
// unsigned input gets.
int ns1__set_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfiguration(
    s* soap, xsd__boolean use_velmont_rules, char* custom_uri, xsd__boolean autoupdate, unsigned int period,
    ns1__set_USCOREupdate_USCOREbest_USCOREpractice_USCORErules_USCOREconfigurationResponse*) {
  return call_operation(soap, "set_update_best_practice_rules_configuration",
                        {value(use_velmont_rules), value(custom_uri), value(autoupdate), value(period)}, {});
}
