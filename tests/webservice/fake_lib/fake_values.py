"""Canned answers of the test administration library, shared with the tests
that compare what the SOAP client receives."""

BINARY = bytes(range(256)) + b"\x00tail"

RESULTS = {
    "get_site_list": "<sites>\n\t<site_id>caf\u00e9</site_id>\n</sites>\n",
    "get_xpath": BINARY,
    "set_xpath": "set 1",
    "add_xpath": "added 2",
    "remove_xpath": ("removed 3",),          # a one-element tuple is as good as the bare value
    "start_session": "session started",
    "discard_session": "session discarded",
    "site_was_changed": 1,
    "commit": "committed",
    "commit_bare_all": "committed all",
    "rollback": 0,
    "get_operation_mode": "monitoring",
    "add_request_rule": 7,
    "add_response_rule": -8,
    "add_server_mask_action": 2147483647,
    "add_upload_rule": 0,
    "get_update_configuration": ("admin@example.test", "c0ffee", 1, 0),
    "set_update_configuration": 1,
    "get_db_list": ["Brakewell_db.bwb", "old \u00e9.bwb"],
    "get_attack_events": "<events/>",
    "get_attack_event": "<event/>",
    "get_attack_count_per_site": "per site",
    "get_attack_count_per_category": "per category",
    "get_attack_count_per_ip": "per ip",
    "get_recent_attacks": "recent",
    "search_attacks": "found",
    "get_status": ("9.8.7", "Apache", "2.4.99", "Default profile", 1, "protection", "Linux", 0),
    "get_installation_log": b"install ok\n",
    "get_audit_log": b"",
    "get_dsp": (b"<site/>", b"cats", b"subcats", b"\xff\xfe"),
    "put_dsp": 12345,                       # ignored: the operation has no outputs
    "get_best_practice_info": (1, b"cv", 0, b"av", 1, b"summary", 0, b"more", -5, 1, 0),
    "update_best_practice_rules": (0, "2.0"),
    "is_best_practice_rules_uptodate": (1, b"log text"),
    "push_best_practice_rules": ("3.1", 1),
    "get_update_best_practice_rules_configuration": (1, "http://127.0.0.1/rules", 0, 86400),
    "set_update_best_practice_rules_configuration": None,
}
