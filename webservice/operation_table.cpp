// The operation catalogue as data, in the order the dispatcher tries the
// operations. The generated dispatcher calls the ns1__ functions of
// operations.cpp, which hand their values to the one adapter with a name
// from this table.
#include "webservice/operation_adapter.h"

// Rows are found by name with a linear strcmp scan, so of two rows with the same name only the
// first is ever used; the name is also the attribute fetched from the Python module. The argument
// format holds one conversion per input, in order, and a null format calls the function with no
// arguments. The output count must equal both the result format's conversions and the outputs the
// caller passes, or the result is refused. For example, get_status must return an 8-tuple whose
// fifth value is an int standing for a boolean.
const operation_t operations[] = {
    {"get_site_list", nullptr, "s", 1},
    {"get_xpath", "ss", "O&", 1},
    {"set_xpath", "ssO&", "s", 1},
    {"add_xpath", "ssO&", "s", 1},
    {"remove_xpath", "ss", "s", 1},
    {"start_session", "s", "s", 1},
    {"discard_session", "s", "s", 1},
    {"site_was_changed", "s", "i", 1},
    {"commit", "O&", "s", 1},
    {"commit_bare_all", nullptr, "s", 1},
    {"rollback", "s", "i", 1},
    {"get_operation_mode", "s", "s", 1},
    {"add_request_rule", "sO&", "i", 1},
    {"add_response_rule", "sO&", "i", 1},
    {"add_server_mask_action", "sO&", "i", 1},
    {"add_upload_rule", "sO&", "i", 1},
    {"get_update_configuration", nullptr, "ssii", 4},
    {"set_update_configuration", "ssii", "i", 1},
    {"get_db_list", nullptr, "O&", 1},
    {"get_attack_events", "iis", "s", 1},
    {"get_attack_event", "ss", "s", 1},
    {"get_attack_count_per_site", "siiiO&sO&", "s", 1},
    {"get_attack_count_per_category", "siiiO&sO&", "s", 1},
    {"get_attack_count_per_ip", "siiiO&sO&", "s", 1},
    {"get_recent_attacks", "siiisi", "s", 1},
    {"search_attacks", "siiiO&sO&ii", "s", 1},
    {"get_status", nullptr, "ssssissi", 8},
    {"get_installation_log", nullptr, "O&", 1},
    {"get_audit_log", nullptr, "O&", 1},
    {"get_dsp", nullptr, "O&O&O&O&", 4},
    {"put_dsp", "O&O&O&O&", nullptr, 0},
    {"get_best_practice_info", "i", "iO&iO&iO&iO&iii", 11},
    {"update_best_practice_rules", nullptr, "is", 2},
    {"is_best_practice_rules_uptodate", nullptr, "iO&", 2},
    {"push_best_practice_rules", "sO&ii", "si", 2},
    {"get_update_best_practice_rules_configuration", nullptr, "isii", 4},
    {"set_update_best_practice_rules_configuration", "isii", nullptr, 0},
};

// Derived from the array size, so a new row is counted without editing this line.
const int operation_count = sizeof(operations) / sizeof(operations[0]);
