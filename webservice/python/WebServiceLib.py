"""Administration library behind Brakewell.cgi.

Brakewell.cgi calls one function of this module per SOAP operation, with the
request parameters as str, int, bytes or list of str, and sends back what the
function returns. A failing operation raises; get_error_data() then gives the
text the client receives as the fault detail.

Files (roots from VELMONT_ROOT and VELMONT_FULL_ROOT, defaults
/usr/local/Velmont and /usr/local/Velmont-full):
  <root>/etc/sites.xml                   site list
  <root>/etc/sites/<site>/site.xml       a site's profile
  <root>/etc/sites/<site>/rules.xml      a site's rules
  <root>/etc/sessions/<site>/            editing session: working copies
  <root>/etc/update.json, best_practice.json   update settings
  <root>/bin/bwcompile                 rebuilds the profile files
  <full>/etc/velmont.gmf                 global profile (engine switch)
  <full>/log/*.bwb                       attack-log databases
  <full>/log/Brakewell_audit.bwa         audit log

Edits go to a working copy opened by start_session; commit writes it back
and rebuilds the profile files; rollback and discard_session drop it.

The interpreter runs without the site import, so only the standard library
is used. The operations live in admin_sites, admin_reports and admin_system.
"""

import admin_common
from admin_sites import (  # noqa: F401  (looked up by the service)
    get_site_list,
    get_xpath,
    set_xpath,
    add_xpath,
    remove_xpath,
    get_operation_mode,
    start_session,
    discard_session,
    rollback,
    site_was_changed,
    commit,
    commit_bare_all,
    add_request_rule,
    add_response_rule,
    add_server_mask_action,
    add_upload_rule)
from admin_reports import (  # noqa: F401  (looked up by the service)
    get_db_list,
    get_attack_events,
    get_attack_event,
    get_attack_count_per_site,
    get_attack_count_per_category,
    get_attack_count_per_ip,
    get_recent_attacks,
    search_attacks,
    get_audit_log)
from admin_system import (  # noqa: F401  (looked up by the service)
    get_update_configuration,
    set_update_configuration,
    get_update_best_practice_rules_configuration,
    set_update_best_practice_rules_configuration,
    get_best_practice_info,
    update_best_practice_rules,
    is_best_practice_rules_uptodate,
    push_best_practice_rules,
    get_status,
    get_installation_log,
    get_dsp,
    put_dsp)


def __init__():
    admin_common.set_last_error("")


def get_error_data():
    return admin_common.last_error()
